// tests/test_raster_device.cpp: the off-screen display device for drawing tests.
#include "test_raster_device.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <map>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "raster/driver.h"
#include "raster/palette.h"

namespace {

// Size of the guard zone on each side of every guarded block; intact() checks exactly these bytes
// at both ends.
constexpr size_t kGuardBytes = 64;
// The guard pattern; createCamera also writes it into the row slack of device-made rasters, and
// the spare row keeps it from construction.
constexpr uint8_t kGuard = 0xA5;

// A block with guard bytes on both sides; data() is the usable part.
class GuardedBlock {
public:
    // The store holds the usable bytes plus two guard zones, all set to kGuard. The usable part
    // therefore starts as guard bytes too, until a caller overwrites it.
    explicit GuardedBlock(size_t bytes) : bytes_(bytes), store_(bytes + 2 * kGuardBytes, kGuard) {}
    uint8_t* data() { return store_.data() + kGuardBytes; }
    size_t size() const { return bytes_; }
    // Only the two outer zones are checked; writes anywhere inside data() never make this false.
    bool intact() const {
        auto good = [](uint8_t b) { return b == kGuard; };
        return std::all_of(store_.begin(), store_.begin() + kGuardBytes, good) &&
               std::all_of(store_.end() - kGuardBytes, store_.end(), good);
    }

private:
    size_t bytes_;
    std::vector<uint8_t> store_;
};

// Per-camera bookkeeping kept in gDevice.cameras. The camera's image.rowTable points into `rows`,
// so the entry must live as long as the camera uses that table.
struct CameraRaster {
    GuardedBlock* pixels = nullptr;             // null for a raster the application gave
    std::vector<uint8_t*> rows;                 // height + 1 row pointers
    int32_t rowBytes = 0;                       // bytes of pixels in a row (the rest is slack)
};

// One record for the whole device; widest and rows remember the largest z-buffer asked for so far,
// so a later, smaller camera never shrinks it.
struct DeviceState {
    std::map<const KsCamera*, CameraRaster> cameras;
    GuardedBlock* zBlock = nullptr;             // the z-buffer the driver reads
    int32_t widest = 0, rows = 0;               // the z-buffer must cover every camera
};
// One device at a time: closeDevice empties this record, and the open routine calls it first.
DeviceState gDevice;

// Read from the driver's state each time, so it follows whatever depth KsRasterOpen settled.
int32_t bitsPerPixel() { return ks::rasterState().depth; }

// Gives back the guarded z-buffer; one the driver allocated itself is left to its close.
void releaseZBuffer() {
    // No guarded block means any z-buffer is the driver's own, which KsRasterClose gives back.
    if (gDevice.zBlock == nullptr) return;
    delete gDevice.zBlock;
    gDevice.zBlock = nullptr;
    // The driver's pointer is cleared so it never refers to the freed block.
    ks::rasterState().zBuffer = nullptr;
}

// Grows the shared z-buffer through the driver (which settles the row shifts), then moves it
// into a guarded block of the same layout.
bool growZBuffer(int32_t width, int32_t height) {
    // The request is compared against the driver's row length, not gDevice.widest, because the
    // driver may round a row up when it settles the shifts.
    KsRasterState& s = ks::rasterState();
    const bool fits = s.zBuffer != nullptr && width <= ks::zRowLength(s) && height <= s.zBufferRows;
    if (fits) return true;
    // Width is at least 1 and never below the widest earlier camera: e.g. widest 64 and width 32
    // still asks for 64.
    const int32_t wantWidth = std::max({width, gDevice.widest, 1});
    // One row more than the camera's height, matching the spare row of camera rasters; rows never
    // fall below an earlier request.
    const int32_t wantRows = std::max(height + 1, gDevice.rows);
    GuardedBlock* old = gDevice.zBlock;
    // Kept so a refusal can put the previous buffer back unchanged.
    uint16_t* oldBuffer = s.zBuffer;
    s.zBuffer = nullptr;     // the driver must not release the guarded block
    // On failure the old buffer and zBlock stay as they were and the camera is refused.
    if (KsRasterAllocZBuffer(wantWidth, wantRows) == nullptr) {
        s.zBuffer = oldBuffer;
        return false;
    }
    // The entry count comes from the driver's own layout, so the guarded copy has the same rows
    // and row length; each entry is two bytes, hence the doubling below.
    const size_t entries = static_cast<size_t>(ks::zRowLength(s)) * s.zBufferRows;
    auto* block = new GuardedBlock(entries * 2);
    std::memset(block->data(), 0x5A, block->size());   // undefined until cleared
    // Only the driver's size and layout are kept; its fresh buffer is given back and replaced by
    // the guarded one.
    ks::release(s.zBuffer);
    s.zBuffer = reinterpret_cast<uint16_t*>(block->data());
    // When there was no guarded block, oldBuffer (if any) came from the driver; otherwise it was
    // old's data and goes with `delete old`.
    if (old == nullptr) ks::release(oldBuffer);   // one the driver had allocated itself
    delete old;
    gDevice.zBlock = block;
    gDevice.widest = wantWidth;
    gDevice.rows = wantRows;
    return true;
}

// Device table entry: returns -1 on success, 0 on refusal. The z-buffer is grown first, so a
// refusal there leaves no camera entry. Depths below 8 are refused, which is how depth 1 opens the
// driver without making rasters.
int32_t createCamera(KsCamera* camera, int32_t width, int32_t height) {
    if (camera == nullptr || width < 0 || height < 0 || bitsPerPixel() < 8) return 0;
    if (!growZBuffer(width, height)) return 0;
    KsImage& image = camera->deviceImage;
    CameraRaster raster;
    // An application raster counts only when noRasterGiven is 0; KsTestCamera sets -1, so its
    // rasters are always made here.
    const bool given = camera->raster != nullptr && camera->noRasterGiven == 0;
    if (given) {
        // An application raster is used as it stands: no guards, and raster.pixels stays null, so
        // slackIntact passes it.
        image.pixels = camera->raster->pixels;
        image.width = camera->raster->width;
        image.height = camera->raster->height;
        image.stride = camera->raster->stride;
    } else {
        // Rows are padded past a multiple of four by 1 to 4 bytes: width 10 at 8 bits gives
        // rowBytes 10 and stride 12; width 8 gives 8 and 12; width 10 at 16 bits gives 20 and 24.
        raster.rowBytes = width * bitsPerPixel() / 8;
        const int32_t stride = (raster.rowBytes & ~3) + 4;
        // height + 1 rows; only the first height rows are cleared, so the spare row stays all
        // guard bytes.
        raster.pixels = new GuardedBlock(static_cast<size_t>(stride) * (height + 1));
        std::memset(raster.pixels->data(), 0, static_cast<size_t>(stride) * height);
        for (int32_t y = 0; y < height; ++y) {   // the slack of every row is a guard
            std::memset(raster.pixels->data() + y * stride + raster.rowBytes, kGuard,
                        static_cast<size_t>(stride - raster.rowBytes));
        }
        image.pixels = raster.pixels->data();
        image.width = width;
        image.height = height;
        image.stride = stride;
        // The camera's raster then points at its own device image.
        camera->raster = &image;
    }
    // Depth comes from the driver for both kinds of raster.
    image.depth = bitsPerPixel();
    // height + 1 row pointers: the last one points at the start of the spare row, just past the
    // last drawn row.
    raster.rows.resize(static_cast<size_t>(image.height) + 1);
    for (int32_t y = 0; y <= image.height; ++y) raster.rows[y] = image.pixels + y * image.stride;
    // The rows vector is moved into the map entry before rowTable is taken, so the table points at
    // the entry's storage; map nodes stay put when other cameras are added.
    auto& kept = gDevice.cameras[camera];
    kept = std::move(raster);
    image.rowTable = kept.rows.data();
    return -1;
}

// Unknown cameras are ignored. Width, height and stride stay in the image; only the pixel and row
// pointers are cleared.
void destroyCamera(KsCamera* camera) {
    auto found = gDevice.cameras.find(camera);
    if (found == gDevice.cameras.end()) return;
    delete found->second.pixels;
    gDevice.cameras.erase(found);
    camera->deviceImage.pixels = nullptr;
    camera->deviceImage.rowTable = nullptr;
}

// With no display, ending an update and showing a rectangle do nothing.
void endUpdate(KsCamera*) {}
void showRect(KsCamera*, const KsRect*, int32_t) {}

// Camera rasters are freed first, then the guarded z-buffer, so KsRasterClose only sees a z-buffer
// the driver allocated itself.
void closeDevice() {
    for (auto& [camera, raster] : gDevice.cameras) delete raster.pixels;
    gDevice.cameras.clear();
    releaseZBuffer();
    gDevice.widest = gDevice.rows = 0;
    KsRasterClose();
}

// Checks every row's slack, the whole spare row and the two outer zones; a raster without a
// guarded block always passes.
bool slackIntact(const KsImage& image, const CameraRaster& raster) {
    if (raster.pixels == nullptr) return true;
    const uint8_t* base = raster.pixels->data();
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t i = raster.rowBytes; i < image.stride; ++i) {
            if (base[y * image.stride + i] != kGuard) return false;
        }
    }
    for (int32_t i = 0; i < image.stride; ++i) {   // the spare row
        if (base[image.height * image.stride + i] != kGuard) return false;
    }
    return raster.pixels->intact();
}

}  // namespace

int32_t ksTestRasterOpenDevice(KsDeviceTable* table, void* deviceArgument, int32_t,
                               KsOpenOption*) {
    // The options are copied before anything else runs, so the caller's record need only last for
    // this call.
    const KsTestDeviceOptions options =
        deviceArgument != nullptr ? *static_cast<KsTestDeviceOptions*>(deviceArgument)
                                  : KsTestDeviceOptions{};
    closeDevice();                          // whatever a previous test left behind
    ks::rasterState().rampBase = 1;         // palette index 0 stays outside the ramps
    // On refusal the driver is closed at once, which releases its tables.
    if (KsRasterOpen(table, 0, 0, options.depth, options.rampLength) == 0) {
        KsRasterClose();
        return 0;
    }
    // Entries are installed only after the driver opened; beginUpdate is left as the table already
    // has it.
    table->createCamera = createCamera;
    table->destroyCamera = destroyCamera;
    table->endUpdate = endUpdate;
    table->showRect = showRect;
    table->close = closeDevice;
    table->isFrontFacing = KsRasterFacingTest;   // the integer test, as a display device does
    return -1;
}

// The open routine copies the options it is given, so a record on the stack is enough.
int32_t ksOpenTestRasterDevice(int32_t depth, int32_t rampLength) {
    KsTestDeviceOptions options{depth, rampLength};
    return KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr);
}

void ksCloseTestRasterDevice() { KsCloseDevice(); }

// No guarded block counts as intact.
bool ksTestZBufferGuardsIntact() { return gDevice.zBlock == nullptr || gDevice.zBlock->intact(); }

// False for any camera this device has no entry for, including destroyed ones.
bool ksTestCameraGuardsIntact(const KsCamera* camera) {
    auto found = gDevice.cameras.find(camera);
    return found != gDevice.cameras.end() && slackIntact(camera->deviceImage, found->second);
}

// noRasterGiven -1 makes createCamera build a guarded raster of this size, and the viewport covers
// it; begin runs only when creation succeeded.
KsTestCamera::KsTestCamera(int32_t width, int32_t height, int32_t projection) {
    camera.noRasterGiven = -1;
    camera.projection = projection;
    camera.viewportWidth = width;
    camera.viewportHeight = height;
    created_ = KsDevice.createCamera(&camera, width, height) != 0;
    if (created_) begin();
}

// Only a created camera has a device entry to give back.
KsTestCamera::~KsTestCamera() {
    if (created_) KsDevice.destroyCamera(&camera);
}

void KsTestCamera::begin() { KsDevice.beginUpdate(&camera); }

// The origin moves the dither phase, which the driver picks up on begin update, hence the call.
void KsTestCamera::setViewportOrigin(int32_t x, int32_t y) {
    camera.viewportX = x;
    camera.viewportY = y;
    begin();
}

// No bounds check. A 16-bit pixel is read through memcpy at byte offset 2x, so an odd stride needs
// no aligned access.
uint32_t KsTestCamera::pixel(int32_t x, int32_t y) const {
    const uint8_t* row = camera.deviceImage.pixels + y * camera.deviceImage.stride;
    if (camera.deviceImage.depth == 16) {
        uint16_t v;
        std::memcpy(&v, row + 2 * x, 2);
        return v;
    }
    return row[x];
}

// Writes through the same layout as pixel(); an 8-bit value is truncated to its low byte.
void KsTestCamera::setPixel(int32_t x, int32_t y, uint32_t value) {
    uint8_t* row = camera.deviceImage.pixels + y * camera.deviceImage.stride;
    if (camera.deviceImage.depth == 16) {
        const auto v = static_cast<uint16_t>(value);
        std::memcpy(row + 2 * x, &v, 2);
    } else {
        row[x] = static_cast<uint8_t>(value);
    }
}

// Covers width x height only; the row slack and spare row keep their guard bytes.
void KsTestCamera::fill(uint32_t value) {
    for (int32_t y = 0; y < height(); ++y) {
        for (int32_t x = 0; x < width(); ++x) setPixel(x, y, value);
    }
}

// Indexed through the driver's row lookup, so the shared buffer's row length is applied rather
// than the camera's stride.
uint16_t KsTestCamera::z(int32_t x, int32_t y) const {
    return ks::zRowAt(ks::rasterState(), y)[x];
}

void KsTestCamera::setZ(int32_t x, int32_t y, uint16_t value) {
    ks::zRowAt(ks::rasterState(), y)[x] = value;
}

// Only the entries under this raster; the rest of the shared z-buffer keeps what it had.
void KsTestCamera::fillZ(uint16_t value) {
    for (int32_t y = 0; y < height(); ++y) {
        for (int32_t x = 0; x < width(); ++x) setZ(x, y, value);
    }
}

bool KsTestCamera::guardsIntact() const {
    return ksTestCameraGuardsIntact(&camera) && ksTestZBufferGuardsIntact();
}

// The directory is created first; create_directories is no error when it already exists.
bool KsTestCamera::writePpm(const std::string& name) const {
    std::filesystem::create_directories(KESTRINE_TEST_OUTPUT_DIR);
    return ksWriteRasterPpm(camera, std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm");
}

// The header, then one converted row at a time from the line buffer; the result is that of fclose.
bool ksWriteRasterPpm(const KsCamera& camera, const std::string& path) {
    const KsImage& image = camera.deviceImage;
    if (image.pixels == nullptr) return false;
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    std::fprintf(file, "P6\n%d %d\n255\n", image.width, image.height);
    const int32_t base = ks::rasterState().rampBase;
    std::vector<uint8_t> line(static_cast<size_t>(image.width) * 3);
    for (int32_t y = 0; y < image.height; ++y) {
        const uint8_t* row = image.pixels + y * image.stride;
        for (int32_t x = 0; x < image.width; ++x) {
            uint8_t* rgb = &line[static_cast<size_t>(x) * 3];
            if (image.depth == 16) {
                uint16_t p;
                std::memcpy(&p, row + 2 * x, 2);
                // Each field is scaled to 0..255: red 31 gives 255, red 16 gives 16 * 255 / 31 =
                // 131.
                rgb[0] = static_cast<uint8_t>((p >> 11) * 255 / 31);
                rgb[1] = static_cast<uint8_t>(((p >> 5) & 63) * 255 / 63);
                rgb[2] = static_cast<uint8_t>((p & 31) * 255 / 31);
            } else {
                // With ramp base 1, pixel 0 gives -1 and is drawn black; pixel 1 reads palette
                // entry 0.
                const int32_t e = row[x] - base;    // palette index to ramp entry
                const bool inRamps = e >= 0 && e < 256;
                rgb[0] = inRamps ? KsRasterPalette.red[e] : 0;
                rgb[1] = inRamps ? KsRasterPalette.green[e] : 0;
                rgb[2] = inRamps ? KsRasterPalette.blue[e] : 0;
            }
        }
        std::fwrite(line.data(), 1, line.size(), file);
    }
    return std::fclose(file) == 0;
}

// One calloc holds the polygon record and its trailing vertex pointers; the pointers refer into
// vertices_, which is never resized afterwards. Opacity starts at 255, everything else at zero.
KsTestPolygon::KsTestPolygon(int32_t vertexCount)
    : vertices_(static_cast<size_t>(vertexCount)) {
    const size_t bytes = sizeof(KsPolygon) + sizeof(KsVertex*) * vertices_.size();
    polygon_ = static_cast<KsPolygon*>(std::calloc(1, bytes));
    polygon_->material.opacity = 255;
    polygon_->vertexCount = static_cast<uint16_t>(vertexCount);
    // The parent is the record itself, whereas ksTestFanPolygon points each triangle at its
    // polygon.
    polygon_->parent = polygon_;
    for (size_t i = 0; i < vertices_.size(); ++i) polygon_->vertices[i] = &vertices_[i];
}

// Delegates for the records, then places each vertex at whole pixels in list order.
KsTestPolygon::KsTestPolygon(std::initializer_list<std::pair<int32_t, int32_t>> pixels)
    : KsTestPolygon(static_cast<int32_t>(pixels.size())) {
    int32_t i = 0;
    for (auto [x, y] : pixels) place(i++, x, y);
}

// Matches the calloc in the constructor.
KsTestPolygon::~KsTestPolygon() { std::free(polygon_); }

// Truncated toward zero as a cast does: 2.5 gives 163840, -0.3 gives -19660.
void KsTestPolygon::place(int32_t i, double x, double y) {
    vertex(i).sx = static_cast<KsFixed>(x * 65536.0);
    vertex(i).sy = static_cast<KsFixed>(y * 65536.0);
}
