// core/material.h: the material stack record, for the library's own modules and tests.
#ifndef KESTRINE_CORE_MATERIAL_H
#define KESTRINE_CORE_MATERIAL_H

#include "kestrine.h"

// The library's material stack. It owns its materials; entries above the top keep their
// records for reuse by the next push, and entries never filled are null.
struct KsMaterialStack {
    KsMaterial** materials;             // capacity entries; null while the stack is closed
    int32_t capacity;
    int32_t copyGuard;                  // non-zero while KsCopyMaterial runs
    int32_t top;                        // index of the current material
};

namespace ks {

const KsMaterialStack& materialStack();

// Calls fn for every free-standing material that exists (the stack's and the application's).
void forEveryFreeMaterial(void (*fn)(KsMaterial* m, void* data), void* data);

// The clump's render summary (KsSummarizeClumpMaterials). False, with KS_E_UNEXPECTED_VALUE,
// when a drawn polygon's render pair is none of the device's: it was chosen under an earlier
// device, and the clump must not be drawn. The summary then stays due.
bool summarizeClump(KsClump* clump);

}  // namespace ks

#endif
