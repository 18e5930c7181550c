// core/null_device.cpp: "NullDevice", the device that draws nothing. Cameras get a size but
// no pixels; colours pack into 0xRRGGBB00 so materials and backgrounds keep them. It has no
// state of its own.
#include <utility>

#include "core/device.h"

namespace {

// Each render slot has a routine of its own: materials recognise their sampling by which
// slot their routine sits in, so one shared routine would make them all read back alike.
template <int Slot>
void drawNothing(KsPolygon*) {}

template <int... Slots>
void fillRenderSlots(KsDeviceTable& table, std::integer_sequence<int, Slots...>) {
    ((*ks::renderSlot(table, KS_FIRST_RENDER_SLOT + Slots) = drawNothing<Slots>), ...);
}

// The screen stage works in 16.16 pixels from the viewport centre, so a side must stay well
// inside 32768 pixels; sizes beyond the DOS device's limit are refused as it refuses them.
constexpr int32_t kMaxCameraSide = 16384;

int32_t createCamera(KsCamera* camera, int32_t width, int32_t height) {
    if (width < 0 || height < 0 || width > kMaxCameraSide || height > kMaxCameraSide) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return 0;
    }
    camera->deviceImage.pixels = nullptr;
    camera->deviceImage.width = width;
    camera->deviceImage.height = height;
    camera->deviceImage.depth = 0;
    camera->deviceImage.stride = 0;
    return 1;
}

void destroyCamera(KsCamera*) {}
void beginUpdate(KsCamera*) {}
void clearRect(KsCamera*, const KsRect*) {}
void clearZRect(const KsRect*) {}
void endUpdate(KsCamera*) {}
void showRect(KsCamera*, const KsRect*, int32_t) {}
void closeDevice() {}

KsImage* imageToRaster(KsImage* image, int32_t) {
    return KsCreateImage(image->width, image->height, 8);
}
KsImage* rasterToImage(KsImage*, int32_t, KsImage*) { return nullptr; }
KsImage* copyCameraToImage(KsCamera*, KsImage* image) { return image; }

}  // namespace

int32_t KsNullOpenDevice(KsDeviceTable* table, void*, int32_t, KsOpenOption*) {
    table->depth = 8;
    table->shadeLevels = 255;
    table->maxPolygonVertices = 32;
    table->createCamera = createCamera;
    table->destroyCamera = destroyCamera;
    table->beginUpdate = beginUpdate;
    table->clearRect = clearRect;
    table->clearZRect = clearZRect;
    table->imageToRaster = imageToRaster;
    table->rasterToImage = rasterToImage;
    table->copyCameraToImage = copyCameraToImage;
    fillRenderSlots(*table, std::make_integer_sequence<int, 24>{});
    table->isFrontFacing = KsNullIsFrontFacing;
    table->endUpdate = endUpdate;
    table->showRect = showRect;
    table->close = closeDevice;
    table->colorToPixel = KsNullColorToPixel;
    table->pixelToColor = KsNullPixelToColor;
    table->shadeIndex = KsNullShadeIndex;
    table->query = KsNullQuery;
    table->control = KsNullControl;
    return 1;
}

int32_t KsNullColorToPixel(const KsColor* c) {
    const uint32_t pixel = (static_cast<uint32_t>(c->red) & 0xFF00u) << 16 |
                           (static_cast<uint32_t>(c->green) & 0xFF00u) << 8 |
                           (static_cast<uint32_t>(c->blue) & 0xFF00u);
    return static_cast<int32_t>(pixel);
}

void KsNullPixelToColor(int32_t pixel, KsColor* out) {
    const uint32_t p = static_cast<uint32_t>(pixel);
    out->red = static_cast<int32_t>((p >> 16) & 0xFF00u);
    out->green = static_cast<int32_t>((p >> 8) & 0xFF00u);
    out->blue = static_cast<int32_t>(p & 0xFF00u);
}

int32_t KsNullShadeIndex(int32_t pixel, int32_t level) {
    return static_cast<int32_t>(static_cast<uint32_t>(pixel) + static_cast<uint32_t>(level));
}

// Orientation of the first three screen vertices, in single precision as the fillers see
// it: counter-clockwise on a y-down screen faces the viewer; degenerate triangles do not.
int32_t KsNullIsFrontFacing(KsVertex* const vertices[]) {
    const KsVertex& u = *vertices[0];
    const KsVertex& v = *vertices[1];
    const KsVertex& w = *vertices[2];
    auto diff = [](int32_t a, int32_t b) {
        return static_cast<float>(static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b)));
    };
    const float p1 = diff(v.sx, u.sx) * diff(v.sy, w.sy);
    const float p2 = diff(v.sx, w.sx) * diff(v.sy, u.sy);
    return p1 > p2 ? 1 : 0;
}

int32_t KsNullQuery(int32_t code, int32_t* out) {
    if (out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    switch (code) {
        case KS_QUERY_DEPTH: *out = 8; return -1;
        case KS_QUERY_INDEXED:
        case KS_QUERY_HAS_PALETTE: *out = 0; return -1;
        default: return 0;
    }
}

int32_t KsNullControl(int32_t code, int32_t, void*) {
    KsSetError(KS_E_BAD_CONTROL, code);
    return 0;
}
