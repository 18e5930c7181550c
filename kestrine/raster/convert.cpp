// raster/convert.cpp: image-to-raster conversion. Converting a device raster back to an image
// is not offered. Until the conversion is built, images are refused (null) and no colour cube
// is made.
#include "raster/convert.h"

KsImage* KsRasterConvertImage(KsImage*, int32_t) { return nullptr; }

KsImage* KsRasterRejectRasterToImage(KsImage*, int32_t, KsImage*) { return nullptr; }

void KsRasterBuildColorCube(int32_t) {}
