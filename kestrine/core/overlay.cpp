// core/overlay.cpp: overlays, screen rectangles attached to a clump that the application
// draws itself. Each drawing of the clump places its overlays at their anchors and queues the
// ones that meet the viewport on the camera; the end of the camera's update calls them and
// marks their rectangles damaged. An overlay is on at most one clump's list (newest first) and
// at most one camera's queue (most recently queued first) at a time; both links are undone
// before the overlay is released, its clump destroyed or its camera destroyed.
//
// Positions add caller offsets and sizes to screen coordinates, so they are computed in 64
// bits and saturated into the 32-bit rectangle.
#include "core/overlay.h"

#include <span>

#include "core/device.h"
#include "core/fixed.h"
#include "core/iteration.h"
#include "core/memory.h"
#include "core/projection.h"

namespace {

constexpr uint8_t kVertical = KS_OVERLAY_TOP | KS_OVERLAY_BOTTOM;
constexpr uint8_t kHorizontal = KS_OVERLAY_LEFT | KS_OVERLAY_RIGHT;

// The overlay whose callback is running, and whether that callback destroyed it.
const KsOverlay* gDrawing = nullptr;
bool gDrawingDestroyed = false;

// The cameras whose queues are being drawn, innermost first. A callback may render clumps
// into its camera (its own clump too); their overlays are not queued again in this update, or
// the queue being drawn would refill itself with the overlay whose callback is running, for
// ever. A callback may also destroy a camera whose queue is being drawn: the walk of that
// queue then stops.
struct QueueWalk {
    const KsCamera* camera;
    bool destroyed;
    QueueWalk* outer;
};
QueueWalk* gQueueWalks = nullptr;

template <class T>
T* refuseNull() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

bool validType(int32_t type) { return type >= KS_OVERLAY_CLUMP_ORIGIN && type <= KS_OVERLAY_VIEWPORT; }

bool validAlignment(uint8_t a) { return (a & kVertical) != kVertical && (a & kHorizontal) != kHorizontal; }

bool usesAnchorFlags(int32_t type) { return type == KS_OVERLAY_CLUMP_RECT || type == KS_OVERLAY_VIEWPORT; }

// Type 2 starts at vertex 1; the other types start with no anchor flags.
int32_t defaultAnchor(int32_t type) { return type == KS_OVERLAY_CLUMP_VERTEX ? 1 : 0; }

// The point of rectangle (x, y, w, h) the flags choose: an edge, or the middle.
int64_t anchorAlong(int64_t start, int64_t length, uint8_t flags, uint8_t low, uint8_t high) {
    if ((flags & low) != 0) return start;
    if ((flags & high) != 0) return start + length;
    return start + (length >> 1);
}

// Where a clump's origin shows on the camera's screen, in 16.16 viewport pixels. Under a
// parallel camera there is no perspective divide; an origin not in front of the near plane
// has no screen position.
bool projectOrigin(const KsClump* clump, const KsCamera* camera, KsFixed& sx, KsFixed& sy) {
    KsVertex origin{};
    const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
    ks::projectPoints(&origin, 1, ks::clumpToCamera(clump->world, *camera), camera->viewportWidth * (KS_FIXED_ONE / 2),
                      camera->viewportHeight * (KS_FIXED_ONE / 2),
                      parallel ? KS_PROJECT_PARALLEL : KS_PROJECT_PERSPECTIVE, parallel);
    if (origin.cz < camera->nearClip) return false;
    sx = origin.sx;
    sy = origin.sy;
    return true;
}

void pushOnClump(KsClump* clump, KsOverlay* o) {
    o->ownerClump = clump;
    o->nextInClump = clump->overlays;
    clump->overlays = o;
}

KsOverlay* createOverlay(int32_t type, uint8_t alignment, int32_t offsetX, int32_t offsetY, int32_t width,
                         int32_t height, KsOverlayCallback callback) {
    auto* o = ks::allocateRecord<KsOverlay>();
    if (o == nullptr) return nullptr;
    o->callback = callback;
    o->offsetX = offsetX;
    o->offsetY = offsetY;
    o->width = width;
    o->height = height;
    o->anchorType = type;
    o->alignment = alignment;
    o->anchorParam = defaultAnchor(type);
    return o;
}

// A copy of everything the application set, attached to nothing and queued nowhere.
KsOverlay* copyOverlay(const KsOverlay* source) {
    KsOverlay* o = createOverlay(source->anchorType, source->alignment, source->offsetX, source->offsetY,
                                 source->width, source->height, source->callback);
    if (o == nullptr) return nullptr;
    o->anchorParam = source->anchorParam;
    o->userData = source->userData;
    return o;
}

template <class Visit>
KsClump* forAllOverlays(KsClump* clump, bool haveFn, const Visit& visit) {
    if (clump == nullptr || !haveFn) return refuseNull<KsClump>();
    const int32_t count = KsCountClumpOverlays(clump);
    if (count == 0) return clump;
    auto* items = static_cast<KsOverlay**>(ks::allocate(sizeof(KsOverlay*) * static_cast<size_t>(count)));
    if (items == nullptr) return nullptr;
    int32_t i = 0;
    for (KsOverlay* o = clump->overlays; o != nullptr; o = o->nextInClump) items[i++] = o;
    const bool ok = ks::runSnapshot(std::span<KsOverlay*>(items, static_cast<size_t>(count)), visit);
    ks::release(items);
    return ok ? clump : nullptr;
}

KsClump* forAllWithData(KsClump* clump, KsOverlayFunctionWithData fn, intptr_t data) {
    return forAllOverlays(clump, fn != nullptr, [&](KsOverlay* o) { fn(o, data); });
}

}  // namespace

//------------------------------------------------------------------------------------------
// Creation and destruction
//------------------------------------------------------------------------------------------

// The callback is required here as in its setter: a queued overlay is always called.
KsOverlay* KsCreateOverlay(int32_t anchorType, uint8_t alignment, int32_t offsetX, int32_t offsetY, int32_t width,
                           int32_t height, KsOverlayCallback callback) {
    if (!validType(anchorType)) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, anchorType);
        return nullptr;
    }
    if (!validAlignment(alignment)) {
        KsSetError(KS_E_BAD_OVERLAY_FLAGS, alignment);
        return nullptr;
    }
    if (callback == nullptr) return refuseNull<KsOverlay>();
    return createOverlay(anchorType, alignment, offsetX, offsetY, width, height, callback);
}

int32_t KsDestroyOverlay(KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (overlay->ownerClump != nullptr) KsUnlinkOverlayFromClump(overlay);
    if (overlay->queuedCamera != nullptr) KsUnlinkOverlayFromCamera(overlay);
    if (overlay == gDrawing) gDrawingDestroyed = true;
    ks::forgetItem(overlay);
    ks::release(overlay);
    return -1;
}

KsOverlay* KsCloneOverlay(const KsOverlay* overlay) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    KsOverlay* o = copyOverlay(overlay);
    if (o != nullptr && overlay->ownerClump != nullptr) pushOnClump(overlay->ownerClump, o);
    return o;
}

//------------------------------------------------------------------------------------------
// Settings
//------------------------------------------------------------------------------------------

KsOverlay* KsGetOverlayOffset(KsOverlay* overlay, int32_t* x, int32_t* y) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (x != nullptr) *x = overlay->offsetX;
    if (y != nullptr) *y = overlay->offsetY;
    return overlay;
}

KsOverlay* KsSetOverlayOffset(KsOverlay* overlay, int32_t x, int32_t y) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    overlay->offsetX = x;
    overlay->offsetY = y;
    return overlay;
}

KsOverlay* KsGetOverlaySize(KsOverlay* overlay, int32_t* width, int32_t* height) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (width != nullptr) *width = overlay->width;
    if (height != nullptr) *height = overlay->height;
    return overlay;
}

KsOverlay* KsSetOverlaySize(KsOverlay* overlay, int32_t width, int32_t height) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    overlay->width = width;
    overlay->height = height;
    return overlay;
}

KsOverlayCallback KsGetOverlayCallback(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    return overlay->callback;
}

KsOverlay* KsSetOverlayCallback(KsOverlay* overlay, KsOverlayCallback callback) {
    if (overlay == nullptr || callback == nullptr) return refuseNull<KsOverlay>();
    overlay->callback = callback;
    return overlay;
}

intptr_t KsGetOverlayUserData(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return overlay->userData;
}

KsOverlay* KsSetOverlayUserData(KsOverlay* overlay, intptr_t data) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    overlay->userData = data;
    return overlay;
}

int32_t KsGetOverlayType(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return overlay->anchorType;
}

KsOverlay* KsSetOverlayType(KsOverlay* overlay, int32_t type) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (!validType(type)) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, type);
        return nullptr;
    }
    overlay->anchorType = type;
    overlay->anchorParam = defaultAnchor(type);
    return overlay;
}

uint8_t KsGetOverlayAlignment(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return overlay->alignment;
}

KsOverlay* KsSetOverlayAlignment(KsOverlay* overlay, uint8_t alignment) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (!validAlignment(alignment)) {
        KsSetError(KS_E_BAD_OVERLAY_FLAGS, alignment);
        return nullptr;
    }
    overlay->alignment = alignment;
    return overlay;
}

int32_t KsGetOverlayVertex(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (overlay->anchorType != KS_OVERLAY_CLUMP_VERTEX) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, overlay->anchorType);
        return 0;
    }
    return overlay->anchorParam;
}

KsOverlay* KsSetOverlayVertex(KsOverlay* overlay, int32_t index) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (overlay->anchorType != KS_OVERLAY_CLUMP_VERTEX) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, overlay->anchorType);
        return nullptr;
    }
    overlay->anchorParam = index;
    return overlay;
}

uint8_t KsGetOverlayAnchor(const KsOverlay* overlay) {
    if (overlay == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (!usesAnchorFlags(overlay->anchorType)) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, overlay->anchorType);
        return 0;
    }
    return static_cast<uint8_t>(overlay->anchorParam);
}

KsOverlay* KsSetOverlayAnchor(KsOverlay* overlay, uint8_t flags) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (!usesAnchorFlags(overlay->anchorType)) {
        KsSetError(KS_E_BAD_OVERLAY_TYPE, overlay->anchorType);
        return nullptr;
    }
    overlay->anchorParam = flags;
    return overlay;
}

//------------------------------------------------------------------------------------------
// Clumps
//------------------------------------------------------------------------------------------

KsClump* KsGetOverlayClump(const KsOverlay* overlay) {
    if (overlay == nullptr) return refuseNull<KsClump>();
    return overlay->ownerClump;
}

KsClump* KsAddOverlayToClump(KsClump* clump, KsOverlay* overlay) {
    if (clump == nullptr || overlay == nullptr) return refuseNull<KsClump>();
    if (overlay->ownerClump == clump) return clump;
    if (overlay->ownerClump != nullptr) KsUnlinkOverlayFromClump(overlay);
    pushOnClump(clump, overlay);
    return clump;
}

KsOverlay* KsRemoveOverlayFromClump(KsOverlay* overlay) {
    if (overlay == nullptr) return refuseNull<KsOverlay>();
    if (overlay->ownerClump != nullptr) KsUnlinkOverlayFromClump(overlay);
    return overlay;
}

int32_t KsCountClumpOverlays(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    int32_t n = 0;
    for (const KsOverlay* o = clump->overlays; o != nullptr; o = o->nextInClump) ++n;
    return n;
}

KsClump* KsForAllClumpOverlays(KsClump* clump, KsOverlayFunction fn) {
    return forAllOverlays(clump, fn != nullptr, [&](KsOverlay* o) { fn(o); });
}
KsClump* KsForAllClumpOverlaysWithArg(KsClump* c, KsOverlayFunctionWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpOverlaysWithArg2(KsClump* c, KsOverlayFunctionWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpOverlaysWithValue(KsClump* c, KsOverlayFunctionWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpOverlaysWithData(KsClump* c, KsOverlayFunctionWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}

//------------------------------------------------------------------------------------------
// Placement, queueing and drawing
//------------------------------------------------------------------------------------------

// The origin anchor puts the overlay's top-left corner at the projected origin; the other
// anchors choose a point of a rectangle by the anchor flags and then the overlay's corner at
// that point by its alignment. The offsets are added last.
KsRect* KsPlaceOverlay(KsClump* clump, const KsRect* rect, KsCamera* camera, const KsOverlay* o, KsRect* out) {
    int64_t x, y;
    switch (o->anchorType) {
        case KS_OVERLAY_CLUMP_ORIGIN: {
            KsFixed sx, sy;
            if (!projectOrigin(clump, camera, sx, sy)) return nullptr;
            out->x = ks::saturate(int64_t{sx >> 16} + o->offsetX);
            out->y = ks::saturate(int64_t{sy >> 16} + o->offsetY);
            out->width = o->width;
            out->height = o->height;
            return out;
        }
        case KS_OVERLAY_CLUMP_VERTEX: {
            int32_t ax, ay;
            if (KsGetVertexScreenPosition(clump, o->anchorParam, &ax, &ay) == 0) return nullptr;
            x = ax;
            y = ay;
            break;
        }
        case KS_OVERLAY_CLUMP_RECT:
        case KS_OVERLAY_VIEWPORT: {
            const KsRect r = o->anchorType == KS_OVERLAY_CLUMP_RECT
                                 ? *rect
                                 : KsRect{0, 0, camera->viewportWidth, camera->viewportHeight};
            const auto flags = static_cast<uint8_t>(o->anchorParam);
            x = anchorAlong(r.x, r.width, flags, KS_OVERLAY_LEFT, KS_OVERLAY_RIGHT);
            y = anchorAlong(r.y, r.height, flags, KS_OVERLAY_TOP, KS_OVERLAY_BOTTOM);
            break;
        }
        default:
            KsSetError(KS_E_UNEXPECTED_VALUE, o->anchorType);
            return nullptr;
    }
    x = (o->alignment & KS_OVERLAY_LEFT) != 0    ? x
        : (o->alignment & KS_OVERLAY_RIGHT) != 0 ? x - o->width
                                                 : x - (o->width >> 1);
    y = (o->alignment & KS_OVERLAY_TOP) != 0      ? y
        : (o->alignment & KS_OVERLAY_BOTTOM) != 0 ? y - o->height
                                                  : y - (o->height >> 1);
    out->x = ks::saturate(x + o->offsetX);
    out->y = ks::saturate(y + o->offsetY);
    out->width = o->width;
    out->height = o->height;
    return out;
}

KsClump* KsQueueClumpOverlays(KsClump* clump, const KsRect* rect, KsCamera* camera) {
    if (gQueueWalks != nullptr && camera == gQueueWalks->camera) return clump;
    for (KsOverlay* o = clump->overlays; o != nullptr; o = o->nextInClump) {
        if (o->queuedCamera != nullptr) {   // queued once already in this update
            KsSetError(KS_E_INTERNAL);
            return nullptr;
        }
        if (KsPlaceOverlay(clump, rect, camera, o, &o->screenRect) == nullptr) continue;
        const KsRect& r = o->screenRect;
        if (r.x < camera->viewportWidth && int64_t{r.x} + r.width > 0 && r.y < camera->viewportHeight &&
            int64_t{r.y} + r.height > 0) {
            o->queuedCamera = camera;
            o->nextInQueue = camera->overlayQueue;
            camera->overlayQueue = o;
        }
    }
    return clump;
}

// Each overlay leaves the queue before its callback runs, so the callback may destroy it,
// another queued overlay, or its clump. The rectangle damaged is the one the callback was
// given, as the callback left it, or as it was when the callback destroyed the overlay. A
// callback that destroys the camera ends the walk (the camera's queue went with it): the
// result is then null.
KsCamera* KsDrawQueuedOverlays(KsCamera* camera) {
    QueueWalk walk{camera, false, gQueueWalks};
    gQueueWalks = &walk;
    while (KsOverlay* o = camera->overlayQueue) {
        camera->overlayQueue = o->nextInQueue;
        o->queuedCamera = nullptr;
        o->nextInQueue = nullptr;
        KsRect rect = o->screenRect;
        gDrawing = o;
        gDrawingDestroyed = false;
        o->callback(o, camera->raster, &o->screenRect, o->userData);
        if (!gDrawingDestroyed) rect = o->screenRect;
        gDrawing = nullptr;
        if (walk.destroyed) break;
        KsDamageCameraRect(camera, rect.x, rect.y, rect.width, rect.height);
    }
    gQueueWalks = walk.outer;
    return walk.destroyed ? nullptr : camera;
}

KsOverlay* KsUnlinkOverlayFromClump(KsOverlay* overlay) {
    KsClump* clump = overlay->ownerClump;
    if (clump == nullptr) return nullptr;
    for (KsOverlay** link = &clump->overlays; *link != nullptr; link = &(*link)->nextInClump) {
        if (*link == overlay) {
            *link = overlay->nextInClump;
            overlay->nextInClump = nullptr;
            overlay->ownerClump = nullptr;
            return overlay;
        }
    }
    return nullptr;
}

KsOverlay* KsUnlinkOverlayFromCamera(KsOverlay* overlay) {
    KsCamera* camera = overlay->queuedCamera;
    if (camera == nullptr) return nullptr;
    for (KsOverlay** link = &camera->overlayQueue; *link != nullptr; link = &(*link)->nextInQueue) {
        if (*link == overlay) {
            *link = overlay->nextInQueue;
            overlay->nextInQueue = nullptr;
            overlay->queuedCamera = nullptr;
            return overlay;
        }
    }
    return nullptr;
}

namespace ks {

void destroyClumpOverlays(KsClump* clump) {
    while (clump->overlays != nullptr) KsDestroyOverlay(clump->overlays);
}

// The clones keep the source's order, after whatever the copy already holds.
bool cloneClumpOverlays(KsClump* copy, const KsClump* source) {
    KsOverlay** tail = &copy->overlays;
    while (*tail != nullptr) tail = &(*tail)->nextInClump;
    for (const KsOverlay* o = source->overlays; o != nullptr; o = o->nextInClump) {
        KsOverlay* clone = copyOverlay(o);
        if (clone == nullptr) return false;
        clone->ownerClump = copy;
        *tail = clone;
        tail = &clone->nextInClump;
    }
    return true;
}

void dropCameraOverlays(KsCamera* camera) {
    for (QueueWalk* w = gQueueWalks; w != nullptr; w = w->outer)
        if (w->camera == camera) w->destroyed = true;
    while (KsOverlay* o = camera->overlayQueue) {
        camera->overlayQueue = o->nextInQueue;
        o->queuedCamera = nullptr;
        o->nextInQueue = nullptr;
    }
}

}  // namespace ks
