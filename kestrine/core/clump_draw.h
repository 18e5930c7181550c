// core/clump_draw.h: the clump drawing's internals, for picking, the scene drawing and tests.
#ifndef KESTRINE_CORE_CLUMP_DRAW_H
#define KESTRINE_CORE_CLUMP_DRAW_H

#include "kestrine.h"

#define KS_CLIP_NEAR 0x30               // clip flags: the bounding box crosses the near plane
// Clip flags: the box lies in front of the near plane, but its corners project past the screen
// limit (14000 pixels from the centre). Half of KS_CLIP_NEAR, so that everything that reads the
// near bits treats the clump as one that crosses the plane: its vertices are transformed only
// and projected by the near-plane stage, which keeps points that far out exact instead of
// pulling them back toward the centre (and off their polygons' edges).
#define KS_CLIP_BEYOND_LIMIT 0x20

// Clip flags, the rectangle in viewport pixels (zero when off screen) and the nearest and
// farthest camera depth of the clump's box; -1 when off screen or empty on screen. An aligned
// clump is left aligned: the caller restores its matrix.
int32_t KsClumpScreenExtent(KsClump* clump, KsMatrix* m, KsCamera* camera, KsRect* rect,
                            KsFixed* nearOut, KsFixed* farOut);
int32_t KsClumpRender(KsClump* clump);               // -1 drawn; 0 hidden, off screen or empty
void KsDrawClumpPolygons(KsPolygonStage first, KsClump* clump, const KsRect* rect);
void KsDrawPolygonList(KsPolygonStage stage, KsPolygon* const* polygons, int32_t count);

namespace ks {

// Projects the clump's user vertices for the camera (its world matrix times the camera's view
// matrix, with the translation in 64 bits), unless its projection cache already holds them
// for this camera, change stamp and depth range. The mode follows the clip flags and the
// projection; outside a depth-draw group the depth range is first fitted to (nearZ, farZ).
// True when it projected.
bool refreshClumpProjection(KsClump* clump, KsCamera* camera, int32_t flags, KsFixed nearZ, KsFixed farZ);

// What is being drawn while a render or a pick runs: a scene (its draw list), a clump (its
// polygon lists) and the camera drawn into. The device's routines may call back into the
// library (the MetaDevice hands every triangle to the application), and the drawing holds
// pointers into all of these and into the library's one set of drawing state (the current
// camera, the clipping stages and their buffers, the alignment save area, the device). So
// while a scope is open, one rule holds: a call that would change what it draws, or start
// another drawing, is refused with KS_E_INTERNAL before it changes anything, and the drawing
// goes on as if the call had not been made. Scopes nest.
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
bool refuseClumpEdit(const KsClump* clump);
bool refuseSceneEdit(const KsScene* scene);
bool refuseNewClump();
bool refuseCameraDestroy(const KsCamera* camera);
bool refuseWhileDrawing();

// Whether a render or pick of the scene is walking its draw list (the pending array): no
// code raised. Its nodes then stay where they are until the pass is over.
bool sceneBeingDrawn(const KsScene* scene);

}  // namespace ks

#endif
