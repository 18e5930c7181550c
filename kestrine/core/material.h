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

}  // namespace ks

#endif
