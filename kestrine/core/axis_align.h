// core/axis_align.h: turning a clump toward the camera for one drawing or picking call.
#ifndef KESTRINE_CORE_AXIS_ALIGN_H
#define KESTRINE_CORE_AXIS_ALIGN_H

#include "kestrine.h"

// One library-wide save area: a save must be followed by its restore before the next save.
void KsSaveClumpMatrix(KsClump* clump);       // world matrix (with flags) and its inverse
void KsRestoreClumpMatrix(KsClump* clump);
KsClump* KsAlignClumpZOrientX(KsClump* clump, const KsCamera* camera);
KsClump* KsAlignClumpZOrientY(KsClump* clump, const KsCamera* camera);
KsClump* KsAlignClumpXYZ(KsClump* clump, const KsCamera* camera);

namespace ks {

// Puts back the world matrix that the screen-extent computation saved for an aligned clump,
// however the drawing or pick ends: when the clump was aligned at the start, whatever its
// alignment has become since (a drawing callback may change it).
struct AlignmentGuard {
    KsClump* clump;
    bool saved = clump->axisAlignment != KS_ALIGN_NONE;
    ~AlignmentGuard() {
        if (saved) KsRestoreClumpMatrix(clump);
    }
};

}  // namespace ks

#endif
