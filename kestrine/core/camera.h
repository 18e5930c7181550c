// core/camera.h: camera internals for the modules that must know what the listed cameras use.
#ifndef KESTRINE_CORE_CAMERA_H
#define KESTRINE_CORE_CAMERA_H

#include "kestrine.h"

namespace ks {

// Whether a listed camera draws into the image (the raster given to it, or the device image
// it was made with) or shows it as its backdrop.
bool cameraUsesImage(const KsImage* image);

// Whether any camera is listed (made and not yet destroyed).
bool camerasListed();

// Whether the image is a listed camera's raster field holding the device's own handle (see
// deviceRastersAreHandles): not an image, and never read as one.
bool isRasterHandle(const KsImage* image);

}  // namespace ks

#endif
