// core/draw_scope.cpp: what may be called when (see draw_scope.h). Owns the chain of drawings
// under way and the camera the device's raster state is set up for.
#include "core/draw_scope.h"

#include "core/camera.h"
#include "core/device.h"

namespace {

const ks::DrawingScope* gDrawing = nullptr;   // the innermost drawing under way, or null

bool gKeepsTarget = false;                    // the device draws through a raster state
const KsCamera* gTarget = nullptr;            // the camera that state describes, or null

const KsScene* sceneOf(const KsClump* clump) {
    return clump->sceneNode != nullptr ? clump->sceneNode->scene : nullptr;
}

// Whether `c` is `holder` or one of its ancestors: destroying holder destroys c.
bool within(const KsClump* c, const KsClump* holder) {
    for (; c != nullptr; c = c->parent)
        if (c == holder) return true;
    return false;
}

bool refuse(int32_t code = KS_E_INTERNAL) {
    KsSetError(code);
    return true;
}

}  // namespace

namespace ks {

DrawingScope::DrawingScope(const KsScene* scene, const KsClump* clump, const KsCamera* camera)
    : scene(scene), clump(clump), camera(camera), outer(gDrawing) {
    gDrawing = this;
}

DrawingScope::~DrawingScope() { gDrawing = outer; }

bool refuseClumpEdit(const KsClump* clump) {
    for (const DrawingScope* d = gDrawing; d != nullptr; d = d->outer) {
        if ((d->clump != nullptr && within(d->clump, clump)) || (d->scene != nullptr && sceneOf(clump) == d->scene)) {
            return refuse();
        }
    }
    return false;
}

bool refuseSceneEdit(const KsScene* scene) {
    if (scene == nullptr) return false;
    for (const DrawingScope* d = gDrawing; d != nullptr; d = d->outer) {
        if (d->scene == scene || (d->clump != nullptr && sceneOf(d->clump) == scene)) return refuse();
    }
    return false;
}

bool refuseNewClump() { return refuseSceneEdit(KsGetDefaultScene()); }

bool refuseCameraDestroy(const KsCamera* camera) {
    for (const DrawingScope* d = gDrawing; d != nullptr; d = d->outer) {
        if (d->camera == camera) return refuse();
    }
    return false;
}

bool refuseWhileDrawing() { return gDrawing != nullptr && refuse(); }

// Outside a drawing the current camera is set exactly while an update is open.
bool refuseWhileUpdating() { return (gDrawing != nullptr || KsCurrentCamera != nullptr) && refuse(); }

bool refuseDeviceChange() { return (gDrawing != nullptr || camerasListed()) && refuse(); }

bool refuseRetarget(const KsCamera* camera) {
    for (const DrawingScope* d = gDrawing; d != nullptr; d = d->outer) {
        if (d->camera != camera) return refuse();
    }
    return false;
}

bool sceneBeingDrawn(const KsScene* scene) {
    if (scene == nullptr) return false;
    for (const DrawingScope* d = gDrawing; d != nullptr; d = d->outer) {
        if (d->scene == scene) return true;
    }
    return false;
}

void keepsDrawTarget(bool keeps) {
    gKeepsTarget = keeps;
    gTarget = nullptr;
}

void setDrawTarget(const KsCamera* camera) { gTarget = camera; }
const KsCamera* drawTarget() { return gTarget; }

void forgetDrawTarget(const KsCamera* camera) {
    if (gTarget == camera) gTarget = nullptr;
}

bool refuseDrawInto(const KsCamera* camera) {
    if (!deviceOpen()) return refuse(KS_E_NO_DEVICE);
    return gKeepsTarget && gTarget != camera && refuse();
}

}  // namespace ks
