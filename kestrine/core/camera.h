// core/camera.h: camera internals for the modules that must know what the listed cameras use.
#ifndef KESTRINE_CORE_CAMERA_H
#define KESTRINE_CORE_CAMERA_H

#include "kestrine.h"

namespace ks {

// Whether a listed camera draws into the image (the raster given to it, or the device image
// it was made with) or shows it as its backdrop.
bool cameraUsesImage(const KsImage* image);

}  // namespace ks

#endif
