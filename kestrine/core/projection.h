// core/projection.h: the depth range and the screen arithmetic that projection shares with the
// clippers, the clump extent and picking.
#ifndef KESTRINE_CORE_PROJECTION_H
#define KESTRINE_CORE_PROJECTION_H

#include "core/fixed.h"
#include "kestrine.h"

namespace ks {

constexpr KsFixed kScreenLimit = 0x36b00000;   // 14000.0 px: farthest a projected point may lie
constexpr int32_t kNearPlaneDepth = 0x7fbf;    // depth of a point on the near plane, 32703

int32_t depthScale();
int32_t depthOffset();
int32_t pickDepth();                           // best depth of the pick in progress
void setPickDepth(int32_t depth);

// The depth value of camera depth cz under the current range.
int32_t perspectiveDepth(KsFixed cz);
int32_t parallelDepth(KsFixed cz);

// Pulls (x, y) back along its own direction until neither coordinate exceeds 14000.0 in
// magnitude, so that adding the viewport centre can never wrap.
void clampToScreenLimit(KsFixed& x, KsFixed& y);

// Camera-space x and y of a point in front of the eye seen from the viewport centre: divided
// by the depth under perspective, as they are under parallel projection, then clamped.
void screenFromCamera(KsFixed x, KsFixed y, KsFixed cz, bool parallel, KsFixed& sx, KsFixed& sy);

}  // namespace ks

#endif
