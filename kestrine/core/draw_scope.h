// core/draw_scope.h: what may be called when. Every refusal of a call made at the wrong
// moment is decided here, so the rule reads in one place.
//
// Three moments matter:
// - A drawing (a render, a clump draw or a pick) runs: the device's routines may call the
//   application back (the MetaDevice hands it every triangle), and the drawing holds pointers
//   into the scene, the clump, the camera and the library's one set of drawing state (the
//   current camera, the clipping stages, the alignment save area, the device and its raster
//   state). A call that would change what it draws, or start another drawing, is refused with
//   KS_E_INTERNAL before it changes anything, and the drawing goes on as if the call had not
//   been made. Drawings nest.
// - A camera update is open (from KsBeginCameraUpdate to KsEndCameraUpdate): the device's
//   raster state was set up for the camera, and what frees or shrinks it is refused until the
//   update ends.
// - Between frames: a render checks once, before it draws, that a device is open and that the
//   device's raster state describes the camera drawn into (it may have been closed, shrunk or
//   set up for another camera since the update began).
#ifndef KESTRINE_CORE_DRAW_SCOPE_H
#define KESTRINE_CORE_DRAW_SCOPE_H

#include "kestrine.h"

namespace ks {

// What is being drawn while a render or a pick runs: a scene (its draw list), a clump (its
// polygon lists) and the camera drawn into.
class DrawingScope {
public:
    DrawingScope(const KsScene* scene, const KsClump* clump, const KsCamera* camera);
    ~DrawingScope();
    DrawingScope(const DrawingScope&) = delete;
    DrawingScope& operator=(const DrawingScope&) = delete;

    const KsScene* const scene;
    const KsClump* const clump;
    const KsCamera* const camera;
    const DrawingScope* const outer;
};

// Each raises KS_E_INTERNAL and returns true when the call is refused.
// refuseClumpEdit: the clump's geometry, hints, order, hierarchy or scene would change, and it
// is being drawn, holds one being drawn, or is in a scene being rendered or picked.
// refuseSceneEdit: a clump would join or leave the scene, or the scene would be destroyed, and
// it is being rendered or picked or holds a clump being drawn.
// refuseNewClump: new clumps join the default scene, which is being drawn.
// refuseCameraDestroy: the camera is being drawn into.
// refuseWhileDrawing: anything is being drawn or picked (another drawing, pick, projection or
// camera update, the device, textures, the library's close).
// refuseWhileUpdating: a drawing runs or a camera update is open (what frees or shrinks the
// raster state the update set up, or replaces the device).
bool refuseClumpEdit(const KsClump* clump);
bool refuseSceneEdit(const KsScene* scene);
bool refuseNewClump();
bool refuseCameraDestroy(const KsCamera* camera);
bool refuseWhileDrawing();
bool refuseWhileUpdating();
bool refuseDeviceChange();
// refuseDeviceChange: another device would be installed while a drawing runs (it calls
// through the table) or while cameras are listed (each holds what the installed device made
// for it, its raster, row table or buffer handle, which only that device can release).
// refuseRetarget: the device's raster state would be set up for this camera while a drawing
// into another one runs.
bool refuseRetarget(const KsCamera* camera);

// Whether a render or pick of the scene is walking its draw list (the pending array): no
// code raised. Its nodes then stay where they are until the pass is over.
bool sceneBeingDrawn(const KsScene* scene);

// The raster state a device draws through (the raster driver's row table, viewport and
// z-buffer) is set up for one camera at a time. A device that draws through one says so as it
// opens (keepsDrawTarget), and reports the camera at every begin-update and null whenever the
// state stops describing it (closed, its z-buffer shrunk below the viewport, or not usable).
// A device without such a state (one that draws nothing, or hands triangles to the
// application) reports nothing, and every camera can be drawn into. The installer forgets both.
void keepsDrawTarget(bool keeps);
void setDrawTarget(const KsCamera* camera);
const KsCamera* drawTarget();
void forgetDrawTarget(const KsCamera* camera);   // the camera goes: the state no longer describes it

// A render's one check before it draws into the camera: KS_E_NO_DEVICE when no device is open,
// KS_E_INTERNAL when the device's raster state does not describe the camera. True when refused.
bool refuseDrawInto(const KsCamera* camera);

}  // namespace ks

#endif
