// raster/driver.cpp: the raster driver. Owns the raster state (KsRasterState): the quotient
// table, the shade table, the shared z-buffer, and the row table, stride and dither windows of
// the current raster. It fills a device table's drawing, clearing, conversion, colour and
// query entries; presenting a raster is the display device's business.
//
// Clears, copies and blits clip their rectangles to the rasters they touch although the
// library only passes rectangles inside them: a caller's mistake then costs a wrong picture,
// never a write outside a block.
#include "raster/driver.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "core/draw_scope.h"
#include "core/memory.h"
#include "raster/convert.h"
#include "raster/fillers.h"
#include "raster/palette.h"

const uint32_t KsDitherSeedsX[16] = {
    0x08022002, 0x08222882, 0x0802A020, 0x0822AAA0, 0x0802200A, 0x0822288A, 0x0802A028, 0x0822AAA8,
    0x08022002, 0x08222882, 0x0802A020, 0x0822AAA0, 0x0802200A, 0x0822288A, 0x0802A028, 0x0822AAA8,
};
const uint32_t KsDitherSeedsY[16] = {
    0x0C033003, 0x0C333CC3, 0x0C03F030, 0x0C33FFF0, 0x0C03300F, 0x0C333CCF, 0x0C03F03C, 0x0C33FFFC,
    0x0C033003, 0x0C333CC3, 0x0C03F030, 0x0C33FFF0, 0x0C03300F, 0x0C333CCF, 0x0C03F03C, 0x0C33FFFC,
};

namespace {

KsRasterState gRaster{};   // set by KsRasterOpen, tables freed by KsRasterClose
}  // namespace

namespace ks {
namespace {
KsLitTexels16 gLitTexels16;
const uint8_t* gLitTexelsTable;         // the shade table the lookup was built from
}  // namespace

void forgetLitLookup16() { gLitTexelsTable = nullptr; }

void buildLitLookup16(const uint8_t* table) {
    for (int32_t r = 0; r < kShadeRows; ++r) {
        const uint8_t* row = table + r * 32;
        for (int32_t bits = 0; bits < kLitBlue; ++bits) {
            gLitTexels16[r][bits] = static_cast<uint16_t>(row[bits >> 5] << 11 | row[bits & 31] << 6);
        }
        for (int32_t b = 0; b < 32; ++b) gLitTexels16[r][kLitBlue + b] = row[b];
    }
    gLitTexelsTable = table;
}

const uint16_t* litLookupRow16(const uint8_t* shadeRow) {
    const uint8_t* table = gRaster.shadeTable;
    if (table == nullptr || table != gLitTexelsTable || gRaster.depth != 16) return nullptr;
    const auto offset = reinterpret_cast<uintptr_t>(shadeRow) - reinterpret_cast<uintptr_t>(table);
    if (offset >= uintptr_t{kShadeRows} * 32 || offset % 32 != 0) return nullptr;
    return gLitTexels16[offset / 32];
}
}  // namespace ks

namespace {

// The render entries by slot (13..36), for 8-bit and for 16-bit rasters.
constexpr KsRenderRoutine kRoutines8[24] = {
    KsDrawPointCloudPolygonFacet8,          KsDrawPointCloudPolygonFacetZ8,
    KsDrawPointCloudPolygonVertex8,         KsDrawPointCloudPolygonVertexZ8,
    KsDrawWireFramePolygonFacet8,           KsDrawWireFramePolygonFacetZ8,
    KsDrawWireFramePolygonVertex8,          KsDrawWireFramePolygonVertexZ8,
    KsDrawSolidPolygonFacet8,               KsDrawSolidPolygonFacetZ8,
    KsDrawSolidPolygonVertex8,              KsDrawSolidPolygonVertexZ8,
    KsDrawSolidPolygonFacetTranslucent8,    KsDrawSolidPolygonFacetTranslucentZ8,
    KsDrawSolidPolygonVertexTranslucent8,   KsDrawSolidPolygonVertexTranslucentZ8,
    KsDrawTexturedPolygonFacet8,            KsDrawTexturedPolygonFacetZ8,
    KsDrawTexturedPolygonVertex8,           KsDrawTexturedPolygonVertexZ8,
    KsDrawTexturedPolygonFacetTranslucent8, KsDrawTexturedPolygonFacetTranslucentZ8,
    KsDrawTexturedPolygonVertexTranslucent8, KsDrawTexturedPolygonVertexTranslucentZ8,
};
constexpr KsRenderRoutine kRoutines16[24] = {
    KsDrawPointCloudPolygonFacet16,          KsDrawPointCloudPolygonFacetZ16,
    KsDrawPointCloudPolygonVertex16,         KsDrawPointCloudPolygonVertexZ16,
    KsDrawWireFramePolygonFacet16,           KsDrawWireFramePolygonFacetZ16,
    KsDrawWireFramePolygonVertex16,          KsDrawWireFramePolygonVertexZ16,
    KsDrawSolidPolygonFacet16,               KsDrawSolidPolygonFacetZ16,
    KsDrawSolidPolygonVertex16,              KsDrawSolidPolygonVertexZ16,
    KsDrawSolidPolygonFacetTranslucent16,    KsDrawSolidPolygonFacetTranslucentZ16,
    KsDrawSolidPolygonVertexTranslucent16,   KsDrawSolidPolygonVertexTranslucentZ16,
    KsDrawTexturedPolygonFacet16,            KsDrawTexturedPolygonFacetZ16,
    KsDrawTexturedPolygonVertex16,           KsDrawTexturedPolygonVertexZ16,
    KsDrawTexturedPolygonFacetTranslucent16, KsDrawTexturedPolygonFacetTranslucentZ16,
    KsDrawTexturedPolygonVertexTranslucent16, KsDrawTexturedPolygonVertexTranslucentZ16,
};

// A z-buffer is at most this large, so that every entry index fits an int32.
constexpr uint64_t kMaxZBufferBytes = INT32_MAX;

// Bytes per pixel of the rasters the fillers draw; 0 at depth 1 (nothing is cleared or copied
// pixel-wise there).
int32_t bytesPerPixel() {
    return gRaster.depth == 16 ? 2 : gRaster.depth == 8 ? 1 : 0;
}

// A half-open span [lo, hi) of a rectangle side, cut to [0, limit).
struct Range {
    int32_t lo, hi;
    bool empty() const { return lo >= hi; }
};
Range clipRange(int32_t start, int32_t extent, int32_t limit) {
    const int64_t lo = std::max<int64_t>(start, 0);
    const int64_t hi = std::min<int64_t>(int64_t{start} + extent, limit);
    return {static_cast<int32_t>(lo), static_cast<int32_t>(std::max(lo, hi))};
}

// Whether a z-buffer of rows of rowLength entries covers the camera's viewport.
bool zCovers(int64_t rowLength, int64_t rows, const KsCamera& camera) {
    return rowLength >= camera.viewportWidth && rows >= camera.viewportHeight;
}

void installEntries(KsDeviceTable& t) {
    t.beginUpdate = KsRasterBeginUpdate;
    t.clearRect = KsRasterClearRect;
    t.blitBackdrop = KsRasterBlitBackdrop;
    t.clearZRect = KsRasterClearZRect;
    t.isFrontFacing = KsRasterFacingTestFloat;
    t.colorToPixel = KsRasterColorToPixel;
    t.pixelToColor = KsRasterPixelToColor;
    t.shadeIndex = KsRasterShadeIndex;
    t.imageToRaster = KsRasterConvertImage;
    t.rasterToImage = KsRasterRejectRasterToImage;
    t.copyCameraToImage = KsRasterCopyToImage;
    t.query = KsRasterQuery;
    t.control = KsRasterControl;
    t.maxPolygonVertices = 32;
}

void installRoutines(KsDeviceTable& t, const KsRenderRoutine (&routines)[24]) {
    for (int32_t i = 0; i < 24; ++i) *ks::renderSlot(t, KS_FIRST_RENDER_SLOT + i) = routines[i];
}

uint8_t* allocateShadeTable(size_t rowBytes) {
    ks::forgetLitLookup16();
    ks::release(gRaster.shadeTable);
    gRaster.shadeTable = static_cast<uint8_t*>(ks::allocate(rowBytes * ks::kShadeRows));
    return gRaster.shadeTable;
}

}  // namespace

namespace ks {
KsRasterState& rasterState() { return gRaster; }

}  // namespace ks

// Ramp lengths that would not fit the palette from rampBase on (or leave a ramp without a
// dark or a light part) are refused before anything changes. Tables left from an earlier open
// without a close are released, not leaked.
int32_t KsRasterOpen(KsDeviceTable* table, int32_t, int32_t, int32_t depth, int32_t rampLength) {
    if (table == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (depth == 8 && !ks::rampsFit(rampLength, gRaster.rampBase)) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return 0;
    }
    if (ks::refuseWhileUpdating()) return 0;   // it frees the tables the update draws with
    if (table == &KsDevice) ks::keepsDrawTarget(depth == 8 || depth == 16);
    gRaster.depth = depth;
    table->depth = depth;
    ks::release(gRaster.zBuffer);
    gRaster.zBuffer = nullptr;
    gRaster.zRowShift1 = gRaster.zRowShift2 = 0;
    gRaster.zBufferRows = 0;

    ks::release(gRaster.quotientTable);
    gRaster.quotientTable =
        static_cast<int32_t(*)[32]>(ks::allocateZeroed(sizeof(KsQuotientTable)));
    if (gRaster.quotientTable == nullptr) return 0;
    KsRasterBuildQuotientTable();

    installEntries(*table);
    if (depth == 8) installRoutines(*table, kRoutines8);
    else if (depth == 16) installRoutines(*table, kRoutines16);
    else if (depth != 1) return 0;
    if (table == &KsDevice) ks::setDeviceTexelDepth(depth == 1 ? 0 : depth);   // textures must match

    ks::release(gRaster.shadeTable);
    gRaster.shadeTable = nullptr;
    switch (depth) {
        case 1:
            table->shadeLevels = 8;
            gRaster.rampEntries = 0;
            return -1;
        case 8:
            table->shadeLevels = rampLength;
            gRaster.rampEntries = ks::kRampCount * rampLength;
            ks::buildAllRamps(rampLength);
            KsRasterBuildColorCube(rampLength);
            if (allocateShadeTable(256) == nullptr) return 0;
            ks::buildShadeTable8(gRaster.shadeTable, rampLength, gRaster.rampBase);
            return -1;
        default:
            table->shadeLevels = 32;
            gRaster.rampEntries = 0;
            if (allocateShadeTable(32) == nullptr) return 0;
            ks::buildShadeTable16(gRaster.shadeTable);
            ks::buildLitLookup16(gRaster.shadeTable);
            return -1;
    }
}

// Refused while a camera update is open or a drawing runs: they draw with what it frees.
void KsRasterClose(void) {
    if (ks::refuseWhileUpdating()) return;
    ks::setDrawTarget(nullptr);
    ks::forgetLitLookup16();
    ks::release(gRaster.shadeTable);
    gRaster.shadeTable = nullptr;
    ks::release(gRaster.quotientTable);
    gRaster.quotientTable = nullptr;
    ks::release(gRaster.zBuffer);
    gRaster.zBuffer = nullptr;
}

// The row length is a sum of two powers of two (at least the width), so that a row offset is
// two shifts and an add. The new block is allocated before the old one is released: a refusal
// leaves the z-buffer every existing camera draws with in place.
uint16_t* KsRasterAllocZBuffer(int32_t width, int32_t rows) {
    if (width < 1 || rows < 1) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return nullptr;
    }
    const uint32_t w = static_cast<uint32_t>(width);
    int32_t shift1 = 31 - __builtin_clz(w);
    const uint32_t rest = w & ~(1u << shift1);
    int32_t shift2 = rest == 0 ? 0 : 32 - __builtin_clz(rest);
    if (rest == 0) {
        shift1 = std::max(1, shift1 - 1);
        shift2 = shift1;
    }
    const uint64_t length = (uint64_t{1} << shift1) + (uint64_t{1} << shift2);
    const uint64_t bytes = length * 2 * static_cast<uint64_t>(rows);
    if (bytes > kMaxZBufferBytes) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return nullptr;
    }
    // A z-buffer that would no longer cover the camera the raster state is set up for is
    // refused while that camera's update is open; between frames that camera is simply no
    // longer drawable until a begin-update finds a z-buffer that covers it.
    const KsCamera* target = ks::drawTarget();
    const bool covers = target == nullptr || zCovers(static_cast<int64_t>(length), rows, *target);
    if (!covers && ks::refuseWhileUpdating()) return nullptr;
    auto* block = static_cast<uint16_t*>(ks::allocate(static_cast<size_t>(bytes)));
    if (block == nullptr) return nullptr;
    ks::release(gRaster.zBuffer);
    gRaster.zBuffer = block;
    gRaster.zRowShift1 = shift1;
    gRaster.zRowShift2 = shift2;
    gRaster.zBufferRows = rows;
    if (!covers) ks::setDrawTarget(nullptr);
    return block;
}

void KsRasterBuildQuotientTable(void) {
    if (gRaster.quotientTable == nullptr) return;
    for (int32_t r = 0; r <= 64; ++r) {
        for (int32_t e = 1; e < 32; ++e) gRaster.quotientTable[r][e] = ((r - 32) * 65536) / e;
    }
}

// The state then describes the camera, and the render may draw into it, when the driver is
// open and its z-buffer (once grown) covers the viewport. While a drawing into another camera
// runs, the state is left as it is (refused).
void KsRasterBeginUpdate(KsCamera* camera) {
    if (camera == nullptr || ks::refuseRetarget(camera)) return;
    const KsImage& image = camera->deviceImage;
    gRaster.stride = image.stride;
    gRaster.rowTable = static_cast<uint8_t**>(image.rowTable);
    gRaster.viewportWidthFixed =
        static_cast<int32_t>(static_cast<uint32_t>(camera->viewportWidth) << 16);
    gRaster.viewportHeightFixed =
        static_cast<int32_t>(static_cast<uint32_t>(camera->viewportHeight) << 16);
    gRaster.fillerColumnMask = ~(camera->projection & 2) & 3;
    gRaster.ditherX = &KsDitherSeedsX[camera->viewportX & 7];
    gRaster.ditherY = &KsDitherSeedsY[camera->viewportY & 7];
    const bool ready = gRaster.quotientTable != nullptr && (gRaster.depth == 1 || gRaster.shadeTable != nullptr) &&
                       (gRaster.zBuffer == nullptr || zCovers(ks::zRowLength(gRaster), gRaster.zBufferRows, *camera));
    ks::setDrawTarget(ready ? camera : nullptr);
}

void KsRasterClearRect(KsCamera* camera, const KsRect* rect) {
    const int32_t bpp = bytesPerPixel();
    if (camera == nullptr || rect == nullptr || bpp == 0) return;
    const KsImage& image = camera->deviceImage;
    auto** rows = static_cast<uint8_t**>(image.rowTable);
    if (rows == nullptr) return;
    const Range xs = clipRange(rect->x, rect->width, image.width);
    const Range ys = clipRange(rect->y, rect->height, image.height);
    if (xs.empty() || ys.empty()) return;
    const size_t count = static_cast<size_t>(xs.hi - xs.lo);
    for (int32_t y = ys.lo; y < ys.hi; ++y) {
        uint8_t* row = rows[y] + xs.lo * bpp;
        if (bpp == 1) {
            std::memset(row, camera->backColor & 0xFF, count);
        } else {
            const auto value = static_cast<uint16_t>(camera->backColor);
            for (size_t i = 0; i < count; ++i) std::memcpy(row + 2 * i, &value, 2);
        }
    }
}

// Copies a rectangle of the camera's backdrop to (x, y) of the camera raster, cut to both;
// a backdrop whose depth is not the raster's is not copied.
void KsRasterBlitBackdrop(KsCamera* camera, const KsRect* source, int32_t x, int32_t y) {
    const int32_t bpp = bytesPerPixel();
    if (camera == nullptr || source == nullptr || bpp == 0) return;
    const KsImage* backdrop = camera->backdrop;
    const KsImage& image = camera->deviceImage;
    auto** rows = static_cast<uint8_t**>(image.rowTable);
    if (backdrop == nullptr || backdrop->pixels == nullptr || rows == nullptr ||
        backdrop->depth != gRaster.depth) {
        return;
    }
    // Cut the source to the backdrop, moving the destination with it; then the destination
    // to the raster, moving the source with it.
    int64_t sx = source->x, sy = source->y, dx = x, dy = y;
    int64_t w = source->width, h = source->height;
    auto cut = [](int64_t& a, int64_t& b, int64_t& extent) {   // a must not be negative
        if (a < 0) {
            b -= a;
            extent += a;
            a = 0;
        }
    };
    cut(sx, dx, w);
    cut(sy, dy, h);
    cut(dx, sx, w);
    cut(dy, sy, h);
    w = std::min({w, int64_t{backdrop->width} - sx, int64_t{image.width} - dx});
    h = std::min({h, int64_t{backdrop->height} - sy, int64_t{image.height} - dy});
    if (w <= 0 || h <= 0) return;
    const size_t rowBytes = static_cast<size_t>(w * bpp);
    if (rowBytes > static_cast<size_t>(std::max(backdrop->stride, 0))) return;
    for (int64_t r = 0; r < h; ++r) {
        const uint8_t* from = backdrop->pixels + (sy + r) * backdrop->stride + sx * bpp;
        std::memcpy(rows[dy + r] + dx * bpp, from, rowBytes);
    }
}

void KsRasterClearZRect(const KsRect* rect) {
    if (rect == nullptr || gRaster.zBuffer == nullptr) return;
    const Range xs = clipRange(rect->x, rect->width, ks::zRowLength(gRaster));
    const Range ys = clipRange(rect->y, rect->height, gRaster.zBufferRows);
    if (xs.empty() || ys.empty()) return;
    for (int32_t y = ys.lo; y < ys.hi; ++y) {
        std::fill_n(ks::zRowAt(gRaster, y) + xs.lo, xs.hi - xs.lo, uint16_t{0});
    }
}

// Copies the viewport's rows from the camera raster into the image, cut to both images.
KsImage* KsRasterCopyToImage(KsCamera* camera, KsImage* image) {
    if (camera == nullptr || image == nullptr) return nullptr;
    const KsImage& from = camera->deviceImage;
    if (from.pixels == nullptr || image->pixels == nullptr) return nullptr;
    const int64_t wanted = (int64_t{std::max(camera->viewportWidth, 0)} * from.depth + 7) / 8;
    const int64_t rowBytes = std::min({wanted, int64_t{std::max(from.stride, 0)},
                                       int64_t{std::max(image->stride, 0)}});
    const int32_t rows =
        std::max(0, std::min({camera->viewportHeight, from.height, image->height}));
    if (rowBytes <= 0) return image;
    for (int32_t y = 0; y < rows; ++y) {
        std::memcpy(image->pixels + int64_t{y} * image->stride,
                    from.pixels + int64_t{y} * from.stride, static_cast<size_t>(rowBytes));
    }
    return image;
}

// Front-facing when (L.sx - K.sx)(L.sy - M.sy) >= (L.sx - M.sx)(L.sy - K.sy), in single
// precision; when the two products have different signs the answer needs no product.
int32_t KsRasterFacingTestFloat(KsVertex* const vertices[]) {
    const KsVertex& k = *vertices[0];
    const KsVertex& l = *vertices[1];
    const KsVertex& m = *vertices[2];
    auto diff = [](int32_t p, int32_t q) {
        return static_cast<int32_t>(static_cast<uint32_t>(p) - static_cast<uint32_t>(q));
    };
    const int32_t a = diff(l.sx, k.sx), b = diff(l.sy, m.sy);
    const int32_t c = diff(l.sx, m.sx), d = diff(l.sy, k.sy);
    if (((a ^ b) ^ (c ^ d)) < 0) return (a ^ b) >= 0 ? 1 : 0;
    const float p1 = static_cast<float>(a) * static_cast<float>(b);
    const float p2 = static_cast<float>(c) * static_cast<float>(d);
    return p1 - p2 >= 0.0f ? 1 : 0;
}

int32_t KsRasterQuery(int32_t code, int32_t* out) {
    if (out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    const bool indexed = gRaster.depth == 8;
    switch (code) {
        case KS_QUERY_DEPTH: *out = gRaster.depth; return -1;
        case KS_QUERY_INDEXED:
        case KS_QUERY_HAS_PALETTE: *out = indexed ? -1 : 0; return -1;
        default: break;
    }
    if (indexed) {
        switch (code) {
            case KS_QUERY_RAMP_BASE: *out = 1; return -1;
            case KS_QUERY_RAMP_COUNT: *out = ks::kRampCount; return -1;
            case KS_QUERY_RAMP_LENGTH: *out = KsDevice.shadeLevels; return -1;
            case KS_QUERY_PALETTE_SIZE: *out = 256; return -1;
            default: break;
        }
    }
    KsSetError(KS_E_BAD_QUERY, code);
    return 0;
}

int32_t KsRasterControl(int32_t code, int32_t, void*) {
    KsSetError(KS_E_BAD_CONTROL, code);
    return 0;
}

int32_t KsRasterShadeIndex(int32_t pixel, int32_t level) {
    return static_cast<int32_t>((static_cast<uint32_t>(pixel) << 8) + static_cast<uint32_t>(level));
}

int32_t KsRasterShadeDelta(int32_t baseColor, int32_t litColor) {
    return static_cast<int32_t>(
        (static_cast<uint32_t>(litColor) - static_cast<uint32_t>(baseColor)) << 8);
}
