// tests/test_raster_device.h: an off-screen display device for tests that draw.
//
// It plays the display device's part around the raster driver, without a display: it sets
// the ramp base, opens the driver on the device table, installs the integer facing test,
// creates camera rasters (rows padded to
// four bytes plus slack, one spare row, as a screen device lays them out) and grows the one
// shared z-buffer to cover every camera. Every raster and the z-buffer sit between guard
// bytes; the row slack and the spare row are guarded too. Tests check the guards after
// drawing, so a filler that writes outside its raster fails the test in plain builds as well
// as under the sanitizers.
//
// Two ways in:
//   - alone: ksOpenTestRasterDevice(depth) installs it as the library's device (no KsOpen
//     needed); ksCloseTestRasterDevice() closes it;
//   - under an open library: KsOpen("NullDevice", ...) and then
//     KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr); KsClose closes it.
#ifndef KESTRINE_TESTS_TEST_RASTER_DEVICE_H
#define KESTRINE_TESTS_TEST_RASTER_DEVICE_H

#include <cstdint>
#include <initializer_list>
#include <string>
#include <utility>
#include <vector>

#include "kestrine.h"

struct KsTestDeviceOptions {
    int32_t depth = 8;          // 8 or 16 (1 opens the driver but makes no camera rasters)
    int32_t rampLength = 23;    // palette ramp length at depth 8
};

// The device open routine; deviceArgument points at KsTestDeviceOptions, or is null for the
// defaults. Returns -1, or 0 when the driver refuses (its tables are then released).
int32_t ksTestRasterOpenDevice(KsDeviceTable* table, void* deviceArgument, int32_t count,
                               KsOpenOption* options);

int32_t ksOpenTestRasterDevice(int32_t depth, int32_t rampLength = 23);   // -1 or 0
void ksCloseTestRasterDevice();

// True when the guard bytes around the z-buffer are untouched (also when there is none).
bool ksTestZBufferGuardsIntact();
// True when the guard bytes around a raster this device made for the camera (KsCreateCamera
// without a raster), its row slack and its spare row are untouched; false for other cameras.
bool ksTestCameraGuardsIntact(const KsCamera* camera);

// A camera record on a raster of the test device, with the viewport covering the raster and
// the camera made current (begin update). The record is built here directly, as the camera
// module would; destruction gives the raster back.
class KsTestCamera {
public:
    KsTestCamera(int32_t width, int32_t height, int32_t projection = 1);
    ~KsTestCamera();
    KsTestCamera(const KsTestCamera&) = delete;
    KsTestCamera& operator=(const KsTestCamera&) = delete;

    bool created() const { return created_; }
    void begin();                                    // the device's begin update again
    void setViewportOrigin(int32_t x, int32_t y);    // moves the dither phase; begins again

    int32_t width() const { return camera.deviceImage.width; }
    int32_t height() const { return camera.deviceImage.height; }
    uint32_t pixel(int32_t x, int32_t y) const;      // 8- or 16-bit pixel value
    void setPixel(int32_t x, int32_t y, uint32_t value);
    void fill(uint32_t value);                       // every pixel of the raster
    uint16_t z(int32_t x, int32_t y) const;          // the shared z-buffer's entry
    void setZ(int32_t x, int32_t y, uint16_t value);
    void fillZ(uint16_t value);                      // the z entries under the raster

    bool guardsIntact() const;                       // raster and z-buffer guards
    bool writePpm(const std::string& name) const;    // KESTRINE_TEST_OUTPUT_DIR/name.ppm

    KsCamera camera{};

private:
    bool created_ = false;
};

// A screen polygon built directly, as the screen stage hands it to a render routine: the
// polygon record (material head, vertex pointers) and its own vertex records.
class KsTestPolygon {
public:
    explicit KsTestPolygon(int32_t vertexCount);
    // Vertices at whole pixels (x, y), in the given order.
    KsTestPolygon(std::initializer_list<std::pair<int32_t, int32_t>> pixels);
    ~KsTestPolygon();
    KsTestPolygon(const KsTestPolygon&) = delete;
    KsTestPolygon& operator=(const KsTestPolygon&) = delete;

    KsPolygon* get() { return polygon_; }
    KsPolygon& operator*() { return *polygon_; }
    KsPolygon* operator->() { return polygon_; }
    KsVertex& vertex(int32_t i) { return vertices_[static_cast<size_t>(i)]; }
    int32_t count() const { return static_cast<int32_t>(vertices_.size()); }
    void place(int32_t i, double x, double y);   // sx, sy as 16.16 pixels (truncated)

private:
    std::vector<KsVertex> vertices_;
    KsPolygon* polygon_;
};

// Writes the camera raster as a binary PPM (8-bit pixels through the palette ramps, 16-bit
// pixels as 5:6:5) at path; false when the file cannot be written.
bool ksWriteRasterPpm(const KsCamera& camera, const std::string& path);

#endif
