// core/pick.h: picking internals, for the scene pick and tests. The clump pick runs the
// clump's polygons through the same stages as its drawing, with the hit test in place of the
// drawer; everything works for the current camera.
#ifndef KESTRINE_CORE_PICK_H
#define KESTRINE_CORE_PICK_H

#include "kestrine.h"

// Fills the result for viewport pixel (x, y) of the camera, which must be current; the clump's
// world matrix must be up to date. Returns the result.
KsPickResult* KsClumpPickAt(KsClump* clump, int32_t x, int32_t y, KsCamera* camera, KsPickResult* result);
// The whole polygon under the point (whole pixels in 16.16) after the clump was projected with
// these clip flags; null when none.
KsPolygon* KsPickClumpPolygon(int32_t flags, KsClump* clump, KsCamera* camera, KsFixed x, KsFixed y);
void KsTestPolygonHit(KsPolygon* screenPolygon);     // stage: records the parent when it covers the point
void KsRecordPickDepth(KsPolygon* screenPolygon);    // stage: records the first vertex's depth
// The clump vertex index of the polygon's vertex nearest to pixel (x, y) on screen, with its
// squared distance in whole pixels (saturated to INT32_MAX).
int32_t KsFindNearestPolygonVertex(const KsPolygon* polygon, int32_t x, int32_t y, int32_t* distance);

namespace ks {

void setPickPoint16(KsFixed x, KsFixed y);   // the point the hit test looks at (pixel centre)
KsPolygon* lastPickHit();                    // what the last hit test found, or null

}  // namespace ks

#endif
