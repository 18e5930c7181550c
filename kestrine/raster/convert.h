// raster/convert.h: image-to-raster conversion, the device table's image entries.
#ifndef KESTRINE_RASTER_CONVERT_H
#define KESTRINE_RASTER_CONVERT_H

#include "kestrine.h"

KsImage* KsRasterConvertImage(KsImage* image, int32_t flags);    // a new raster, or null
KsImage* KsRasterRejectRasterToImage(KsImage* raster, int32_t flag, KsImage* out);  // null
void KsRasterBuildColorCube(int32_t rampLength);                  // at open, depth 8

#endif
