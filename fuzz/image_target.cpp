// fuzz/image_target.cpp: the BMP and Sun raster decoders through image loading by name. The
// first byte chooses the read flags (dithering, texture size, indexed or device raster,
// gamma); the rest is the file, read once named as a BMP and once as a Sun raster, and once
// as a texture raster.
#include "fuzz_support.h"

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ks_fuzz::openLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    if (size < 1) return 0;
    const int32_t flags = data[0] & 0x1F;
    const int32_t mode = (data[0] >> 5) & 1;
    for (const char* name : {"input.bmp", "input.ras"}) {
        ks_fuzz::writeInput(name, data + 1, size - 1);
        if (KsImage* image = KsReadImageFile(name, flags, mode)) KsDestroyImage(image);
        KsGetAndClearError();
    }
    if (KsImage* texture = KsReadTextureRaster("input.ras")) KsDestroyImage(texture);
    KsGetAndClearError();
    return 0;
}
