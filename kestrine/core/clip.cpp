// core/clip.cpp: the near-plane stage, the screen clipper and the two final drawers. Owns the
// stage pointers, the clip window and the clippers' static buffers: each clipper has its own
// output polygons and its own pool of temporary vertices, so a stage after the near-plane
// stage may run the screen clipper (picking does). Clipped copies and temporary vertices live
// until the next call of the same clipper.
//
// Arithmetic is the truncating 16.16 of the rest of the screen stage, but the differences
// between two coordinates are taken in 64 bits: two points on either side of the screen can
// be further apart than a 32-bit KsFixed reaches.
#include "core/clip.h"

#include <cstddef>
#include <cstring>
#include <initializer_list>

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

// A vertex in front of the near plane, projected into a temporary.
KsVertex* nearKeep(const KsVertex& v, bool parallel) {
    KsVertex* t = gNearPool.take();
    if (t == nullptr) return nullptr;
    KsFixed x, y;
    ks::screenFromCamera(v.sx, v.sy, v.cz, parallel, x, y);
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
    ks::clampToScreenLimit(x, y);
    t->sx = ks::wrapAdd(gCentreX, x);
    t->sy = ks::wrapAdd(gCentreY, y);
    t->cz = gNearDistance;
    t->depth = ks::kNearPlaneDepth;
    t->flags = KS_VERTEX_NEAR_CLIPPED;
    t->luminance = lerp(f.luminance, b.luminance, s);
    t->uv = lerpUV(f.uv, b.uv, s);
    return t;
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
// only when it faces the viewer.
void KsNearClipPolygon(KsPolygon* polygon) {
    const int32_t n = polygon->vertexCount;
    if (n < 3 || n > ks::kMaxWholeVertices) return;
    KsVertex* const* in = polygon->vertices;
    int32_t behind = 0;
    for (int32_t i = 0; i < n; ++i) behind += in[i]->cz < gNearDistance ? 1 : 0;
    if (behind == n) return;

    const bool parallel = parallelCamera();
    KsPolygon* out = gNearOut.get();
    VertexList list{out->vertices, kNearClipMax};
    gNearPool.used = 0;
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
    if (list.overflowed || list.count < 3) return;
    // The copy keeps the source's parent and clump, so whoever receives it (picking) can tell
    // which polygon of which clump it came from.
    copyHeader(polygon, out, list.count);
    if (KsDevice.isFrontFacing != nullptr && KsDevice.isFrontFacing(out->vertices) == 0) return;
    if (gNearNext != nullptr) gNearNext(out);
}

// Clips a projected polygon against every viewport edge some vertex lies beyond, in the order
// left, right, top, bottom. A polygon wholly inside goes on itself; a clipped copy is its own
// parent, so nothing follows it back to the source.
void KsClipPolygon2D(KsPolygon* polygon) {
    const int32_t n = polygon->vertexCount;
    if (n < 3 || n > kNearClipMax) return;
    int32_t all = KS_CLIP_LEFT | KS_CLIP_RIGHT | KS_CLIP_TOP | KS_CLIP_BOTTOM, any = 0;
    for (int32_t i = 0; i < n; ++i) {
        const int32_t code = outcode(*polygon->vertices[i]);
        all &= code;
        any |= code;
    }
    if (all != 0) return;
    if (any == 0) {
        if (gScreenNext != nullptr) gScreenNext(polygon);
        return;
    }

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

void KsDrawPolygon(KsPolygon* polygon) {
    if (polygon->material.renderFn != nullptr) polygon->material.renderFn(polygon);
}

void KsDrawPolygonZ(KsPolygon* polygon) {
    if (polygon->material.renderFnZ != nullptr) polygon->material.renderFnZ(polygon);
}
