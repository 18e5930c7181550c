// core/overlay.h: overlay internals for the clump drawing, the camera update, and the clump
// and camera life cycles.
#ifndef KESTRINE_CORE_OVERLAY_H
#define KESTRINE_CORE_OVERLAY_H

#include "kestrine.h"

// Places and queues the clump's overlays on the camera after the clump was drawn with the
// screen rectangle rect; null (KS_E_INTERNAL) when one of them is already queued.
KsClump* KsQueueClumpOverlays(KsClump* clump, const KsRect* rect, KsCamera* camera);
// Calls every overlay queued on the camera, most recently queued first, marks each rectangle
// damaged and empties the queue. Null when a callback destroyed the camera.
KsCamera* KsDrawQueuedOverlays(KsCamera* camera);
// The overlay's rectangle for the clump drawn with rect into the camera; null when it cannot
// be placed (no screen position for its anchor, or KS_E_UNEXPECTED_VALUE for a bad type).
KsRect* KsPlaceOverlay(KsClump* clump, const KsRect* rect, KsCamera* camera, const KsOverlay* overlay, KsRect* out);
KsOverlay* KsUnlinkOverlayFromClump(KsOverlay* overlay);   // null when not in its clump's list
KsOverlay* KsUnlinkOverlayFromCamera(KsOverlay* overlay);  // null when not in its camera's queue

namespace ks {

void destroyClumpOverlays(KsClump* clump);                       // every overlay attached
bool cloneClumpOverlays(KsClump* copy, const KsClump* source);   // in order; false when out of memory
void dropCameraOverlays(KsCamera* camera);                       // empties the queue, calling nothing;
                                                                 // the camera is going

}  // namespace ks

#endif
