// core/clump_draw.cpp: drawing one clump into the current camera. From the bounding box it
// finds the clump's screen rectangle and which clipping it needs, projects the vertices when
// the clump's projection cache is stale, marks the damage, chooses the chain of polygon stages
// and sends the polygons down it in the order of the clump's mode. Owns the screen extent
// accumulators that the near-plane stage fills for a box crossing the near plane.
#include "core/clump_draw.h"

#include <cstddef>
#include <initializer_list>

#include "core/axis_align.h"
#include "core/clip.h"
#include "core/device.h"
#include "core/overlay.h"
#include "core/polygon_order.h"
#include "core/projection.h"

namespace {

constexpr KsFixed kFarthestNear = 1000 * KS_FIXED_ONE;   // the nearest depth is at most this
constexpr int32_t kCorners = 8;

KsFixed gMinX = 0, gMinY = 0, gMaxX = 0, gMaxY = 0;

// The box's faces over the corner slots, each wound one way; the other way is sent too.
constexpr int32_t kFaces[6][4] = {{0, 1, 3, 2}, {4, 5, 7, 6}, {0, 1, 5, 4},
                                  {0, 4, 6, 2}, {2, 6, 7, 3}, {1, 3, 7, 5}};

struct FacePolygon {
    alignas(KsPolygon) unsigned char bytes[offsetof(KsPolygon, vertices) + 4 * sizeof(KsVertex*)] = {};
    KsPolygon* get() { return reinterpret_cast<KsPolygon*>(bytes); }
};

void resetAccumulators() {
    gMinX = gMinY = 0x7fffffff;
    gMaxX = gMaxY = -0x7fffffff;
}

void widen(KsFixed x, KsFixed y) {
    if (x < gMinX) gMinX = x;
    if (x > gMaxX) gMaxX = x;
    if (y < gMinY) gMinY = y;
    if (y > gMaxY) gMaxY = y;
}

// The extent of a box that crosses the near plane: its faces, clipped and projected by the
// near-plane stage, whatever faces the camera of each pair of windings.
void collectNearCrossing(KsVertex* corners, KsCamera* camera) {
    resetAccumulators();
    KsCamera* const savedCamera = KsCurrentCamera;
    const KsPolygonStage savedNext = KsGetNearClipNext();
    KsCurrentCamera = camera;
    ks::setNearClipWindow(camera->nearClip, camera->viewportWidth * (KS_FIXED_ONE / 2),
                          camera->viewportHeight * (KS_FIXED_ONE / 2));
    KsSetNearClipNext(KsCollectScreenExtent);
    FacePolygon face;
    KsPolygon* p = face.get();
    p->vertexCount = 4;
    p->parent = p;
    for (const auto& f : kFaces) {
        for (const int32_t order : {0, 1}) {
            p->vertices[0] = &corners[f[0]];
            p->vertices[1] = &corners[f[order == 0 ? 1 : 3]];
            p->vertices[2] = &corners[f[2]];
            p->vertices[3] = &corners[f[order == 0 ? 3 : 1]];
            KsNearClipPolygon(p);
        }
    }
    KsSetNearClipNext(savedNext);
    KsCurrentCamera = savedCamera;
}

int32_t offScreen(KsRect* rect) {
    *rect = KsRect{0, 0, 0, 0};
    return -1;
}

bool frontFacing(KsPolygon* p) {
    return KsDevice.isFrontFacing == nullptr || KsDevice.isFrontFacing(p->vertices) != 0;
}

// The clump's alignment toward the camera is undone however the drawing ends.
struct AlignmentGuard {
    KsClump* clump;
    ~AlignmentGuard() {
        if (clump->axisAlignment != KS_ALIGN_NONE) KsRestoreClumpMatrix(clump);
    }
};

}  // namespace

void KsCollectScreenExtent(KsPolygon* polygon) {
    for (int32_t i = 0; i < polygon->vertexCount; ++i) widen(polygon->vertices[i]->sx, polygon->vertices[i]->sy);
}

int32_t KsClumpScreenExtent(KsClump* clump, KsMatrix* m, KsCamera* camera, KsRect* rect, KsFixed* nearOut,
                            KsFixed* farOut) {
    if (clump->axisAlignment != KS_ALIGN_NONE) {
        KsSaveClumpMatrix(clump);
        KsApplyClumpAxisAlignment(clump, camera);
    }
    KsMultiplyMatrixUnchecked(&clump->world, &camera->viewMatrix, m);
    KsVertex* corners = clump->vertices->vertices;
    KsProjectPoints(corners, kCorners, m, 0, 0, KS_PROJECT_TRANSFORM);
    KsFixed nearZ = kFarthestNear, farZ = 0;
    for (int32_t i = 0; i < kCorners; ++i) {
        if (corners[i].cz > farZ) farZ = corners[i].cz;
        if (corners[i].cz < nearZ) nearZ = corners[i].cz;
    }
    if (nearOut != nullptr) *nearOut = nearZ;
    if (farOut != nullptr) *farOut = farZ;
    if (farZ <= camera->nearClip) return offScreen(rect);

    int32_t flags = 0;
    if (nearZ < camera->nearClip) {
        collectNearCrossing(corners, camera);
        flags = KS_CLIP_NEAR;
        nearZ = camera->nearClip;
    } else {
        resetAccumulators();
        const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
        for (int32_t i = 0; i < kCorners; ++i) {
            KsFixed x, y;
            ks::screenFromCamera(corners[i].sx, corners[i].sy, corners[i].cz, parallel, x, y);
            widen(x, y);
        }
        const KsFixed halfW = camera->viewportWidth * (KS_FIXED_ONE / 2);
        const KsFixed halfH = camera->viewportHeight * (KS_FIXED_ONE / 2);
        gMinX = ks::wrapAdd(gMinX, halfW);
        gMaxX = ks::wrapAdd(gMaxX, halfW);
        gMinY = ks::wrapAdd(gMinY, halfH);
        gMaxY = ks::wrapAdd(gMaxY, halfH);
    }

    KsRect r;
    r.x = gMinX >> 16;
    r.width = (gMaxX >> 16) + 1 - r.x;
    r.y = gMinY >> 16;
    r.height = (gMaxY >> 16) + 1 - r.y;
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
    KsUpdateCameraMatrix(camera);
    KsMatrix m;
    KsRect rect;
    KsFixed nearZ = 0, farZ = 0;
    const AlignmentGuard guard{clump};
    const int32_t flags = KsClumpScreenExtent(clump, &m, camera, &rect, &nearZ, &farZ);
    clump->clipFlags = flags;
    if (flags == -1 || rect.width <= 0 || rect.height <= 0) return 0;

    const bool depthDraw = KsGetDepthDrawFlag() != 0;
    const KsFixed halfW = camera->viewportWidth * (KS_FIXED_ONE / 2);
    const KsFixed halfH = camera->viewportHeight * (KS_FIXED_ONE / 2);
    ks::refreshClumpProjection(clump, camera, m, flags, nearZ, farZ);

    KsDamageCameraRect(camera, rect.x, rect.y, rect.width, rect.height);

    if (clump->renderSelect != 0) KsSummarizeClumpMaterials(clump);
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

    KsPolygonStage first = drawer;
    if ((flags & 0xf) != 0) {
        KsSetPolygonDrawer(drawer, flags, camera->viewportWidth, camera->viewportHeight);
        first = KsClipPolygon2D;
    }
    if ((flags & KS_CLIP_NEAR) != 0) {
        ks::setNearClipWindow(camera->nearClip, halfW, halfH);
        KsSetNearClipNext(first);
        first = KsNearClipPolygon;
    }
    KsDrawClumpPolygons(first, clump, &rect);

    if (clump->overlays != nullptr) KsQueueClumpOverlays(clump, &rect, camera);
    return -1;
}

namespace ks {

bool refreshClumpProjection(KsClump* clump, KsCamera* camera, const KsMatrix& m, int32_t flags, KsFixed nearZ,
                            KsFixed farZ) {
    if (clump->projCamera == camera && clump->projCameraStamp == camera->changeStamp &&
        clump->projDepthScale == depthScale() && clump->projDepthOffset == depthOffset()) {
        return false;
    }
    const int32_t mode = (flags & KS_CLIP_NEAR) != 0                  ? KS_PROJECT_TRANSFORM
                         : camera->projection == KS_PROJECTION_PARALLEL ? KS_PROJECT_PARALLEL
                                                                        : KS_PROJECT_PERSPECTIVE;
    if (KsGetDepthDrawFlag() == 0) KsSetDepthRange(nearZ, farZ);
    KsVertexArray* array = clump->vertices;
    KsProjectPoints(array->vertices + kCorners, array->count - kCorners, &m, camera->viewportWidth * (KS_FIXED_ONE / 2),
                    camera->viewportHeight * (KS_FIXED_ONE / 2), mode);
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
    KsRect rect{0, 0, 0, 0};
    if (clump->vertices == nullptr) {
        *x = *y = *width = *height = 0;
        return clump;
    }
    KsUpdateCameraMatrix(camera);
    KsUpdateClumpWorldMatrix(clump);
    KsMatrix m;
    {
        const AlignmentGuard guard{clump};
        KsClumpScreenExtent(clump, &m, camera, &rect, nullptr, nullptr);
    }
    *x = rect.x;
    *y = rect.y;
    *width = rect.width;
    *height = rect.height;
    return clump;
}
