// core/device.cpp: the device function table and its installer. Owns KsDevice and the
// current camera pointer kept beside it.
#include "core/device.h"

#include "core/draw_scope.h"
#include "core/library.h"
#include "core/scene.h"

KsDeviceTable KsDevice{};
KsCamera* KsCurrentCamera = nullptr;

namespace {

bool gDeviceOpen = false;   // set by a successful installation, cleared by the device's close
int32_t gTexelDepth = 0;    // what the installed device's textured routines read; 0: none
bool gRasterHandles = false;   // camera raster fields hold the device's handles, not images

// The render words in slot order, so that slot n is kRenderSlots[n - 13].
constexpr KsRenderRoutine KsDeviceTable::* kRenderSlots[24] = {
    &KsDeviceTable::drawPointCloudFacet,           &KsDeviceTable::drawPointCloudFacetZ,
    &KsDeviceTable::drawPointCloudVertex,          &KsDeviceTable::drawPointCloudVertexZ,
    &KsDeviceTable::drawWireFrameFacet,            &KsDeviceTable::drawWireFrameFacetZ,
    &KsDeviceTable::drawWireFrameVertex,           &KsDeviceTable::drawWireFrameVertexZ,
    &KsDeviceTable::drawSolidFacet,                &KsDeviceTable::drawSolidFacetZ,
    &KsDeviceTable::drawSolidVertex,               &KsDeviceTable::drawSolidVertexZ,
    &KsDeviceTable::drawSolidFacetTranslucent,     &KsDeviceTable::drawSolidFacetTranslucentZ,
    &KsDeviceTable::drawSolidVertexTranslucent,    &KsDeviceTable::drawSolidVertexTranslucentZ,
    &KsDeviceTable::drawTexturedFacet,             &KsDeviceTable::drawTexturedFacetZ,
    &KsDeviceTable::drawTexturedVertex,            &KsDeviceTable::drawTexturedVertexZ,
    &KsDeviceTable::drawTexturedFacetTranslucent,  &KsDeviceTable::drawTexturedFacetTranslucentZ,
    &KsDeviceTable::drawTexturedVertexTranslucent, &KsDeviceTable::drawTexturedVertexTranslucentZ,
};

// Harmless defaults for the slots a device may leave unset although the library calls them
// without a test. A device that fills a slot replaces its default.
void blitNothing(KsCamera*, const KsRect*, int32_t, int32_t) {}
void clearNoZ(const KsRect*) {}
void cameraNothing(KsCamera*) {}
void clearNothing(KsCamera*, const KsRect*) {}
void showNothing(KsCamera*, const KsRect*, int32_t) {}
void closeNothing() {}
KsImage* noRaster(KsImage*, int32_t) { return nullptr; }
KsImage* noImage(KsImage*, int32_t, KsImage*) { return nullptr; }
KsImage* copyNothing(KsCamera*, KsImage* image) { return image; }
int32_t noCamera(KsCamera*, int32_t, int32_t) { return 0; }
int32_t blackPixel(const KsColor*) { return 0; }
void blackColor(int32_t, KsColor* out) { *out = KsColor{0, 0, 0}; }
int32_t sameShade(int32_t pixel, int32_t level) { return pixel + level; }
int32_t answerNothing(int32_t, int32_t*) { return 0; }

void setDefaults(KsDeviceTable& t) {
    t.createCamera = noCamera;
    t.destroyCamera = cameraNothing;
    t.beginUpdate = cameraNothing;
    t.clearRect = clearNothing;
    t.blitBackdrop = blitNothing;
    t.clearZRect = clearNoZ;
    t.imageToRaster = noRaster;
    t.rasterToImage = noImage;
    t.copyCameraToImage = copyNothing;
    for (auto slot : kRenderSlots) t.*slot = KsDrawNothing;
    t.isFrontFacing = KsNullIsFrontFacing;
    t.endUpdate = cameraNothing;
    t.showRect = showNothing;
    t.close = closeNothing;
    t.colorToPixel = blackPixel;
    t.pixelToColor = blackColor;
    t.shadeIndex = sameShade;
    t.query = answerNothing;
    if (t.depth == 0) t.depth = 8;
}

}  // namespace

namespace ks {

KsRenderRoutine* renderSlot(KsDeviceTable& table, int32_t slot) {
    if (slot < KS_FIRST_RENDER_SLOT || slot > KS_LAST_RENDER_SLOT) return nullptr;
    return &(table.*kRenderSlots[slot - KS_FIRST_RENDER_SLOT]);
}

bool deviceOpen() { return gDeviceOpen; }

int32_t deviceTexelDepth() { return gTexelDepth; }
void setDeviceTexelDepth(int32_t depth) { gTexelDepth = depth; }

bool deviceRastersAreHandles() { return gRasterHandles; }
void setDeviceRastersAreHandles(bool handles) { gRasterHandles = handles; }

bool requireDevice() {
    if (gDeviceOpen) return true;
    KsSetError(KS_E_NO_DEVICE);
    return false;
}

}  // namespace ks

void KsDrawNothing(KsPolygon*) {}

int32_t KsInstallDevice(KsDeviceOpenRoutine open, void* deviceArgument, int32_t count,
                        KsOpenOption* options) {
    if (count < 0) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return 0;
    }
    if (count > 0 && options == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::refuseDeviceChange()) return 0;
    // Every routine slot gets a default first, so that nothing the library calls without a
    // test is ever null or left over from a previous device; the data words are kept.
    setDefaults(KsDevice);
    for (int32_t slot = 13; slot <= 24; ++slot) *ks::renderSlot(KsDevice, slot) = KsDrawNothing;
    for (int32_t slot = 29; slot <= 32; ++slot) *ks::renderSlot(KsDevice, slot) = KsDrawNothing;
    KsDevice.maxPolygonVertices = 4;
    ks::resetLibraryGamma();
    KsDevice.control = nullptr;            // KsControlDevice answers 0 while no device sets it
    KsDevice.beforeDrawClump = nullptr;
    gDeviceOpen = false;
    gTexelDepth = 0;
    gRasterHandles = false;
    ks::keepsDrawTarget(false);
    // Clumps made under an earlier device hold its render pairs: each is checked at its next
    // render (a summary that is due looks at every pair).
    ks::forEveryClump([](KsClump* clump, void*) { clump->renderSelect = -1; }, nullptr);
    const int32_t result = open(&KsDevice, deviceArgument, count, options);
    gDeviceOpen = result != 0;
    return result;
}

namespace ks {
void markDeviceClosed() { gDeviceOpen = false; }
}  // namespace ks
