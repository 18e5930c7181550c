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
// magnitude, so that adding the viewport centre can never wrap. True when it moved the point.
bool clampToScreenLimit(KsFixed& x, KsFixed& y);

// Camera-space x and y of a point in front of the eye seen from the viewport centre: divided
// by the depth under perspective, as they are under parallel projection, then clamped.
// True when the clamp moved the point.
bool screenFromCamera(KsFixed x, KsFixed y, KsFixed cz, bool parallel, KsFixed& sx, KsFixed& sy);

// The same from 64-bit camera coordinates, which the view matrix's viewport scale can carry
// past 32 bits (x beyond about 205 units at 160 pixels per unit).
bool screenFromCameraWide(int64_t x, int64_t y, int64_t cz, bool parallel, KsFixed& sx, KsFixed& sy);

// x x 65536 / z without overflow, held to +-2^62 (z not 0).
int64_t wideQuotient(int64_t x, int64_t z);

inline bool fitsInt32(int64_t v) { return v >= INT32_MIN && v <= INT32_MAX; }

// A point after the clump-to-camera matrix, before any divide. Each product is truncated on
// its own, as the 32-bit projection did, but the sums are 64-bit, so they never wrap: where
// they fit in 32 bits they are exactly what that projection gave.
struct CameraPoint {
    int64_t x, y, z;
};

inline int64_t truncatedProduct(int32_t a, int32_t b) { return (int64_t{a} * b) >> 16; }

// A clump-to-camera matrix kept in 64 bits. The view matrix carries the viewport scale, so the
// eye's position or the clump's, times that scale, passes 32 bits a few hundred units from the
// world origin, and so does the 3x3 part once the clump's own matrix scales by a few hundred.
// Where the 3x3 part fits in 32 bits (narrow) it is the plain 16.16 product's.
struct WideMatrix {
    int64_t m[3][3];
    int64_t t[3];
    bool narrow;                 // every entry of m fits in 32 bits
};

WideMatrix widenMatrix(const KsMatrix& m);
// The clump's world matrix times the camera's (up-to-date) view matrix: the same numbers as
// KsMultiplyMatrixUnchecked wherever those fit in 32 bits.
WideMatrix clumpToCamera(const KsMatrix& world, const KsCamera& camera);

// toCamera for a matrix whose 3x3 part passes 32 bits: 128-bit products, each coordinate held
// to +-2^62.
CameraPoint toCameraWide(const KsVertex& v, const WideMatrix& w);

inline CameraPoint toCamera(const KsVertex& v, const WideMatrix& w) {
    if (!w.narrow) return toCameraWide(v, w);
    const auto& e = w.m;
    auto p = [](int32_t a, int64_t b) { return (int64_t{a} * b) >> 16; };
    return {p(v.x, e[0][0]) + p(v.y, e[1][0]) + p(v.z, e[2][0]) + w.t[0],
            p(v.x, e[0][1]) + p(v.y, e[1][1]) + p(v.z, e[2][1]) + w.t[1],
            p(v.x, e[0][2]) + p(v.y, e[1][2]) + p(v.z, e[2][2]) + w.t[2]};
}

// Whether a vertex's stored camera-space point (transform-only mode) may have been moved
// toward the eye by storeCameraPoint: one of its coordinates is at the end of the 32-bit range.
inline bool mayBeShrunk(const KsVertex& v) {
    constexpr auto kEnd = static_cast<uint32_t>(INT32_MAX);
    return magnitude(v.sx) >= kEnd || magnitude(v.sy) >= kEnd || magnitude(v.cz) >= kEnd;
}

// Stores a camera-space point in a vertex's 32-bit sx, sy and cz (the transform-only mode).
// A point that does not fit is moved toward the eye until it does: under perspective all
// three coordinates shrink together, so it stays on its ray and shows where it should; under
// parallel projection x and y shrink together (past the screen limit, so the clamp still
// puts it at the same place) and the depth saturates.
void storeCameraPoint(KsVertex& v, const CameraPoint& p, bool parallel);

// KsProjectPoints with the camera's kind of projection given; the transform-only mode needs
// it for points that do not fit in 32 bits.
void projectPoints(KsVertex* points, int32_t count, const WideMatrix& m, KsFixed offsetX, KsFixed offsetY,
                   int32_t mode, bool parallel);

}  // namespace ks

#endif
