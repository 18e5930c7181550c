// core/pick.cpp: picking. Finds the polygon of a clump under a viewport pixel, the polygon's
// vertex nearest to that pixel and the world point hit. Owns the pick state of the call in
// progress: the pick point, the polygon the last hit test found and the depth the last probe
// recorded. The best depth of a pick over several clumps (pickDepth) belongs to the
// projection module, which resets it whenever a depth range is set.
//
// The clump is projected and its polygons sent through the drawing's own stages (the
// near-plane stage when its box crosses the near plane), so a pick sees exactly what a
// drawing would show, with the hit test standing in for the drawer.
#include "core/pick.h"

#include <cstddef>
#include <cstring>

#include "core/axis_align.h"
#include "core/clip.h"
#include "core/clump_draw.h"
#include "core/draw_scope.h"
#include "core/device.h"
#include "core/fixed.h"
#include "core/polygon.h"
#include "core/polygon_order.h"
#include "core/projection.h"
#include "core/vertex.h"

namespace {

constexpr KsFixed kHalfPixel = 0x8000;
constexpr int32_t kWholeMask = static_cast<int32_t>(0xFFFF0000u);

KsFixed gPickX = 0, gPickY = 0;        // the pixel's centre, 16.16
KsPolygon* gHit = nullptr;             // the whole polygon the last hit test found
bool gProbing = false;                 // the hit test probes the depth of what it hits
bool gProbed = false;                  // the last probe recorded a depth
int32_t gProbeDepth = 0;

// The probe clips a copy of the hit polygon moved by minus the pick point, so the clump's
// shared vertices are never touched. A near-plane copy can be the largest polygon there is.
struct ProbePolygon {
    alignas(KsPolygon) unsigned char bytes[offsetof(KsPolygon, vertices) + ks::kNearClipMax * sizeof(KsVertex*)];
    KsVertex vertices[ks::kNearClipMax];
    KsPolygon* get() { return reinterpret_cast<KsPolygon*>(bytes); }
};
ProbePolygon gProbe;

// The depth of the clipped probe's first vertex, or none when the 1 x 1 window kept nothing
// of it (the hit test works on whole pixels, the clipper on exact positions).
void probeDepth(const KsPolygon* p) {
    gProbed = false;
    KsPolygon* q = gProbe.get();
    std::memcpy(static_cast<void*>(q), static_cast<const void*>(p), offsetof(KsPolygon, vertices));
    for (int32_t i = 0; i < p->vertexCount; ++i) {
        KsVertex& v = gProbe.vertices[i];
        v = *p->vertices[i];
        v.sx = ks::saturate(int64_t{v.sx} - gPickX);   // a vertex saturated at the edge of the
        v.sy = ks::saturate(int64_t{v.sy} - gPickY);   // 32-bit range stays on its side
        q->vertices[i] = &v;
    }
    KsClipPolygon2D(q);
}

// Sends one polygon to the hit test, through the near-plane stage when the box crosses the
// near plane (which drops the back-facing ones). The hit, if any, is left in gHit.
void testPolygon(KsPolygon* p, bool nearStage) {
    gHit = nullptr;
    gProbed = false;
    if (nearStage) {
        KsNearClipPolygon(p);
    } else {
        KsTestPolygonHit(p);
    }
}

// Where a vertex shows on screen, in whole pixels. A clump whose box crosses the near plane
// holds camera-space x and y; those vertices are projected here, and a vertex that is not in
// front of the near plane has no screen position.
bool screenPixel(const KsVertex& v, const KsCamera* camera, bool nearCrossing, int64_t& px, int64_t& py) {
    if (!nearCrossing) {
        px = v.sx >> 16;
        py = v.sy >> 16;
        return true;
    }
    if (camera == nullptr || v.cz < camera->nearClip) return false;
    KsFixed qx, qy;
    ks::screenFromCamera(v.sx, v.sy, v.cz, camera->projection == KS_PROJECTION_PARALLEL, qx, qy);
    px = (int64_t{qx} + camera->viewportWidth * int64_t{KS_FIXED_ONE / 2}) >> 16;
    py = (int64_t{qy} + camera->viewportHeight * int64_t{KS_FIXED_ONE / 2}) >> 16;
    return true;
}

// The world point the pixel's ray meets the polygon's plane from the front, moved onto the
// plane; the nearest vertex's world position when the ray runs parallel to the plane or
// starts behind it.
void hitPoint(KsClump* clump, KsPolygon* polygon, int32_t x, int32_t y, KsCamera* camera, int32_t vertex,
              KsFixed out[3]) {
    // Taking the plane refreshes the inverse world matrix, which clears the world matrix's
    // changed mark; the mark also tells the lighting to relight, so it is put back.
    int32_t plane[4];
    const uint8_t worldChanged = clump->world.changed;
    KsGetPolygonWorldPlane(polygon, plane);
    clump->world.changed = worldChanged;
    KsVector o, r;
    if (KsGetCameraPickRay(camera, x, y, &o, &r) != nullptr) {
        KsNormalizeVectorInPlace(&r);
        const KsVector n{plane[0], plane[1], plane[2]};
        const int32_t d = plane[3];
        const KsFixed c = KsFixedDot3(&r, &n);
        const KsFixed e = ks::saturatingAdd(KsFixedDot3(&o, &n), d);
        if (c < 0 && e > 0) {
            KsVector p, step;
            KsScaleVector(&r, KsFixedDiv(e, c), &step);
            KsSubVector(&o, &step, &p);
            const KsFixed off = ks::saturatingAdd(KsFixedDot3(&p, &n), d);
            KsScaleVector(&n, off, &step);
            KsSubVector(&p, &step, &p);
            out[0] = p.x;
            out[1] = p.y;
            out[2] = p.z;
            return;
        }
    }
    const KsVertex* v = KsVertexFromIndex(clump->vertices, vertex);
    KsVector p{v->x, v->y, v->z};
    KsTransformPoint(&p, &clump->world);
    out[0] = p.x;
    out[1] = p.y;
    out[2] = p.z;
}

}  // namespace

namespace ks {

void setPickPoint16(KsFixed x, KsFixed y) {
    gPickX = x;
    gPickY = y;
}

KsPolygon* lastPickHit() { return gHit; }

}  // namespace ks

//------------------------------------------------------------------------------------------
// Stages
//------------------------------------------------------------------------------------------

// A polygon covers the point when the point lies in its box (half-open) and on the inner side
// of every edge, walked from vertex 0 back through n - 1 down to 1. The inner side is the one a
// front-facing (counter-clockwise on screen) polygon has, so a back-facing one never covers it.
void KsTestPolygonHit(KsPolygon* p) {
    gHit = nullptr;
    const int32_t n = p->vertexCount;
    if (n < 3) return;
    KsFixed minX = INT32_MAX, maxX = INT32_MIN, minY = INT32_MAX, maxY = INT32_MIN;
    for (int32_t i = 0; i < n; ++i) {
        const KsFixed x = p->vertices[i]->sx & kWholeMask, y = p->vertices[i]->sy & kWholeMask;
        if (x < minX) minX = x;
        if (x > maxX) maxX = x;
        if (y < minY) minY = y;
        if (y > maxY) maxY = y;
    }
    if (gPickX < minX || gPickX >= maxX || gPickY < minY || gPickY >= maxY) return;
    auto dx = [&](int32_t i) { return (int64_t{p->vertices[i]->sx & kWholeMask} - gPickX) >> 16; };
    auto dy = [&](int32_t i) { return (int64_t{p->vertices[i]->sy & kWholeMask} - gPickY) >> 16; };
    int32_t a = 0;
    for (int32_t b = n - 1; b >= 0; a = b, --b) {
        if (dx(a) * dy(b) < dx(b) * dy(a)) return;
    }
    if (gProbing) probeDepth(p);
    gHit = p->parent;
}

void KsRecordPickDepth(KsPolygon* p) {
    gProbeDepth = p->vertices[0]->depth;
    gProbed = true;
}

//------------------------------------------------------------------------------------------
// Picking a clump
//------------------------------------------------------------------------------------------

int32_t KsFindNearestPolygonVertex(const KsPolygon* polygon, int32_t x, int32_t y, int32_t* distance) {
    const KsClump* clump = polygon->clump;
    const bool nearCrossing = clump != nullptr && clump->clipFlags != -1 && (clump->clipFlags & KS_CLIP_NEAR) != 0;
    const int32_t n = polygon->vertexCount;
    int32_t best = -1;
    int64_t bestDistance = INT64_MAX;
    for (int32_t k = 0; k < n; ++k) {
        const int32_t i = k == 0 ? 0 : n - k;   // vertex 0, then n - 1 down to 1
        int64_t px, py;
        if (!screenPixel(*polygon->vertices[i], KsCurrentCamera, nearCrossing, px, py)) continue;
        const int64_t ex = px - x, ey = py - y;
        const int64_t d = ex * ex + ey * ey;
        if (d < bestDistance) {
            bestDistance = d;
            best = i;
        }
    }
    if (best < 0) best = 0;   // no vertex on screen: the first, at no known distance
    if (distance != nullptr) *distance = bestDistance > INT32_MAX ? INT32_MAX : static_cast<int32_t>(bestDistance);
    return KsVertexIndex(clump->vertices, polygon->vertices[best]);
}

// Mode 0 (list order) takes the polygon drawn last; mode 2 (through the z-buffer) the one
// whose probed depth is nearest, the later one among equals. A scene region keeps pickDepth
// across its clumps through the depth-draw flag.
KsPolygon* KsPickClumpPolygon(int32_t flags, KsClump* clump, KsCamera* camera, KsFixed x, KsFixed y) {
    gPickX = ks::wrapAdd(x, kHalfPixel);
    gPickY = ks::wrapAdd(y, kHalfPixel);
    const bool depthDraw = KsGetDepthDrawFlag() != 0;
    const int32_t orderMode = ks::orderMode(clump->hints);
    const bool byDepth = depthDraw || orderMode == 1 || orderMode == 2;
    const bool nearStage = flags != -1 && (flags & KS_CLIP_NEAR) != 0;

    const KsPolygonStage savedNearNext = KsGetNearClipNext();
    if (nearStage) {
        ks::setNearClipWindow(camera->nearClip, camera->viewportWidth * (KS_FIXED_ONE / 2),
                              camera->viewportHeight * (KS_FIXED_ONE / 2));
        const ks::WideMatrix source = ks::clumpToCamera(clump->world, *camera);
        ks::setNearClipSource(&source);
        KsSetNearClipNext(KsTestPolygonHit);
    }
    const KsPtrArray* list = clump->renderPolygons;
    const int32_t count = list != nullptr ? list->count : 0;
    auto polygonAt = [&](int32_t i) { return static_cast<KsPolygon*>(list->items[i]); };
    KsPolygon* found = nullptr;
    if (!byDepth) {
        for (int32_t i = count - 1; i >= 0 && found == nullptr; --i) {
            testPolygon(polygonAt(i), nearStage);
            found = gHit;
        }
    } else {
        if (!depthDraw) ks::setPickDepth(0);
        const KsPolygonStage savedDrawer = KsGetPolygonDrawer();
        const int32_t savedMask = ks::screenClipEdgeMask();
        const int32_t savedWidth = ks::screenClipWidth() >> 16, savedHeight = ks::screenClipHeight() >> 16;
        KsSetPolygonDrawer(KsRecordPickDepth, -1, 1, 1);
        gProbing = true;
        for (int32_t i = 0; i < count; ++i) {
            testPolygon(polygonAt(i), nearStage);
            if (gHit != nullptr && gProbed && gProbeDepth >= ks::pickDepth()) {
                ks::setPickDepth(gProbeDepth);
                found = gHit;
            }
        }
        gProbing = false;
        KsSetPolygonDrawer(savedDrawer, savedMask, savedWidth, savedHeight);
    }
    KsSetNearClipNext(savedNearNext);
    if (nearStage) ks::setNearClipSource(nullptr);
    gHit = nullptr;
    return found;
}

KsPickResult* KsClumpPickAt(KsClump* clump, int32_t x, int32_t y, KsCamera* camera, KsPickResult* result) {
    result->found = 0;
    if (x < 0 || x >= camera->viewportWidth || y < 0 || y >= camera->viewportHeight) return result;
    if (clump->visibility == KS_CLUMP_HIDDEN || clump->vertices == nullptr) return result;

    KsUpdateCameraMatrix(camera);
    KsMatrix m;
    KsRect rect;
    KsFixed nearZ = 0, farZ = 0;
    const ks::AlignmentGuard guard{clump};
    const int32_t flags = KsClumpScreenExtent(clump, &m, camera, &rect, &nearZ, &farZ);
    if (flags == -1 || rect.width <= 0 || rect.height <= 0) return result;
    if (x < rect.x || x > rect.x + rect.width || y < rect.y || y > rect.y + rect.height) return result;

    // The vertices hold this camera's projection from here on: the clip flags say how to read
    // them (camera-space x and y when the box crosses the near plane).
    clump->clipFlags = flags;
    ks::refreshClumpProjection(clump, camera, flags, nearZ, farZ);

    const auto px = static_cast<KsFixed>(static_cast<uint32_t>(x) << 16);
    const auto py = static_cast<KsFixed>(static_cast<uint32_t>(y) << 16);
    KsPolygon* polygon = KsPickClumpPolygon(flags, clump, camera, px, py);
    if (polygon == nullptr) return result;

    result->found = 1;
    result->clump = clump;
    result->polygon = polygon;
    result->vertex = KsFindNearestPolygonVertex(polygon, x, y, &result->vertexDistance);
    hitPoint(clump, polygon, x, y, camera, result->vertex, result->hit);
    return result;
}

KsPickResult* KsPickClump(KsClump* clump, int32_t x, int32_t y, KsCamera* camera, KsPickResult* result) {
    if (clump == nullptr || camera == nullptr || result == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseWhileDrawing()) return nullptr;
    KsCamera* const saved = KsCurrentCamera;
    KsCurrentCamera = camera;
    KsUpdateClumpWorldMatrix(clump);
    KsClumpPickAt(clump, x, y, camera, result);
    KsCurrentCamera = saved;
    return result;
}
