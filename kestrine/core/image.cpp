// core/image.cpp: the KsImage record: creation with the library's row layout (rows padded to
// four bytes), duplication, destruction with the texture-ownership guard, and accessors.
#include <cstring>

#include "core/image.h"

#include "core/camera.h"
#include "core/device.h"
#include "core/memory.h"

namespace {

// Row and block sizes in 64 bits. Sizes come from image-file headers, so anything negative or
// too large for the int32 fields is refused: -1.
int64_t strideOf(int32_t width, int32_t depth) {
    if (width < 0 || depth < 0) return -1;
    const int64_t stride = ((int64_t{width} * depth + 7) / 8 + 3) & ~int64_t{3};
    return stride > INT32_MAX ? -1 : stride;
}

constexpr int64_t kMaxImageBytes = INT32_MAX;

}  // namespace

KsImage* KsCreateImage(int32_t width, int32_t height, int32_t depth) {
    const int64_t stride = strideOf(width, depth);
    if (stride < 0 || height < 0 || stride * height > kMaxImageBytes) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return nullptr;
    }
    auto* image = ks::allocateRecord<KsImage>();
    if (image == nullptr) return nullptr;
    if (stride != 0) {
        image->pixels = static_cast<uint8_t*>(ks::allocate(static_cast<size_t>(stride * height)));
        if (image->pixels == nullptr) {
            ks::release(image);
            return nullptr;
        }
    }
    image->width = width;
    image->height = height;
    image->depth = depth;
    image->stride = static_cast<int32_t>(stride);
    return image;
}

KsImage* KsCreateDeviceImage(int32_t width, int32_t height) {
    return KsCreateImage(width, height, KsDevice.depth);
}

KsImage* KsDuplicateImage(const KsImage* src) {
    if (src == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseHandle(src)) return nullptr;
    auto* image = ks::allocateRecord<KsImage>();
    if (image == nullptr || src->stride == 0) return image;
    const size_t bytes = static_cast<size_t>(src->stride) * static_cast<size_t>(src->height);
    image->pixels = static_cast<uint8_t*>(ks::allocate(bytes));
    if (image->pixels == nullptr) {
        ks::release(image);
        return nullptr;
    }
    if (bytes != 0) std::memcpy(image->pixels, src->pixels, bytes);
    image->width = src->width;
    image->height = src->height;
    image->depth = src->depth;
    image->stride = src->stride;
    image->userData = src->userData;
    return image;
}

// The image owns its palette, so it goes with the pixels. An image in use is refused as a
// texture's is: one a camera draws into (the raster it was given, or the one its device made
// and `KsGetCameraRaster` hands out) or shows as its backdrop. The cameras are asked first: a
// camera's raster may be a device's handle, which is not read.
int32_t KsDestroyImage(KsImage* image) {
    if (image == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::cameraUsesImage(image) || image->owner != nullptr) {
        KsSetError(KS_E_IMAGE_IN_USE);
        return 0;
    }
    ks::release(image->pixels);
    ks::release(image->palette);
    ks::release(image);
    return -1;
}

namespace ks {

bool refuseHandle(const KsImage* image) {
    if (!isRasterHandle(image)) return false;
    KsSetError(KS_E_NO_IMAGE);
    return true;
}

}  // namespace ks

namespace {
bool present(const KsImage* image) {
    if (image == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return false;
    }
    return !ks::refuseHandle(image);
}
}  // namespace

KsImage* KsSetImageData(KsImage* image, intptr_t value) {
    if (!present(image)) return nullptr;
    image->userData = value;
    return image;
}

intptr_t KsGetImageData(const KsImage* image) { return present(image) ? image->userData : 0; }
uint8_t* KsGetImagePixels(const KsImage* image) { return present(image) ? image->pixels : nullptr; }
int32_t KsGetImageWidth(const KsImage* image) { return present(image) ? image->width : -1; }
int32_t KsGetImageHeight(const KsImage* image) { return present(image) ? image->height : -1; }
int32_t KsGetImageDepth(const KsImage* image) { return present(image) ? image->depth : -1; }
int32_t KsGetImageStride(const KsImage* image) { return present(image) ? image->stride : -1; }
