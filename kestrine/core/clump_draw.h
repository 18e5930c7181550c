// core/clump_draw.h: the clump drawing's internals, for picking, the scene drawing and tests.
#ifndef KESTRINE_CORE_CLUMP_DRAW_H
#define KESTRINE_CORE_CLUMP_DRAW_H

#include "kestrine.h"

#define KS_CLIP_NEAR 0x30               // clip flags: the bounding box crosses the near plane
// Clip flags: the box lies in front of the near plane, but its corners project past the screen
// limit (14000 pixels from the centre). Half of KS_CLIP_NEAR, so that everything that reads the
// near bits treats the clump as one that crosses the plane: its vertices are transformed only
// and projected by the near-plane stage, which keeps points that far out exact instead of
// pulling them back toward the centre (and off their polygons' edges).
#define KS_CLIP_BEYOND_LIMIT 0x20

// Clip flags, the rectangle in viewport pixels (zero when off screen) and the nearest and
// farthest camera depth of the clump's box; -1 when off screen or empty on screen. An aligned
// clump is left aligned: the caller restores its matrix.
int32_t KsClumpScreenExtent(KsClump* clump, KsMatrix* m, KsCamera* camera, KsRect* rect,
                            KsFixed* nearOut, KsFixed* farOut);
int32_t KsClumpRender(KsClump* clump);               // -1 drawn; 0 hidden, off screen or empty
void KsDrawClumpPolygons(KsPolygonStage first, KsClump* clump, const KsRect* rect);
void KsDrawPolygonList(KsPolygonStage stage, KsPolygon* const* polygons, int32_t count);

namespace ks {

// Projects the clump's user vertices for the camera (its world matrix times the camera's view
// matrix, with the translation in 64 bits), unless its projection cache already holds them
// for this camera, change stamp and depth range. The mode follows the clip flags and the
// projection; outside a depth-draw group the depth range is first fitted to (nearZ, farZ).
// True when it projected.
bool refreshClumpProjection(KsClump* clump, KsCamera* camera, int32_t flags, KsFixed nearZ, KsFixed farZ);

}  // namespace ks

#endif
