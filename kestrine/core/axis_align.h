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

#endif
