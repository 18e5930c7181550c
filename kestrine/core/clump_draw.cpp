// core/clump_draw.cpp: drawing one clump into the current camera. From the bounding box it
// finds the clump's screen rectangle and which clipping it needs, projects the vertices when
// the clump's projection cache is stale, marks the damage, chooses the chain of polygon stages
// and sends the polygons down it in the order of the clump's mode.
#include "core/clump_draw.h"

#include <algorithm>
#include <cstddef>
#include <cstdlib>
#include <initializer_list>

#include "core/axis_align.h"
#include "core/clip.h"
#include "core/draw_scope.h"
#include "core/device.h"
#include "core/material.h"
#include "core/overlay.h"
#include "core/polygon_order.h"
#include "core/projection.h"

namespace {

constexpr KsFixed kFarthestNear = 1000 * KS_FIXED_ONE;   // the nearest depth is at most this
constexpr int32_t kCorners = 8;

// Corner slots joined by an edge of the box: they differ in one bit of their slot number.
constexpr int32_t kEdges[12][2] = {{0, 1}, {2, 3}, {4, 5}, {6, 7}, {0, 2}, {1, 3},
                                   {4, 6}, {5, 7}, {0, 4}, {1, 5}, {2, 6}, {3, 7}};

// The extent of the box on the screen, in 16.16 pixels from the viewport centre, 64-bit.
struct Extent {
    int64_t minX = INT64_MAX, minY = INT64_MAX, maxX = INT64_MIN, maxY = INT64_MIN;
    void widen(int64_t x, int64_t y) {
        minX = std::min(minX, x);
        maxX = std::max(maxX, x);
        minY = std::min(minY, y);
        maxY = std::max(maxY, y);
    }
};

// Where the edge from corner f (in front of the near plane) to corner b (behind it) meets
// the plane, as the near-plane stage computes it for a polygon's edge, but from 64-bit
// coordinates; divided by the near distance under perspective. A box whose corners pass 32
// bits (exact) takes the exact ratio of the stage's 64-bit path, which its far polygons take:
// there a 16-bit fraction of an edge billions of steps long misses by thousands of pixels.
// Otherwise the fraction and steps are those of the 32-bit pass.
void planePoint(const ks::CameraPoint& f, const ks::CameraPoint& b, KsFixed nearZ, bool parallel, bool exact,
                int64_t& x, int64_t& y) {
    if (exact) {
        ks::nearPlaneCrossing(f, b, nearZ, x, y);
    } else {
        const __int128 s = (static_cast<__int128>(f.z - nearZ) * 65536) / (f.z - b.z);
        x = f.x + static_cast<int64_t>(((b.x - f.x) * s) >> 16);
        y = f.y + static_cast<int64_t>(((b.y - f.y) * s) >> 16);
    }
    if (!parallel) {
        x = ks::wideQuotient(x, nearZ);
        y = ks::wideQuotient(y, nearZ);
    }
}

// The rectangle that covers every pixel the clump's polygons can reach, from the box's
// corners in camera space. The polygons lie in the box, so without clamping their projected
// vertices lie in the hull of the projected corners (or, when the box crosses the near plane,
// of the corners in front and the points where the box's edges cross the plane): the bounds
// of those points, exactly what the projection and the near-plane stage give for them.
// A vertex farther out than 14000 pixels is pulled toward the centre along its direction, to
// at least L / M of its distance (L the limit, M the farthest point): since it lies in the
// bounds, the bounds scaled by L / M toward the centre, taken in too, hold it. A coordinate beyond 32 bits the near-plane stage
// saturates on its own (past the limit): the bounds take in the saturated points too.
// A parallel box crossing the near plane whose points do not fit in 32 bits is not bounded
// this way (its vertices are stored shrunk toward the axis): it covers the whole limit.
Extent boxExtent(const ks::CameraPoint* corners, KsCamera* camera, bool nearCrossing, bool overflow) {
    const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
    const KsFixed nearZ = camera->nearClip;
    Extent e;
    if (nearCrossing && overflow && parallel) {
        e.widen(-ks::kScreenLimit, -ks::kScreenLimit);
        e.widen(ks::kScreenLimit, ks::kScreenLimit);
        return e;
    }
    auto add = [&](int64_t x, int64_t y) {
        e.widen(x, y);
        e.widen(ks::saturate(x), ks::saturate(y));
    };
    for (int32_t i = 0; i < kCorners; ++i) {
        const ks::CameraPoint& c = corners[i];
        if (nearCrossing && c.z < nearZ) continue;
        const bool divide = !parallel && c.z != 0;
        add(divide ? ks::wideQuotient(c.x, c.z) : c.x, divide ? ks::wideQuotient(c.y, c.z) : c.y);
    }
    if (nearCrossing) {
        for (const auto& edge : kEdges) {
            const ks::CameraPoint& a = corners[edge[0]];
            const ks::CameraPoint& b = corners[edge[1]];
            if ((a.z >= nearZ) == (b.z >= nearZ)) continue;
            int64_t x, y;
            if (a.z >= nearZ) {
                planePoint(a, b, nearZ, parallel, overflow, x, y);
            } else {
                planePoint(b, a, nearZ, parallel, overflow, x, y);
            }
            add(x, y);
        }
    }
    const int64_t m = std::max({std::abs(e.minX), std::abs(e.maxX), std::abs(e.minY), std::abs(e.maxY)});
    if (m > ks::kScreenLimit || overflow) {
        // The clamp's 16.16 factor is truncated, so a vertex may come back by one step more
        // than L / M: the bounds use a factor one step smaller (0 when M is so far out that
        // the factor has no steps left, which takes in the centre).
        const int64_t f = m > ks::kScreenLimit ? (int64_t{ks::kScreenLimit} * 65536) / m - 1 : 65536;
        auto scaled = [&](int64_t v) {
            return f <= 0 ? 0 : static_cast<int64_t>((static_cast<__int128>(v) * f) / 65536);
        };
        // Rounding of the products and of points moved toward the eye: a few steps of slack.
        constexpr int64_t kSlack = 2;
        e.minX = std::min(e.minX, scaled(e.minX)) - kSlack;
        e.maxX = std::max(e.maxX, scaled(e.maxX)) + kSlack;
        e.minY = std::min(e.minY, scaled(e.minY)) - kSlack;
        e.maxY = std::max(e.maxY, scaled(e.maxY)) + kSlack;
    }
    auto limit = [](int64_t v) { return std::clamp<int64_t>(v, -ks::kScreenLimit, ks::kScreenLimit); };
    e.minX = limit(e.minX);
    e.maxX = limit(e.maxX);
    e.minY = limit(e.minY);
    e.maxY = limit(e.maxY);
    return e;
}

// Whether some corner of a box in front of the near plane projects past the screen limit,
// where the projection would pull a vertex back toward the centre.
bool beyondScreenLimit(const ks::CameraPoint* corners, bool parallel) {
    for (int32_t i = 0; i < kCorners; ++i) {
        const ks::CameraPoint& c = corners[i];
        const bool divide = !parallel && c.z != 0;
        const int64_t x = divide ? ks::wideQuotient(c.x, c.z) : c.x, y = divide ? ks::wideQuotient(c.y, c.z) : c.y;
        if (std::max(std::abs(x), std::abs(y)) > ks::kScreenLimit) return true;
    }
    return false;
}

int32_t offScreen(KsRect* rect) {
    *rect = KsRect{0, 0, 0, 0};
    return -1;
}

bool frontFacing(KsPolygon* p) {
    return KsDevice.isFrontFacing == nullptr || KsDevice.isFrontFacing(p->vertices) != 0;
}

}  // namespace

int32_t KsClumpScreenExtent(KsClump* clump, KsMatrix* m, KsCamera* camera, KsRect* rect, KsFixed* nearOut,
                            KsFixed* farOut) {
    if (clump->axisAlignment != KS_ALIGN_NONE) {
        KsSaveClumpMatrix(clump);
        KsApplyClumpAxisAlignment(clump, camera);
    }
    KsMultiplyMatrixUnchecked(&clump->world, &camera->viewMatrix, m);
    const ks::WideMatrix wide = ks::clumpToCamera(clump->world, *camera);
    const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
    KsVertex* corners = clump->vertices->vertices;
    ks::CameraPoint points[kCorners];
    bool overflow = false;
    KsFixed nearZ = kFarthestNear, farZ = 0;
    for (int32_t i = 0; i < kCorners; ++i) {
        points[i] = ks::toCamera(corners[i], wide);
        ks::storeCameraPoint(corners[i], points[i], parallel);
        overflow = overflow || !ks::fitsInt32(points[i].x) || !ks::fitsInt32(points[i].y) ||
                   !ks::fitsInt32(points[i].z);
        const KsFixed cz = ks::saturate(points[i].z);
        if (cz > farZ) farZ = cz;
        if (cz < nearZ) nearZ = cz;
    }
    if (nearOut != nullptr) *nearOut = nearZ;
    if (farOut != nullptr) *farOut = farZ;
    if (farZ <= camera->nearClip) return offScreen(rect);

    int32_t flags = 0;
    const bool nearCrossing = nearZ < camera->nearClip;
    if (nearCrossing) {
        flags = KS_CLIP_NEAR;
        nearZ = camera->nearClip;
    } else if (beyondScreenLimit(points, parallel)) {
        flags = KS_CLIP_BEYOND_LIMIT;
    }
    const Extent e = boxExtent(points, camera, nearCrossing, overflow);
    const KsFixed halfW = camera->viewportWidth * (KS_FIXED_ONE / 2);
    const KsFixed halfH = camera->viewportHeight * (KS_FIXED_ONE / 2);
    const auto minX = static_cast<KsFixed>(e.minX + halfW), maxX = static_cast<KsFixed>(e.maxX + halfW);
    const auto minY = static_cast<KsFixed>(e.minY + halfH), maxY = static_cast<KsFixed>(e.maxY + halfH);

    KsRect r;
    r.x = minX >> 16;
    r.width = (maxX >> 16) + 1 - r.x;
    r.y = minY >> 16;
    r.height = (maxY >> 16) + 1 - r.y;
    const int32_t vw = camera->viewportWidth, vh = camera->viewportHeight;
    if (r.x + r.width < 0 || r.x > vw || r.y + r.height < 0 || r.y > vh) return offScreen(rect);
    if (r.x < 0) {
        r.width += r.x;
        r.x = 0;
        flags |= KS_CLIP_LEFT | KS_CLIP_RIGHT;
    }
    if (r.y < 0) {
        r.height += r.y;
        r.y = 0;
        flags |= KS_CLIP_TOP | KS_CLIP_BOTTOM;
    }
    if (r.x + r.width > vw) {
        r.width = vw - r.x;
        flags |= KS_CLIP_LEFT | KS_CLIP_RIGHT;
    }
    if (r.y + r.height > vh) {
        r.height = vh - r.y;
        flags |= KS_CLIP_TOP | KS_CLIP_BOTTOM;
    }
    if (r.width <= 0 || r.height <= 0) return offScreen(rect);
    *rect = r;
    if (nearOut != nullptr) *nearOut = nearZ;
    return flags;
}

int32_t KsClumpRender(KsClump* clump) {
    KsCamera* const camera = KsCurrentCamera;
    if (camera == nullptr || clump->vertices == nullptr || clump->visibility == KS_CLUMP_HIDDEN) return 0;
    if (clump->renderSelect != 0 && !ks::summarizeClump(clump)) return 0;
    KsUpdateCameraMatrix(camera);
    KsMatrix m;
    KsRect rect;
    KsFixed nearZ = 0, farZ = 0;
    const ks::AlignmentGuard guard{clump};
    const int32_t flags = KsClumpScreenExtent(clump, &m, camera, &rect, &nearZ, &farZ);
    clump->clipFlags = flags;
    const ks::DrawingScope drawing(nullptr, clump, camera);
    if (flags == -1 || rect.width <= 0 || rect.height <= 0) return 0;

    const bool depthDraw = KsGetDepthDrawFlag() != 0;
    const KsFixed halfW = camera->viewportWidth * (KS_FIXED_ONE / 2);
    const KsFixed halfH = camera->viewportHeight * (KS_FIXED_ONE / 2);
    ks::refreshClumpProjection(clump, camera, flags, nearZ, farZ);

    KsDamageCameraRect(camera, rect.x, rect.y, rect.width, rect.height);

    // Relighting: the clump is relit here, after its projection and before its polygons are
    // drawn, when lighting says it is due (world matrix changed or scene lights changed).
    KsLightClump(clump);
    if (KsDevice.beforeDrawClump != nullptr) KsDevice.beforeDrawClump(clump);

    const int32_t orderMode = ks::orderMode(clump->hints);
    KsPolygonStage drawer;
    if (depthDraw) {
        drawer = clump->uniformRender != 0 ? clump->renderFnZ : KsDrawPolygonZ;
    } else if (orderMode == 2) {
        KsDevice.clearZRect(&rect);
        drawer = clump->uniformRender != 0 ? clump->renderFnZ : KsDrawPolygonZ;
    } else {
        drawer = clump->uniformRender != 0 ? clump->renderFn : KsDrawPolygon;
    }

    // Every polygon reaches the drawer through the screen clipper, whatever made it: the
    // rectangle comes from the box's corners, while each vertex is rounded on its own and the
    // near-plane stage makes new ones, so a polygon can reach past a rectangle that lies
    // inside the viewport. The fillers write wherever the vertices point. A polygon wholly
    // inside goes through the clipper untouched, after one outcode test per vertex.
    const bool nearStage = (flags & KS_CLIP_NEAR) != 0;
    KsSetPolygonDrawer(drawer, flags & 0xf, camera->viewportWidth, camera->viewportHeight);
    KsPolygonStage first = KsClipPolygon2D;
    if (nearStage) {
        ks::setNearClipWindow(camera->nearClip, halfW, halfH);
        const ks::WideMatrix source = ks::clumpToCamera(clump->world, *camera);
        ks::setNearClipSource(&source);
        KsSetNearClipNext(first);
        first = KsNearClipPolygon;
    }
    KsDrawClumpPolygons(first, clump, &rect);
    if (nearStage) ks::setNearClipSource(nullptr);

    if (clump->overlays != nullptr) KsQueueClumpOverlays(clump, &rect, camera);
    return -1;
}

namespace ks {

bool refreshClumpProjection(KsClump* clump, KsCamera* camera, int32_t flags, KsFixed nearZ, KsFixed farZ) {
    if (clump->projCamera == camera && clump->projCameraStamp == camera->changeStamp &&
        clump->projDepthScale == depthScale() && clump->projDepthOffset == depthOffset()) {
        return false;
    }
    const int32_t mode = (flags & KS_CLIP_NEAR) != 0                  ? KS_PROJECT_TRANSFORM
                         : camera->projection == KS_PROJECTION_PARALLEL ? KS_PROJECT_PARALLEL
                                                                        : KS_PROJECT_PERSPECTIVE;
    if (KsGetDepthDrawFlag() == 0) KsSetDepthRange(nearZ, farZ);
    KsVertexArray* array = clump->vertices;
    ks::projectPoints(array->vertices + kCorners, array->count - kCorners, ks::clumpToCamera(clump->world, *camera),
                      camera->viewportWidth * (KS_FIXED_ONE / 2),
                      camera->viewportHeight * (KS_FIXED_ONE / 2), mode, camera->projection == KS_PROJECTION_PARALLEL);
    clump->projCamera = camera;
    clump->projCameraStamp = camera->changeStamp;
    clump->projDepthScale = depthScale();
    clump->projDepthOffset = depthOffset();
    return true;
}

}  // namespace ks

void KsDrawClumpPolygons(KsPolygonStage first, KsClump* clump, const KsRect* rect) {
    const int32_t mode = KsGetDepthDrawFlag() != 0 ? 2 : ks::orderMode(clump->hints);
    if (mode != 1) {
        const KsPtrArray* list = clump->renderPolygons;
        KsDrawPolygonList(first, reinterpret_cast<KsPolygon* const*>(list->items), list->count);
        return;
    }
    const int32_t* counts = clump->orderGroupCounts;
    if (counts == nullptr || clump->orderedPolygons == nullptr) return;   // nothing drawn to order
    if (clump->orderFirstGroupFlag != 0 || (counts[0] != 0 && counts[1] != 0)) KsDevice.clearZRect(rect);
    KsDrawOrderedPolygons(first, clump, counts, clump->orderedPolygons, clump->orderFirstGroupFlag);
}

// The near-plane stage tests facing itself, after clipping; every other first stage gets
// only the polygons the device's facing test accepts.
void KsDrawPolygonList(KsPolygonStage stage, KsPolygon* const* polygons, int32_t count) {
    const bool nearStage = stage == KsNearClipPolygon;
    for (int32_t i = 0; i < count; ++i) {
        if (nearStage || frontFacing(polygons[i])) stage(polygons[i]);
    }
}

KsClump* KsRenderClump(KsClump* clump) {
    if (clump == nullptr || KsCurrentCamera == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseWhileDrawing() || ks::refuseDrawInto(KsCurrentCamera)) return nullptr;
    if (clump->renderSelect != 0 && !ks::summarizeClump(clump)) return nullptr;
    KsUpdateClumpWorldMatrix(clump);
    KsClumpRender(clump);
    return clump;
}

// The rectangle the clump would cover in the camera now. An aligned clump's matrix is put back
// afterwards: the alignment holds only for the one computation.
KsClump* KsGetClumpScreenRect(KsClump* clump, KsCamera* camera, int32_t* x, int32_t* y, int32_t* width,
                              int32_t* height) {
    if (clump == nullptr || camera == nullptr || x == nullptr || y == nullptr || width == nullptr ||
        height == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseWhileDrawing()) return nullptr;   // the alignment save area is the drawing's
    KsRect rect{0, 0, 0, 0};
    if (clump->vertices == nullptr) {
        *x = *y = *width = *height = 0;
        return clump;
    }
    KsUpdateCameraMatrix(camera);
    KsUpdateClumpWorldMatrix(clump);
    KsMatrix m;
    {
        const ks::AlignmentGuard guard{clump};
        KsClumpScreenExtent(clump, &m, camera, &rect, nullptr, nullptr);
    }
    *x = rect.x;
    *y = rect.y;
    *width = rect.width;
    *height = rect.height;
    return clump;
}
