// core/clip.cpp: the near-plane stage, the screen clipper and the two final drawers. Owns the
// stage pointers, the clip window and the clippers' static buffers: each clipper has its own
// output polygons and its own pool of temporary vertices, so a stage after the near-plane
// stage may run the screen clipper (picking does). Clipped copies and temporary vertices live
// until the next call of the same clipper.
//
// Arithmetic is the truncating 16.16 of the rest of the screen stage, but the differences
// between two coordinates are taken in 64 bits: two points on either side of the screen can
// be further apart than a 32-bit KsFixed reaches. Nothing leaves the near-plane stage farther
// than the screen limit from the centre: what reaches past it is clipped there, exactly.
#include "core/clip.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>
#include <utility>

#include "core/device.h"
#include "core/projection.h"

namespace {

using ks::kNearClipMax;
using ks::kScreenClipMax;

// A polygon record with room for Capacity vertex pointers.
template <int32_t Capacity>
struct ClipPolygon {
    alignas(KsPolygon) unsigned char bytes[offsetof(KsPolygon, vertices) + Capacity * sizeof(KsVertex*)];
    KsPolygon* get() { return reinterpret_cast<KsPolygon*>(bytes); }
};

// Collects one clip pass's output; refuses to write past the buffer, which the capacities
// above rule out, so a refusal would only drop the polygon.
struct VertexList {
    KsVertex** items;
    int32_t capacity;
    int32_t count = 0;
    bool overflowed = false;
    void push(KsVertex* v) {
        if (v == nullptr || count == capacity) { overflowed = true; return; }
        items[count++] = v;
    }
};

// Temporary vertices handed out in order, reset at the start of every clipper call.
template <int32_t Capacity>
struct VertexPool {
    KsVertex vertices[Capacity];
    int32_t used = 0;
    KsVertex* take() { return used < Capacity ? &vertices[used++] : nullptr; }
};

KsPolygonStage gNearNext = nullptr;
KsFixed gNearDistance = 0;
KsFixed gCentreX = 0, gCentreY = 0;

KsPolygonStage gScreenNext = nullptr;
int32_t gEdgeMask = 0;
KsFixed gXMax = 0, gYMax = 0;

ClipPolygon<kNearClipMax> gNearOut;
VertexPool<kNearClipMax> gNearPool;          // every near-plane output vertex is a temporary

ClipPolygon<kScreenClipMax> gScreenOut[2];   // alternate between the passes
VertexPool<ks::kScreenPoolSize> gScreenPool;

// a + s x (b - a) with s in 0 .. 1.0; the result lies between a and b.
inline int32_t lerp(int32_t a, int32_t b, KsFixed s) {
    return static_cast<int32_t>(a + (((int64_t{b} - a) * s) >> 16));
}

// num / den as a 16.16 fraction in 0 .. 1.0, for 0 <= num < den (the inside end's distance
// from the edge over the whole span): what KsFixedDiv gives, without its 32-bit limits.
inline KsFixed fraction(int64_t num, int64_t den) {
    return static_cast<KsFixed>((num * 65536) / den);
}

// u and v widened from 8.8 to 8.16, interpolated, narrowed back and packed (u low, v high).
inline uint32_t lerpUV(uint32_t a, uint32_t b, KsFixed s) {
    const int32_t u = lerp(static_cast<int32_t>((a & 0xFFFFu) << 8), static_cast<int32_t>((b & 0xFFFFu) << 8), s);
    const int32_t v = lerp(static_cast<int32_t>((a >> 16) << 8), static_cast<int32_t>((b >> 16) << 8), s);
    return ((static_cast<uint32_t>(u) >> 8) & 0xFFFFu) | (((static_cast<uint32_t>(v) >> 8) & 0xFFFFu) << 16);
}

bool parallelCamera() {
    return KsCurrentCamera != nullptr && KsCurrentCamera->projection == KS_PROJECTION_PARALLEL;
}

// Everything but the vertices; the copy's vertex list is its own.
void copyHeader(const KsPolygon* from, KsPolygon* to, int32_t count) {
    std::memcpy(static_cast<void*>(to), static_cast<const void*>(from), offsetof(KsPolygon, vertices));
    to->vertexCount = static_cast<uint16_t>(count);
    to->nextTriangle = nullptr;
}

// Set when the 32-bit near-plane pass had to pull a vertex back toward the screen centre,
// which would move it off its polygon's edges: the polygon is then clipped exactly instead.
bool gPulledBack = false;

// The clump's clump-to-camera matrix while its polygons go through the near-plane stage: a
// vertex whose stored camera-space point was moved toward the eye to fit 32 bits is worked out
// again from its clump-space position.
bool gHaveSource = false;
ks::WideMatrix gSource;

// A vertex in front of the near plane, projected into a temporary.
KsVertex* nearKeep(const KsVertex& v, bool parallel) {
    KsVertex* t = gNearPool.take();
    if (t == nullptr) return nullptr;
    KsFixed x, y;
    gPulledBack = ks::screenFromCamera(v.sx, v.sy, v.cz, parallel, x, y) || gPulledBack;
    t->sx = ks::wrapAdd(gCentreX, x);
    t->sy = ks::wrapAdd(gCentreY, y);
    t->depth = parallel ? ks::parallelDepth(v.cz) : ks::perspectiveDepth(v.cz);
    t->cz = v.cz;
    t->flags = 0;
    t->luminance = v.luminance;
    t->uv = v.uv;
    return t;
}

// Where the edge from the vertex in front (f) to the one behind (b) meets the near plane.
KsVertex* nearIntersect(const KsVertex& f, const KsVertex& b, bool parallel) {
    KsVertex* t = gNearPool.take();
    if (t == nullptr) return nullptr;
    const KsFixed s = fraction(int64_t{f.cz} - gNearDistance, int64_t{f.cz} - b.cz);
    KsFixed x = lerp(f.sx, b.sx, s), y = lerp(f.sy, b.sy, s);
    if (!parallel) {
        x = KsFixedDiv(x, gNearDistance);
        y = KsFixedDiv(y, gNearDistance);
    }
    gPulledBack = ks::clampToScreenLimit(x, y) || gPulledBack;
    t->sx = ks::wrapAdd(gCentreX, x);
    t->sy = ks::wrapAdd(gCentreY, y);
    t->cz = gNearDistance;
    t->depth = ks::kNearPlaneDepth;
    t->flags = KS_VERTEX_NEAR_CLIPPED;
    t->luminance = lerp(f.luminance, b.luminance, s);
    t->uv = lerpUV(f.uv, b.uv, s);
    return t;
}

//------------------------------------------------------------------------------------------
// The near-plane stage in 64 bits
//------------------------------------------------------------------------------------------

// A polygon whose projection reaches past the screen limit (14000 pixels from the centre) is
// clipped in camera space, exactly: first against the near plane, then against the planes
// through the eye that project onto the limit's square (the guard band; under parallel
// projection the planes x and y = +-limit). Every vertex that comes out projects inside the
// square, so the screen coordinates fit 32 bits with the centre added and the screen clipper
// and the fillers get the polygon's true shape. New vertices take their camera position,
// light and texel coordinates from the same camera-space fraction along the cut edge, and
// their depth value from their camera depth.
struct CamVertex {
    int64_t x, y, z;           // camera space (16.16, viewport-scaled x and y)
    int64_t qx, qy;            // screen position from the centre, 16.16, not clamped
    int32_t luminance;
    uint32_t uv;
    uint8_t flags;
    bool onPlane;              // made on the near plane (depth 32703)
};

constexpr int64_t kLimit = ks::kScreenLimit;

CamVertex gExactA[ks::kScreenClipMax], gExactB[ks::kScreenClipMax];

// The fraction num / den of an edge, 0 .. 1.0, kept as the two numbers (each below 2^62) so
// that positions along edges thousands of pixels long come out exact to the last bit.
struct Ratio {
    __int128 num, den;
};

Ratio ratio(__int128 num, __int128 den) {
    if (den < 0) {
        num = -num;
        den = -den;
    }
    if (num < 0) num = 0;
    if (num > den) num = den;
    constexpr __int128 kMax = static_cast<__int128>(1) << 62;
    while (den >= kMax) {
        num >>= 1;
        den >>= 1;
    }
    if (den == 0) return {0, 1};
    return {num, den};
}

// a + (b - a) x num / den, for coordinates up to 2^62 (the result lies between a and b).
inline int64_t lerpWide(int64_t a, int64_t b, const Ratio& r) {
    return static_cast<int64_t>(a + ((static_cast<__int128>(b) - a) * r.num) / r.den);
}

// The ratio as a 16.16 fraction, for the light and texel coordinates.
inline KsFixed fractionOf(const Ratio& r) { return static_cast<KsFixed>((r.num << 16) / r.den); }

// The fraction of the edge from a point at depth fz (in front) to one at bz (behind) that lies
// in front of the near plane.
inline Ratio nearRatio(int64_t fz, int64_t bz, int64_t nearZ) {
    return ratio(static_cast<__int128>(fz) - nearZ, static_cast<__int128>(fz) - bz);
}

void projectExact(CamVertex& v, bool parallel) {
    if (parallel || v.z == 0) {             // as KsFixedDiv: a / 0 gives a
        v.qx = v.x;
        v.qy = v.y;
    } else {
        v.qx = ks::wideQuotient(v.x, v.z);
        v.qy = ks::wideQuotient(v.y, v.z);
    }
}

// Signed distance-like measure of v from a guard edge, in camera space: at least 0 inside.
// Edge bits as the screen clipper's (left x >= -L, right x <= L, top y >= -L, bottom y <= L).
inline __int128 guardSide(int32_t edge, const CamVertex& v, bool parallel) {
    const __int128 w = parallel ? __int128{65536} : __int128{v.z};
    const __int128 lw = w * kLimit;
    switch (edge) {
        case KS_CLIP_LEFT: return lw + static_cast<__int128>(v.x) * 65536;
        case KS_CLIP_RIGHT: return lw - static_cast<__int128>(v.x) * 65536;
        case KS_CLIP_TOP: return lw + static_cast<__int128>(v.y) * 65536;
        default: return lw - static_cast<__int128>(v.y) * 65536;
    }
}

inline bool guardInside(int32_t edge, const CamVertex& v) {
    switch (edge) {
        case KS_CLIP_LEFT: return v.qx >= -kLimit;
        case KS_CLIP_RIGHT: return v.qx <= kLimit;
        case KS_CLIP_TOP: return v.qy >= -kLimit;
        default: return v.qy <= kLimit;
    }
}

inline int32_t guardOutcode(const CamVertex& v) {
    return (v.qx < -kLimit ? KS_CLIP_LEFT : v.qx > kLimit ? KS_CLIP_RIGHT : 0) |
           (v.qy < -kLimit ? KS_CLIP_TOP : v.qy > kLimit ? KS_CLIP_BOTTOM : 0);
}

// Where the edge from i (inside the guard edge) to o (outside) crosses it.
CamVertex guardIntersect(int32_t edge, const CamVertex& i, const CamVertex& o, bool parallel) {
    const __int128 gi = guardSide(edge, i, parallel), go = guardSide(edge, o, parallel);
    const Ratio r = ratio(gi, gi - go);
    const KsFixed s = fractionOf(r);
    CamVertex t;
    t.x = lerpWide(i.x, o.x, r);
    t.y = lerpWide(i.y, o.y, r);
    t.z = lerpWide(i.z, o.z, r);
    t.luminance = lerp(i.luminance, o.luminance, s);
    t.uv = lerpUV(i.uv, o.uv, s);
    t.onPlane = i.onPlane && o.onPlane;
    t.flags = KS_VERTEX_SCREEN_CLIPPED;
    projectExact(t, parallel);
    // On the edge itself, whatever the rounding of the fraction.
    auto hold = [](int64_t v) { return v < -kLimit ? -kLimit : v > kLimit ? kLimit : v; };
    switch (edge) {
        case KS_CLIP_LEFT: t.qx = -kLimit; break;
        case KS_CLIP_RIGHT: t.qx = kLimit; break;
        case KS_CLIP_TOP: t.qy = -kLimit; break;
        default: t.qy = kLimit; break;
    }
    t.qx = hold(t.qx);
    t.qy = hold(t.qy);
    return t;
}

// The camera-space point a vertex stands for: what the transform-only projection stored, or,
// when that may have been moved toward the eye, the point worked out again.
CamVertex cameraVertex(const KsVertex& v) {
    CamVertex c;
    if (gHaveSource && ks::mayBeShrunk(v)) {
        const ks::CameraPoint p = ks::toCamera(v, gSource);
        c.x = p.x;
        c.y = p.y;
        c.z = p.z;
    } else {
        c.x = v.sx;
        c.y = v.sy;
        c.z = v.cz;
    }
    c.luminance = v.luminance;
    c.uv = v.uv;
    c.flags = 0;
    c.onPlane = false;
    return c;
}

void nearClipExact(KsPolygon* polygon, bool parallel) {
    const int32_t n = polygon->vertexCount;
    const int64_t nearZ = gNearDistance;
    CamVertex* a = gExactA;
    CamVertex* b = gExactB;
    int32_t count = 0;
    CamVertex prev = cameraVertex(*polygon->vertices[n - 1]);
    for (int32_t i = 0; i < n; ++i) {
        const CamVertex cur = cameraVertex(*polygon->vertices[i]);
        const bool prevFront = prev.z >= nearZ, curFront = cur.z >= nearZ;
        if (prevFront != curFront) {
            const CamVertex& f = curFront ? cur : prev;
            const CamVertex& bk = curFront ? prev : cur;
            const Ratio r = nearRatio(f.z, bk.z, nearZ);
            const KsFixed s = fractionOf(r);
            CamVertex t;
            t.x = lerpWide(f.x, bk.x, r);
            t.y = lerpWide(f.y, bk.y, r);
            t.z = nearZ;
            t.luminance = lerp(f.luminance, bk.luminance, s);
            t.uv = lerpUV(f.uv, bk.uv, s);
            t.flags = KS_VERTEX_NEAR_CLIPPED;
            t.onPlane = true;
            if (count == kNearClipMax) return;
            a[count++] = t;
        }
        if (curFront) {
            if (count == kNearClipMax) return;
            a[count++] = cur;
        }
        prev = cur;
    }
    if (count < 3) return;
    int32_t any = 0;
    for (int32_t i = 0; i < count; ++i) {
        projectExact(a[i], parallel);
        any |= guardOutcode(a[i]);
    }
    for (const int32_t edge : {KS_CLIP_LEFT, KS_CLIP_RIGHT, KS_CLIP_TOP, KS_CLIP_BOTTOM}) {
        if ((any & edge) == 0) continue;
        int32_t out = 0;
        const CamVertex* p = &a[count - 1];
        for (int32_t i = 0; i < count; ++i) {
            const CamVertex& c = a[i];
            const bool pIn = guardInside(edge, *p), cIn = guardInside(edge, c);
            if (pIn != cIn) {
                if (out == ks::kScreenClipMax) return;
                b[out++] = cIn ? guardIntersect(edge, c, *p, parallel) : guardIntersect(edge, *p, c, parallel);
            }
            if (cIn) {
                if (out == ks::kScreenClipMax) return;
                b[out++] = c;
            }
            p = &c;
        }
        if (out < 3) return;
        std::swap(a, b);
        count = out;
    }
    if (count > kNearClipMax) return;

    KsPolygon* outPolygon = gNearOut.get();
    gNearPool.used = 0;
    for (int32_t i = 0; i < count; ++i) {
        const CamVertex& c = a[i];
        KsVertex* t = gNearPool.take();
        t->sx = ks::wrapAdd(gCentreX, static_cast<KsFixed>(c.qx));
        t->sy = ks::wrapAdd(gCentreY, static_cast<KsFixed>(c.qy));
        t->cz = ks::saturate(c.z);
        t->depth = c.onPlane ? ks::kNearPlaneDepth : parallel ? ks::parallelDepth(t->cz) : ks::perspectiveDepth(t->cz);
        t->flags = c.flags;
        t->luminance = c.luminance;
        t->uv = c.uv;
        outPolygon->vertices[i] = t;
    }
    copyHeader(polygon, outPolygon, count);
    if (KsDevice.isFrontFacing != nullptr && KsDevice.isFrontFacing(outPolygon->vertices) == 0) return;
    if (gNearNext != nullptr) gNearNext(outPolygon);
}

// The four viewport edges: which side of each a coordinate lies, and the new vertex where the
// edge from an inside vertex i to an outside vertex o crosses it.
enum Edge : int32_t { kLeft = KS_CLIP_LEFT, kRight = KS_CLIP_RIGHT, kTop = KS_CLIP_TOP, kBottom = KS_CLIP_BOTTOM };

inline bool inside(Edge edge, const KsVertex& v) {
    switch (edge) {
        case kLeft: return v.sx >= 0;
        case kRight: return v.sx <= gXMax;
        case kTop: return v.sy >= 0;
        default: return v.sy <= gYMax;
    }
}

inline int32_t outcode(const KsVertex& v) {
    const int32_t x = v.sx < 0 ? KS_CLIP_LEFT : v.sx > gXMax ? KS_CLIP_RIGHT : 0;
    const int32_t y = v.sy < 0 ? KS_CLIP_TOP : v.sy > gYMax ? KS_CLIP_BOTTOM : 0;
    return x | y;
}

KsVertex* screenIntersect(Edge edge, const KsVertex& i, const KsVertex& o, bool textured) {
    KsVertex* t = gScreenPool.take();
    if (t == nullptr) return nullptr;
    const bool vertical = edge == kLeft || edge == kRight;
    const KsFixed bound = edge == kLeft || edge == kTop ? 0 : edge == kRight ? gXMax : gYMax;
    const int32_t ic = vertical ? i.sx : i.sy;
    const int32_t oc = vertical ? o.sx : o.sy;
    const KsFixed s0 = fraction(int64_t{ic} - bound, int64_t{ic} - oc);
    if (vertical) {
        t->sx = bound;
        t->sy = lerp(i.sy, o.sy, s0);
    } else {
        t->sy = bound;
        t->sx = lerp(i.sx, o.sx, s0);
    }
    // Depth is linear on the screen; camera depth, light and texel coordinates are linear in
    // camera space, so they move by the camera-space fraction s.
    KsFixed s = s0;
    if (i.depth != o.depth) {
        t->depth = lerp(i.depth, o.depth, s0);
        const KsFixed den = lerp(o.cz, i.cz, s0);
        s = KsFixedDiv(ks::mulTrunc(s0, i.cz), den);
        if (s < 0) s = 0;                              // only for depths at or behind the eye
        if (s > KS_FIXED_ONE) s = KS_FIXED_ONE;
    } else {
        t->depth = i.depth;
    }
    t->cz = lerp(i.cz, o.cz, s);
    t->luminance = lerp(i.luminance, o.luminance, s);
    if (textured) t->uv = lerpUV(i.uv, o.uv, s);       // untextured: the pool vertex's uv stays
    t->flags = KS_VERTEX_SCREEN_CLIPPED;
    return t;
}

}  // namespace

namespace ks {

void setNearClipWindow(KsFixed nearDistance, KsFixed centreX, KsFixed centreY) {
    gNearDistance = nearDistance;
    gCentreX = centreX;
    gCentreY = centreY;
}
KsFixed nearClipDistance() { return gNearDistance; }
void nearPlaneCrossing(const CameraPoint& f, const CameraPoint& b, KsFixed nearZ, int64_t& x, int64_t& y) {
    const Ratio r = nearRatio(f.z, b.z, nearZ);
    x = lerpWide(f.x, b.x, r);
    y = lerpWide(f.y, b.y, r);
}
void setNearClipSource(const WideMatrix* m) {
    gHaveSource = m != nullptr;
    if (m != nullptr) gSource = *m;
}
int32_t screenClipEdgeMask() { return gEdgeMask; }
KsFixed screenClipWidth() { return gXMax; }
KsFixed screenClipHeight() { return gYMax; }

}  // namespace ks

void KsSetNearClipNext(KsPolygonStage stage) { gNearNext = stage; }
KsPolygonStage KsGetNearClipNext(void) { return gNearNext; }

void KsSetPolygonDrawer(KsPolygonStage stage, int32_t edgeMask, int32_t width, int32_t height) {
    gScreenNext = stage;
    if (edgeMask != 0) gEdgeMask = edgeMask;
    if (width != 0) gXMax = ks::saturate(int64_t{width} * KS_FIXED_ONE);
    if (height != 0) gYMax = ks::saturate(int64_t{height} * KS_FIXED_ONE);
}

KsPolygonStage KsGetPolygonDrawer(void) { return gScreenNext; }

// The polygon's vertices hold camera-space x, y and depth (transform-only projection). One
// Sutherland-Hodgman pass against the near plane, projecting what it keeps; the copy goes on
// only when it faces the viewer. The 32-bit pass serves every polygon whose vertices all
// project within the screen limit; a polygon that reaches past it (where that pass would pull
// a vertex back toward the centre and off its edges), or one with a camera-space point that
// did not fit 32 bits, is clipped in 64 bits against the near plane and the guard band.
void KsNearClipPolygon(KsPolygon* polygon) {
    const int32_t n = polygon->vertexCount;
    if (n < 3 || n > ks::kMaxWholeVertices) return;
    KsVertex* const* in = polygon->vertices;
    const bool parallel = parallelCamera();
    if (gHaveSource) {
        for (int32_t i = 0; i < n; ++i) {
            if (ks::mayBeShrunk(*in[i])) {
                nearClipExact(polygon, parallel);
                return;
            }
        }
    }
    int32_t behind = 0;
    for (int32_t i = 0; i < n; ++i) behind += in[i]->cz < gNearDistance ? 1 : 0;
    if (behind == n) return;
    KsPolygon* out = gNearOut.get();
    VertexList list{out->vertices, kNearClipMax};
    gNearPool.used = 0;
    gPulledBack = false;
    if (behind == 0) {
        for (int32_t i = 0; i < n; ++i) list.push(nearKeep(*in[i], parallel));
    } else {
        const KsVertex* prev = in[n - 1];
        for (int32_t i = 0; i < n; ++i) {
            const KsVertex* cur = in[i];
            const bool prevFront = prev->cz >= gNearDistance;
            if (cur->cz >= gNearDistance) {
                if (!prevFront) list.push(nearIntersect(*cur, *prev, parallel));
                list.push(nearKeep(*cur, parallel));
            } else if (prevFront) {
                list.push(nearIntersect(*prev, *cur, parallel));
            }
            prev = cur;
        }
    }
    if (gPulledBack) {
        nearClipExact(polygon, parallel);
        return;
    }
    if (list.overflowed || list.count < 3) return;
    // The copy keeps the source's parent and clump, so whoever receives it (picking) can tell
    // which polygon of which clump it came from.
    copyHeader(polygon, out, list.count);
    if (KsDevice.isFrontFacing != nullptr && KsDevice.isFrontFacing(out->vertices) == 0) return;
    if (gNearNext != nullptr) gNearNext(out);
}

namespace {

// Clips a polygon with a vertex outside the viewport against every edge some vertex lies
// beyond, in the order left, right, top, bottom; a clipped copy is its own parent, so nothing
// follows it back to the source. Kept out of line: most polygons never come here.
[[gnu::noinline]] void clipToViewport(KsPolygon* polygon, int32_t n) {
    int32_t all = KS_CLIP_LEFT | KS_CLIP_RIGHT | KS_CLIP_TOP | KS_CLIP_BOTTOM, any = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = outcode(*polygon->vertices[i]);
        all &= code;
        any |= code;
    }
    if (all != 0) return;

    const bool textured = polygon->material.texture != nullptr;
    gScreenPool.used = 0;
    KsVertex* const* in = polygon->vertices;
    int32_t count = n;
    KsPolygon* out = nullptr;
    int32_t buffer = 0;
    for (const Edge edge : {kLeft, kRight, kTop, kBottom}) {
        if ((any & edge) == 0) continue;
        out = gScreenOut[buffer].get();
        buffer ^= 1;
        VertexList list{out->vertices, kScreenClipMax};
        const KsVertex* prev = in[count - 1];
        for (int32_t i = 0; i < count; ++i) {
            KsVertex* cur = in[i];
            const bool prevIn = inside(edge, *prev);
            if (inside(edge, *cur)) {
                if (!prevIn) list.push(screenIntersect(edge, *cur, *prev, textured));
                list.push(cur);
            } else if (prevIn) {
                list.push(screenIntersect(edge, *prev, *cur, textured));
            }
            prev = cur;
        }
        if (list.overflowed || list.count < 3) return;
        count = list.count;
        in = out->vertices;
    }
    copyHeader(polygon, out, count);
    out->parent = out;
    if (gScreenNext != nullptr) gScreenNext(out);
}

}  // namespace

// The screen clipper. Every polygon drawn comes this way, most of them wholly inside the
// viewport, and those go on themselves: 0 <= sx <= xmax and 0 <= sy <= ymax, each one unsigned
// comparison (xmax and ymax are not negative).
void KsClipPolygon2D(KsPolygon* polygon) {
    const int32_t n = polygon->vertexCount;
    if (n < 3 || n > kNearClipMax) return;
    const auto xMax = static_cast<uint32_t>(gXMax), yMax = static_cast<uint32_t>(gYMax);
    for (int32_t i = 0; i < n; ++i) {
        const KsVertex& v = *polygon->vertices[i];
        if (static_cast<uint32_t>(v.sx) > xMax || static_cast<uint32_t>(v.sy) > yMax) {
            clipToViewport(polygon, n);
            return;
        }
    }
    if (gScreenNext != nullptr) gScreenNext(polygon);
}

void KsDrawPolygon(KsPolygon* polygon) {
    if (polygon->material.renderFn != nullptr) polygon->material.renderFn(polygon);
}

void KsDrawPolygonZ(KsPolygon* polygon) {
    if (polygon->material.renderFnZ != nullptr) polygon->material.renderFnZ(polygon);
}
