// core/projection.h: the depth range and the screen arithmetic that projection shares with the
// clippers, the clump extent and picking.
#ifndef KESTRINE_CORE_PROJECTION_H
#define KESTRINE_CORE_PROJECTION_H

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

// Wrapping and truncating arithmetic shared by the screen stage.
inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t mulTrunc(int32_t a, int32_t b) {      // bits 16..47 of the 64-bit product
    return static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} * b) >> 16));
}
inline int32_t saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t saturatingAdd(int32_t a, int32_t b) { return saturate(int64_t{a} + b); }

}  // namespace ks

#endif
