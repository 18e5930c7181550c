// core/image.h: what the library's own modules ask of an image handed to them.
#ifndef KESTRINE_CORE_IMAGE_H
#define KESTRINE_CORE_IMAGE_H

#include "kestrine.h"

namespace ks {

// Every call that takes an image asks this first. True, with KS_E_NO_IMAGE, when the pointer
// is not an image but a device's handle (on the MetaDevice a camera's raster is the
// application's own buffer, which `KsGetCameraRaster` gives back typed as an image): nothing
// of it is read or written. A null pointer passes; each call decides what null means.
bool refuseHandle(const KsImage* image);

}  // namespace ks

#endif
