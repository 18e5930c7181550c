// core/projection.cpp: projection of vertex records into screen vertices, the depth range and
// the depth-draw flag. Owns the library's depth range: the clump drawing sets it per clump
// (or the scene drawing once for a group of overlapping clumps) before vertices are projected,
// and the near-plane clipper reads it for the vertices it makes.
#include "core/projection.h"

#include <algorithm>
#include <cstdlib>

#include "core/device.h"

namespace {

int32_t gDepthScale = 0;
int32_t gDepthOffset = 0;
int32_t gPickDepth = 0;
int32_t gDepthDrawFlag = 0;        // -1 while the scene draws a group through the z-buffer

constexpr KsFixed kMinDepthSpan = 4096;          // 1/16: narrower ranges are widened
constexpr int32_t kPerspectiveSpan = 0x7f7f;     // depth steps between the far and near ends
constexpr int32_t kParallelSpan = 0x7f7f0000;
constexpr int32_t kFarDepth = 64;                // perspective depth at the far end

}  // namespace

namespace ks {

int32_t depthScale() { return gDepthScale; }
int32_t depthOffset() { return gDepthOffset; }
int32_t pickDepth() { return gPickDepth; }
void setPickDepth(int32_t depth) { gPickDepth = depth; }

int32_t perspectiveDepth(KsFixed cz) { return wrapAdd(KsFixedDiv(gDepthScale, cz), gDepthOffset); }

int32_t parallelDepth(KsFixed cz) {
    return mulTrunc(wrapSub(gDepthScale, cz), gDepthOffset) >> 16;
}

bool clampToScreenLimit(KsFixed& x, KsFixed& y) {
    const uint32_t m = magnitude(x) > magnitude(y) ? magnitude(x) : magnitude(y);
    if (m <= static_cast<uint32_t>(kScreenLimit)) return false;
    const KsFixed f = KsFixedDiv(kScreenLimit, m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m));
    x = mulTrunc(x, f);
    y = mulTrunc(y, f);
    return true;
}

bool screenFromCamera(KsFixed x, KsFixed y, KsFixed cz, bool parallel, KsFixed& sx, KsFixed& sy) {
    return screenFromCameraWide(x, y, cz, parallel, sx, sy);
}

int64_t wideQuotient(int64_t x, int64_t z) {
    constexpr int64_t kNarrow = int64_t{1} << 47, kHeld = int64_t{1} << 62;
    if (x > -kNarrow && x < kNarrow) return (x * 65536) / z;
    const __int128 q = (static_cast<__int128>(x) * 65536) / z;
    return q > kHeld ? kHeld : q < -kHeld ? -kHeld : static_cast<int64_t>(q);
}

// The quotients in 64 bits: where KsFixedDiv would saturate (32768 px and beyond) each
// coordinate would saturate on its own and the point would leave its direction.
bool screenFromCameraWide(int64_t x, int64_t y, int64_t cz, bool parallel, KsFixed& sx, KsFixed& sy) {
    if ((parallel || cz == 0) && fitsInt32(x) && fitsInt32(y)) {   // as KsFixedDiv: a / 0 gives a
        sx = static_cast<KsFixed>(x);
        sy = static_cast<KsFixed>(y);
        return clampToScreenLimit(sx, sy);
    }
    const bool divide = !parallel && cz != 0;
    const int64_t qx = divide ? wideQuotient(x, cz) : x, qy = divide ? wideQuotient(y, cz) : y;
    const int64_t m = std::max(std::abs(qx), std::abs(qy));
    if (m <= kScreenLimit) {
        sx = static_cast<KsFixed>(qx);
        sy = static_cast<KsFixed>(qy);
        return false;
    }
    if (m < (int64_t{1} << 47)) {
        const int64_t f = (int64_t{kScreenLimit} * 65536) / m;   // below 1.0
        sx = static_cast<KsFixed>((qx * f) >> 16);
        sy = static_cast<KsFixed>((qy * f) >> 16);
        return true;
    }
    // So far out that a 16-bit factor would lose the direction: scale exactly instead.
    sx = static_cast<KsFixed>((static_cast<__int128>(qx) * kScreenLimit) / m);
    sy = static_cast<KsFixed>((static_cast<__int128>(qy) * kScreenLimit) / m);
    return true;
}

void storeCameraPoint(KsVertex& v, const CameraPoint& p, bool parallel) {
    if (fitsInt32(p.x) && fitsInt32(p.y) && fitsInt32(p.z)) {
        v.sx = static_cast<KsFixed>(p.x);
        v.sy = static_cast<KsFixed>(p.y);
        v.cz = static_cast<KsFixed>(p.z);
        return;
    }
    int64_t m = std::max(std::abs(p.x), std::abs(p.y));
    if (!parallel) m = std::max(m, std::abs(p.z));
    auto shrink = [&](int64_t a) {
        return m <= INT32_MAX ? static_cast<KsFixed>(a)
                              : static_cast<KsFixed>((static_cast<__int128>(a) * INT32_MAX) / m);
    };
    v.sx = shrink(p.x);
    v.sy = shrink(p.y);
    v.cz = parallel ? saturate(p.z) : shrink(p.z);
}

WideMatrix widenMatrix(const KsMatrix& m) {
    WideMatrix w;
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) w.m[r][c] = m.m[r][c];
    for (int c = 0; c < 3; ++c) w.t[c] = m.m[3][c];
    w.narrow = true;
    return w;
}

namespace {

constexpr int64_t kHeldCamera = int64_t{1} << 62;

int64_t holdCamera(__int128 v) {
    return v > kHeldCamera ? kHeldCamera : v < -kHeldCamera ? -kHeldCamera : static_cast<int64_t>(v);
}

}  // namespace

CameraPoint toCameraWide(const KsVertex& v, const WideMatrix& w) {
    int64_t out[3];
    for (int c = 0; c < 3; ++c) {
        const __int128 sum = ((static_cast<__int128>(v.x) * w.m[0][c]) >> 16) +
                             ((static_cast<__int128>(v.y) * w.m[1][c]) >> 16) +
                             ((static_cast<__int128>(v.z) * w.m[2][c]) >> 16) + w.t[c];
        out[c] = holdCamera(sum);
    }
    return {out[0], out[1], out[2]};
}

// The view matrix's translation is the view offset's part plus the eye's position, negated,
// carried through the 3x3 part with per-term truncated products and wrapping sums. Taking
// that carried position out again (the same wrapping arithmetic) leaves the offset's part;
// adding the position back in 64 bits gives the translation without the wrap.
// The 3x3 part is the 16.16 product's (each entry the sum of three full products, truncated
// once), here without its 32-bit limit: a clump scaled by thousands through its own matrix
// times the viewport scale of the view matrix passes 32 bits.
WideMatrix clumpToCamera(const KsMatrix& world, const KsCamera& camera) {
    const KsMatrix& v = camera.viewMatrix;
    const KsFixed eye[3] = {wrapNeg(camera.position.x), wrapNeg(camera.position.y), wrapNeg(camera.position.z)};
    int64_t viewT[3];
    for (int c = 0; c < 3; ++c) {
        const int32_t carried = wrapAdd(wrapAdd(mulTrunc(eye[0], v.m[0][c]), mulTrunc(eye[1], v.m[1][c])),
                                        mulTrunc(eye[2], v.m[2][c]));
        viewT[c] = int64_t{wrapSub(v.m[3][c], carried)} + truncatedProduct(eye[0], v.m[0][c]) +
                   truncatedProduct(eye[1], v.m[1][c]) + truncatedProduct(eye[2], v.m[2][c]);
    }
    WideMatrix w;
    w.narrow = true;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            int64_t e;
            if (world.isIdentity != 0) {
                e = v.m[r][c];
            } else if (v.isIdentity != 0) {
                e = world.m[r][c];
            } else {
                __int128 sum = 0;
                for (int k = 0; k < 3; ++k) sum += static_cast<__int128>(world.m[r][k]) * v.m[k][c];
                e = static_cast<int64_t>(sum >> 16);
            }
            w.m[r][c] = e;
            w.narrow = w.narrow && fitsInt32(e);
        }
    }
    for (int c = 0; c < 3; ++c) {
        if (world.isIdentity != 0) {
            w.t[c] = viewT[c];
            continue;
        }
        __int128 sum = 0;
        for (int k = 0; k < 3; ++k) sum += static_cast<__int128>(world.m[3][k]) * v.m[k][c];
        w.t[c] = static_cast<int64_t>(sum >> 16) + viewT[c];
    }
    return w;
}

void projectPoints(KsVertex* points, int32_t count, const WideMatrix& m, KsFixed offsetX, KsFixed offsetY,
                   int32_t mode, bool parallel) {
    if (mode < KS_PROJECT_PERSPECTIVE || mode > KS_PROJECT_PARALLEL) return;
    for (int32_t i = 0; i < count; ++i) {
        KsVertex& v = points[i];
        const CameraPoint p = toCamera(v, m);
        switch (mode) {
            case KS_PROJECT_PERSPECTIVE: {
                KsFixed qx, qy;
                screenFromCameraWide(p.x, p.y, p.z, false, qx, qy);
                v.cz = saturate(p.z);
                v.sx = saturatingAdd(offsetX, qx);
                v.sy = saturatingAdd(offsetY, qy);
                v.depth = perspectiveDepth(v.cz);
                break;
            }
            case KS_PROJECT_TRANSFORM:
                storeCameraPoint(v, p, parallel);
                break;
            default:
                v.cz = saturate(p.z);
                v.sx = saturate(offsetX + p.x);
                v.sy = saturate(offsetY + p.y);
                v.depth = parallelDepth(v.cz);
                break;
        }
    }
}

}  // namespace ks

// Each coordinate is a sum of per-term truncated products, formed in 64 bits so that a point
// far outside the view never wraps into it. A perspective point is pulled back to 14000
// pixels from the centre, along its own direction, before the centre is added: near the eye
// the quotient reaches 32768 pixels and more, and adding the centre to that would wrap the
// point onto the opposite side of the screen. (The clump drawing never draws such points:
// a clump that reaches past that limit is transformed only and projected exactly by the
// near-plane stage.) The transform-only mode reads the current
// camera's kind of projection for points too far out for 32 bits.
void KsProjectPoints(KsVertex* points, int32_t count, const KsMatrix* m, KsFixed offsetX,
                     KsFixed offsetY, int32_t mode) {
    const bool parallel = KsCurrentCamera != nullptr && KsCurrentCamera->projection == KS_PROJECTION_PARALLEL;
    ks::projectPoints(points, count, ks::widenMatrix(*m), offsetX, offsetY, mode, parallel);
}

// Without a current camera there is no projection to set the range for: refused, unchanged.
int32_t KsSetDepthRange(KsFixed nearZ, KsFixed farZ) {
    using namespace ks;
    if (KsCurrentCamera == nullptr) return 0;
    if (int64_t{farZ} - nearZ < kMinDepthSpan) {
        farZ = saturate(int64_t{farZ} * 2);
        nearZ = KsFixedDiv(nearZ, 2 * KS_FIXED_ONE);
    }
    if (KsCurrentCamera->projection == KS_PROJECTION_PARALLEL) {
        const int64_t span = int64_t{farZ} - nearZ;
        gDepthScale = farZ;
        gDepthOffset = span <= KS_FIXED_ONE ? kParallelSpan : KsFixedDiv(kParallelSpan, saturate(span));
    } else {
        const KsFixed a = KsFixedDiv(KS_FIXED_ONE, nearZ);
        const KsFixed b = KsFixedDiv(KS_FIXED_ONE, farZ);
        gDepthScale = KsFixedDiv(kPerspectiveSpan, wrapSub(a, b));
        gDepthOffset = wrapAdd(KsFixedDiv(wrapSub(0, gDepthScale), farZ), kFarDepth);
    }
    gPickDepth = 0;
    return -1;
}

void KsSetDepthDrawFlag(void) { gDepthDrawFlag = -1; }
void KsClearDepthDrawFlag(void) { gDepthDrawFlag = 0; }
int32_t KsGetDepthDrawFlag(void) { return gDepthDrawFlag; }

void KsClearZBufferRectSet(const KsRectNode* set) {
    for (const KsRectNode* node = set; node != nullptr; node = node->next) KsDevice.clearZRect(&node->rect);
}
