// core/projection.cpp: projection of vertex records into screen vertices, the depth range and
// the depth-draw flag. Owns the library's depth range: the clump drawing sets it per clump
// (or the scene drawing once for a group of overlapping clumps) before vertices are projected,
// and the near-plane clipper reads it for the vertices it makes.
#include "core/projection.h"

#include <algorithm>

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

void clampToScreenLimit(KsFixed& x, KsFixed& y) {
    const uint32_t m = magnitude(x) > magnitude(y) ? magnitude(x) : magnitude(y);
    if (m <= static_cast<uint32_t>(kScreenLimit)) return;
    const KsFixed f = KsFixedDiv(kScreenLimit, m > INT32_MAX ? INT32_MAX : static_cast<int32_t>(m));
    x = mulTrunc(x, f);
    y = mulTrunc(y, f);
}

void screenFromCamera(KsFixed x, KsFixed y, KsFixed cz, bool parallel, KsFixed& sx, KsFixed& sy) {
    if (parallel) {
        sx = x;
        sy = y;
        clampToScreenLimit(sx, sy);
        return;
    }
    // The quotients in 64 bits: where KsFixedDiv would saturate (32768 px and beyond) each
    // coordinate would saturate on its own and the point would leave its direction.
    if (cz == 0) {                       // as KsFixedDiv: a / 0 gives a
        sx = x;
        sy = y;
        clampToScreenLimit(sx, sy);
        return;
    }
    const int64_t qx = (int64_t{x} * 65536) / cz, qy = (int64_t{y} * 65536) / cz;
    const int64_t m = std::max(qx < 0 ? -qx : qx, qy < 0 ? -qy : qy);
    if (m <= kScreenLimit) {
        sx = static_cast<KsFixed>(qx);
        sy = static_cast<KsFixed>(qy);
        return;
    }
    const int64_t f = (int64_t{kScreenLimit} * 65536) / m;   // below 1.0; |q| < 2^47
    sx = static_cast<KsFixed>((qx * f) >> 16);
    sy = static_cast<KsFixed>((qy * f) >> 16);
}

}  // namespace ks

// Each coordinate is a sum of per-term truncated products. A perspective point is pulled back
// to 14000 pixels from the centre, along its own direction, before the centre is added: near
// the eye the quotient reaches 32768 pixels and more, and adding the centre to that would wrap
// the point onto the opposite side of the screen.
void KsProjectPoints(KsVertex* points, int32_t count, const KsMatrix* m, KsFixed offsetX,
                     KsFixed offsetY, int32_t mode) {
    using namespace ks;
    if (mode < KS_PROJECT_PERSPECTIVE || mode > KS_PROJECT_PARALLEL) return;
    const auto& e = m->m;
    for (int32_t i = 0; i < count; ++i) {
        KsVertex& v = points[i];
        const KsFixed X = wrapAdd(wrapAdd(mulTrunc(v.x, e[0][0]), mulTrunc(v.y, e[1][0])),
                                  wrapAdd(mulTrunc(v.z, e[2][0]), e[3][0]));
        const KsFixed Y = wrapAdd(wrapAdd(mulTrunc(v.x, e[0][1]), mulTrunc(v.y, e[1][1])),
                                  wrapAdd(mulTrunc(v.z, e[2][1]), e[3][1]));
        const KsFixed Z = wrapAdd(wrapAdd(mulTrunc(v.x, e[0][2]), mulTrunc(v.y, e[1][2])),
                                  wrapAdd(mulTrunc(v.z, e[2][2]), e[3][2]));
        v.cz = Z;
        switch (mode) {
            case KS_PROJECT_PERSPECTIVE: {
                KsFixed qx, qy;
                screenFromCamera(X, Y, Z, false, qx, qy);
                v.sx = saturatingAdd(offsetX, qx);
                v.sy = saturatingAdd(offsetY, qy);
                v.depth = perspectiveDepth(Z);
                break;
            }
            case KS_PROJECT_TRANSFORM:
                v.sx = X;
                v.sy = Y;
                break;
            default:
                v.sx = saturatingAdd(offsetX, X);
                v.sy = saturatingAdd(offsetY, Y);
                v.depth = parallelDepth(Z);
                break;
        }
    }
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
