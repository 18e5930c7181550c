// tests/dos_present_test.cpp: camera rasters of the DOS device and their presentation into
// video memory: back buffers and row tables, the shared z-buffer, the bank walk checked byte
// for byte against an independent reference in VGA and VESA modes (granularities, pitches,
// split windows, 5:6:5 to 5:5:5), the window moves, rectangle subtraction, show rectangles cut
// to the screen, and a rendered scene reaching the screen.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "devices/dos_present.h"
#include "dos_support.h"
#include "raster/driver.h"
#include "test_values.h"

namespace {

constexpr uint8_t kSentinel = 0xEE;

// A position code: every pixel of a back buffer differs from its neighbours in every byte.
uint32_t patternAt(int32_t x, int32_t y, int32_t depth) {
    const uint32_t v = uint32_t(x) * 0x9E37u + uint32_t(y) * 0x7F4Bu + 0x1234u;
    return depth == 8 ? (v >> 3) & 0xFF : (v >> 1) & 0xFFFF;
}

void fillPattern(KsCamera* camera) {
    const KsImage& image = camera->deviceImage;
    auto** rows = static_cast<uint8_t**>(image.rowTable);
    for (int32_t y = 0; y < image.height; ++y) {
        for (int32_t x = 0; x < image.width; ++x) {
            const uint32_t p = patternAt(x, y, image.depth);
            if (image.depth == 8) rows[y][x] = static_cast<uint8_t>(p);
            else std::memcpy(rows[y] + 2 * x, &p, 2);
        }
    }
}

uint16_t to555(uint16_t p) { return static_cast<uint16_t>(((p >> 1) & 0x7FE0) | (p & 0x1F)); }

// What video memory must hold after showing rectangles of a camera: written pixel by pixel
// from the back buffer at the screen position, cut to the screen, sentinel everywhere else.
class ScreenReference {
public:
    ScreenReference() : bytes_(PlatVideoMemory(), PlatVideoMemory() + PlatVideoMemorySize()) {}

    void show(const KsCamera* camera, const KsRect& r) {
        const PlatModeState m = PlatCurrentMode();
        const KsImage& image = camera->deviceImage;
        const int32_t bpp = m.bitsPerPixel == 8 ? 1 : 2;
        for (int32_t y = r.y; y < r.y + r.height; ++y) {
            for (int32_t x = r.x; x < r.x + r.width; ++x) {
                const int32_t sx = x + camera->viewportX, sy = y + camera->viewportY;
                if (x < 0 || y < 0 || x >= image.width || y >= image.height) continue;
                if (sx < 0 || sy < 0 || sx >= m.width || sy >= m.height) continue;
                const uint8_t* from = image.pixels + int64_t{y} * image.stride + x * bpp;
                uint8_t* to = bytes_.data() + int64_t{sy} * m.pitch + int64_t{sx} * bpp;
                if (bpp == 1) {
                    *to = *from;
                } else {
                    uint16_t p;
                    std::memcpy(&p, from, 2);
                    if (m.bitsPerPixel == 15) p = to555(p);
                    std::memcpy(to, &p, 2);
                }
            }
        }
    }

    // Empty when video memory matches, else where it first differs.
    std::string compare() const {
        const uint8_t* v = PlatVideoMemory();
        for (size_t i = 0; i < bytes_.size(); ++i) {
            if (v[i] != bytes_[i]) {
                const PlatModeState m = PlatCurrentMode();
                return "byte " + std::to_string(i) + " (row " + std::to_string(i / m.pitch) +
                       ", column byte " + std::to_string(i % m.pitch) + "): " +
                       std::to_string(v[i]) + " instead of " + std::to_string(bytes_[i]);
            }
        }
        return {};
    }

private:
    std::vector<uint8_t> bytes_;
};

class DosPresent : public DosTest {
protected:
    // Opens a mode with the adapter profile after `edit`, and a camera covering the screen.
    KsCamera* openWithCamera(int32_t w, int32_t h, int32_t depth,
                             const std::function<void(PlatProfile&)>& edit = {}) {
        PlatProfile profile = PlatDefaultProfile();
        if (edit) edit(profile);
        PlatResetMachine(profile);
        EXPECT_EQ(openMode(w, h, depth), -1);
        KsCamera* camera = KsCreateCamera(w, h, nullptr);
        EXPECT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, w, h);
        return camera;
    }
};

TEST_F(DosPresent, CamerasGetRowsWithSlackAndASpareRow) {
    struct Case { int32_t depth, width, stride; };
    for (const Case c : {Case{8, 320, 324}, Case{16, 320, 644}, Case{8, 1, 4}, Case{8, 7, 8},
                         Case{16, 6, 16}, Case{8, 0, 4}}) {
        ASSERT_EQ(openMode(320, 200, c.depth), -1);
        KsCamera* camera = KsCreateCamera(c.width, 10, nullptr);
        ASSERT_NE(camera, nullptr);
        const KsImage& image = camera->deviceImage;
        EXPECT_EQ(image.stride, c.stride) << c.width;
        EXPECT_EQ(image.width, c.width);
        EXPECT_EQ(image.height, 10);
        EXPECT_EQ(image.depth, c.depth);
        EXPECT_EQ(camera->raster, &camera->deviceImage);
        auto** rows = static_cast<uint8_t**>(image.rowTable);
        for (int32_t y = 0; y <= 10; ++y) EXPECT_EQ(rows[y], image.pixels + y * c.stride);
        std::memset(rows[10], 0xAB, size_t(c.stride));   // the spare row is the buffer's own
        EXPECT_EQ(KsDestroyCamera(camera), -1);
        closeLibrary();
    }
}

TEST_F(DosPresent, ApplicationRastersAreCheckedAndKept) {
    ASSERT_EQ(openMode(640, 480, 15), -1);
    KsImage* raster = KsCreateImage(100, 40, 16);
    ASSERT_NE(raster, nullptr);
    KsCamera* camera = KsCreateCamera(100, 40, raster);
    ASSERT_NE(camera, nullptr);
    EXPECT_EQ(camera->raster, raster);
    EXPECT_EQ(camera->deviceImage.pixels, raster->pixels);
    EXPECT_EQ(camera->deviceImage.stride, raster->stride);
    EXPECT_EQ(camera->deviceImage.depth, 16);
    EXPECT_EQ(KsDestroyCamera(camera), -1);
    EXPECT_NE(raster->pixels, nullptr);                 // still the application's

    // A raster of another depth, or one whose rows do not hold its width, is refused.
    KsImage* eight = KsCreateImage(100, 40, 8);
    EXPECT_EQ(KsCreateCamera(100, 40, eight), nullptr);
    EXPECT_EQ(KsGetRawError(), KS_E_DEPTH_MISMATCH);
    KsGetAndClearError();
    const int32_t stride = raster->stride;
    raster->stride = 100;
    EXPECT_EQ(KsCreateCamera(100, 40, raster), nullptr);
    EXPECT_EQ(KsGetRawError(), KS_E_BAD_IMAGE_SIZE);
    KsGetAndClearError();
    raster->stride = stride;
    // Sizes that no raster can have are refused.
    EXPECT_EQ(KsCreateCamera(-1, 40, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    EXPECT_EQ(KsCreateCamera(100, 1 << 20, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    KsDestroyImage(eight);
    KsDestroyImage(raster);
}

TEST_F(DosPresent, ZBufferCoversEveryCameraAndNeverShrinks) {
    ASSERT_EQ(openMode(800, 600, 16), -1);
    const KsRasterState& s = ks::rasterState();
    KsCamera* wide = KsCreateCamera(700, 50, nullptr);
    ASSERT_NE(wide, nullptr);
    EXPECT_GE(ks::zRowLength(s), 700);
    EXPECT_GE(s.zBufferRows, 51);
    KsCamera* tall = KsCreateCamera(100, 500, nullptr);
    ASSERT_NE(tall, nullptr);
    EXPECT_GE(ks::zRowLength(s), 700);                  // still covers the wide camera
    EXPECT_GE(s.zBufferRows, 501);
    // An application raster larger than the size asked for is covered by its own size.
    KsImage* big = KsCreateImage(780, 560, 16);
    KsCamera* own = KsCreateCamera(10, 10, big);
    ASSERT_NE(own, nullptr);
    EXPECT_GE(ks::zRowLength(s), 780);
    EXPECT_GE(s.zBufferRows, 561);

    // A refused growth keeps the old z-buffer and creates no camera.
    const uint16_t* before = s.zBuffer;
    const int32_t rows = s.zBufferRows;
    ks::failAllocationAfter(1);                         // the camera record, then the z-buffer
    EXPECT_EQ(KsCreateCamera(800, 600, nullptr), nullptr);
    ks::failAllocationAfter(-1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(s.zBuffer, before);
    EXPECT_EQ(s.zBufferRows, rows);
    // A failed pixel or row table allocation leaks nothing (checked by the sanitizer build).
    for (int32_t successes : {1, 2}) {
        ks::failAllocationAfter(successes);
        EXPECT_EQ(KsCreateCamera(20, 20, nullptr), nullptr);
        ks::failAllocationAfter(-1);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    }
    KsDestroyCamera(own);
    KsDestroyImage(big);
}

// Every mode and adapter layout the bank walk must handle, presented with rectangles that start
// and end anywhere, straddle banks, end exactly at a bank boundary, reach past the screen or
// sit at an offset.
TEST_F(DosPresent, PresentedBytesMatchTheReference) {
    struct Case {
        const char* name;
        int32_t w, h, depth;
        std::function<void(PlatProfile&)> edit;
    };
    auto mode = [](PlatProfile& p, uint16_t n) -> PlatVesaMode& { return *PlatFindProfileMode(p, n); };
    const Case cases[] = {
        {"13h", 320, 200, 8, {}},
        {"640x480x8", 640, 480, 8, {}},
        {"640x480x8 granularity 4", 640, 480, 8, [&](PlatProfile& p) { mode(p, 0x101).winGranularity = 4; }},
        {"640x400x8 pitch 704", 640, 400, 8, [&](PlatProfile& p) { mode(p, 0x100).bytesPerScanLine = 704; }},
        {"800x600x16", 800, 600, 16, {}},
        {"800x600x16 granularity 16", 800, 600, 16, [&](PlatProfile& p) { mode(p, 0x114).winGranularity = 16; }},
        {"640x480x15", 640, 480, 15, {}},
        {"320x200x15 pitch 700", 320, 200, 15, [&](PlatProfile& p) { mode(p, 0x10D).bytesPerScanLine = 700; }},
        {"1280x1024x16", 1280, 1024, 16, {}},
        {"1024x768x8 window B writes", 1024, 768, 8,
         [&](PlatProfile& p) {
             PlatVesaMode& m = mode(p, 0x105);
             m.winAAttributes = 0x03;                   // readable only
             m.winBAttributes = 0x05;                   // writable only
             m.winBSegment = 0xA000;
         }},
    };
    for (const Case& c : cases) {
        KsCamera* camera = openWithCamera(c.w, c.h, c.depth, c.edit);
        ASSERT_NE(camera, nullptr) << c.name;
        fillPattern(camera);
        std::memset(PlatVideoMemory(), kSentinel, PlatVideoMemorySize());
        ScreenReference expected;
        const int32_t pitch = PlatCurrentMode().pitch;
        const int32_t bpp = c.depth == 8 ? 1 : 2;
        const int32_t bankRow = 65536 / pitch;          // the first row that meets a bank end
        const KsRect rects[] = {
            {0, 0, c.w, c.h},
            {3, bankRow - 2, c.w - 7, 5},
            {1, bankRow, 1, 1},
            {c.w - 1, 0, 1, c.h},
            {5, 2 * bankRow - 1, c.w / 2 + 1, 3},
            {0, (65536 * 3) / pitch - 1, c.w, 2},
            {-20, -10, 50, 30},                         // cut to the raster
            {c.w - 10, c.h - 5, 40, 40},
        };
        // Change the picture between the rectangles so that each one's bytes are its own.
        for (const KsRect& r : rects) {
            KsDosShowRect(camera, &r, 0);
            expected.show(camera, r);
            auto** rows = static_cast<uint8_t**>(camera->deviceImage.rowTable);
            for (int32_t y = 0; y < c.h; ++y)
                for (int32_t i = 0; i < c.w * bpp; ++i) rows[y][i] = static_cast<uint8_t>(rows[y][i] + 37);
        }
        EXPECT_EQ(expected.compare(), "") << c.name;
        EXPECT_EQ(PlatVideoRefusals(), 0u) << c.name;

        // An offset viewport: the camera moved on the screen and cut at its edges.
        KsSetCameraViewport(camera, 13, 7, c.w, c.h);
        const KsRect whole{0, 0, c.w, c.h};
        KsDosShowRect(camera, &whole, 0);
        expected.show(camera, whole);
        KsSetCameraViewport(camera, -9, -4, c.w, c.h);
        KsDosShowRect(camera, &whole, 0);
        expected.show(camera, whole);
        EXPECT_EQ(expected.compare(), "") << c.name << " offset";
        EXPECT_EQ(PlatVideoRefusals(), 0u) << c.name;
        closeLibrary();
    }
}

TEST_F(DosPresent, WindowMovesOncePerBank) {
    struct Case { int32_t w, h, depth; uint16_t mode, granularity; std::vector<uint32_t> positions; };
    const Case cases[] = {
        {640, 480, 8, 0x101, 64, {0, 1, 2, 3, 4}},
        {640, 480, 8, 0x101, 4, {0, 16, 32, 48, 64}},
        {800, 600, 16, 0x114, 64, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14}},
    };
    for (const Case& c : cases) {
        KsCamera* camera = openWithCamera(c.w, c.h, c.depth, [&](PlatProfile& p) {
            PlatFindProfileMode(p, c.mode)->winGranularity = c.granularity;
        });
        ASSERT_NE(camera, nullptr);
        PlatClearLogs();
        const KsRect whole{0, 0, c.w, c.h};
        KsDosShowRect(camera, &whole, 0);
        std::vector<uint32_t> moves;
        for (const PlatWindowMove& m : PlatWindowLog()) {
            EXPECT_EQ(m.window, 0u);
            moves.push_back(m.position);
        }
        EXPECT_EQ(moves, c.positions) << c.w << "x" << c.h << " granularity " << c.granularity;
        EXPECT_EQ(ks::dosDisplay().windowPosition, c.positions.back());
        closeLibrary();
    }
    // In mode 13h nothing moves.
    KsCamera* camera = openWithCamera(320, 200, 8);
    PlatClearLogs();
    const KsRect whole{0, 0, 320, 200};
    KsDosShowRect(camera, &whole, 0);
    EXPECT_TRUE(PlatWindowLog().empty());
}

// Rows that end exactly at a bank end need no split, but the window still moves after them:
// with a pitch of 1024 bytes, row 63 ends at the end of bank 0.
TEST_F(DosPresent, RowEndingAtABankBoundary) {
    KsCamera* camera = openWithCamera(1024, 768, 8);
    ASSERT_NE(camera, nullptr);
    fillPattern(camera);
    std::memset(PlatVideoMemory(), kSentinel, PlatVideoMemorySize());
    ScreenReference expected;
    PlatClearLogs();
    const KsRect rows{0, 62, 1024, 3};
    KsDosShowRect(camera, &rows, 0);
    expected.show(camera, rows);
    EXPECT_EQ(expected.compare(), "");
    ASSERT_EQ(PlatWindowLog().size(), 2u);
    EXPECT_EQ(PlatWindowLog()[0].position, 0u);
    EXPECT_EQ(PlatWindowLog()[1].position, 1u);
}

TEST_F(DosPresent, FifteenBitModesConvertEachPixel) {
    KsCamera* camera = openWithCamera(640, 480, 15);
    ASSERT_NE(camera, nullptr);
    auto** rows = static_cast<uint8_t**>(camera->deviceImage.rowTable);
    const uint16_t in[4] = {0xF800, 0x07E0, 0x001F, 0xFFFF};
    const uint16_t out[4] = {0x7C00, 0x03E0, 0x001F, 0x7FFF};
    std::memcpy(rows[0], in, sizeof in);
    const KsRect r{0, 0, 4, 1};
    KsDosShowRect(camera, &r, 0);
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(ksScreenPixel(i, 0), out[i]) << i;
}

// The pieces and the covered part of a subtraction tile the fragment exactly.
TEST_F(DosPresent, SubtractionPartitionsTheFragment) {
    struct Case { const char* name; KsRect a, b; int32_t dx, dy; int32_t overlap, pieces; };
    const Case cases[] = {
        {"disjoint", {0, 0, 10, 10}, {20, 20, 5, 5}, 0, 0, 0, 0},
        {"inside", {0, 0, 10, 10}, {3, 4, 2, 2}, 0, 0, 1, 4},
        {"containing", {2, 2, 4, 4}, {0, 0, 10, 10}, 0, 0, 1, 0},
        {"corner", {0, 0, 10, 10}, {7, 7, 6, 6}, 0, 0, 1, 2},
        {"edge", {0, 0, 10, 10}, {-2, 3, 5, 4}, 0, 0, 1, 3},
        {"touching right", {0, 0, 10, 10}, {10, 2, 4, 4}, 0, 0, 1, 3},
        {"touching below", {0, 0, 10, 10}, {2, 10, 4, 4}, 0, 0, 1, 1},
        {"offset", {0, 0, 10, 10}, {103, 54, 2, 2}, 100, 50, 1, 4},
        {"offset disjoint", {0, 0, 10, 10}, {3, 4, 2, 2}, 100, 50, 0, 0},
    };
    for (const Case& c : cases) {
        KsRect out[4];
        KsRect covered{};
        int32_t n = -1;
        EXPECT_EQ(KsDosSubtractRect(&c.a, &c.b, c.dx, c.dy, out, &covered, &n), c.overlap) << c.name;
        EXPECT_EQ(n, c.pieces) << c.name;
        if (c.overlap == 0) continue;
        // Count how often each pixel of a 40 x 40 field around the fragment is covered.
        std::vector<int32_t> hits(40 * 40, 0);
        auto paint = [&](const KsRect& r) {
            for (int32_t y = r.y; y < r.y + r.height; ++y)
                for (int32_t x = r.x; x < r.x + r.width; ++x) ++hits[size_t((y + 15) * 40 + x + 15)];
        };
        for (int32_t i = 0; i < n; ++i) {
            EXPECT_GT(out[i].width, 0) << c.name;
            EXPECT_GT(out[i].height, 0) << c.name;
            paint(out[i]);
        }
        if (covered.width > 0 && covered.height > 0) paint(covered);
        for (int32_t y = -15; y < 25; ++y) {
            for (int32_t x = -15; x < 25; ++x) {
                const bool in = x >= c.a.x && x < c.a.x + c.a.width && y >= c.a.y && y < c.a.y + c.a.height;
                ASSERT_EQ(hits[size_t((y + 15) * 40 + x + 15)], in ? 1 : 0) << c.name << " at " << x << "," << y;
            }
        }
        // The covered part is the sprite's rectangle seen from the raster, cut to the fragment.
        const int32_t bx = c.b.x - c.dx, by = c.b.y - c.dy;
        EXPECT_EQ(covered.x, std::max(bx, c.a.x)) << c.name;
        EXPECT_EQ(covered.y, std::max(by, c.a.y)) << c.name;
    }
}

TEST_F(DosPresent, EmptyRectangleEndsTheFrameAndPresentsNothing) {
    KsCamera* camera = openWithCamera(320, 200, 8);
    fillPattern(camera);
    std::memset(PlatVideoMemory(), kSentinel, 64000);
    const uint32_t frames = PlatFrameCount();
    for (const KsRect r : {KsRect{0, 0, 0, 0}, KsRect{5, 5, 0, 10}, KsRect{5, 5, 10, 0}}) {
        KsDosShowRect(camera, &r, 0);
    }
    EXPECT_EQ(PlatFrameCount(), frames + 3);
    // A rectangle wholly off the raster or the screen shows nothing and ends nothing.
    for (const KsRect r : {KsRect{320, 0, 10, 10}, KsRect{-30, 0, 10, 10}, KsRect{0, 0, -5, 10}}) {
        KsDosShowRect(camera, &r, 0);
    }
    EXPECT_EQ(PlatFrameCount(), frames + 3);
    for (int32_t i = 0; i < 64000; ++i) ASSERT_EQ(PlatVideoMemory()[i], kSentinel) << i;
    // Through the library: one show batch is one frame.
    KsDamageCameraViewport(camera);
    KsShowCameraRasters(camera, 0);
    EXPECT_EQ(PlatFrameCount(), frames + 4);
}

// Presentation reads each camera with its own rows, whichever camera was updated last.
TEST_F(DosPresent, EachCameraIsPresentedWithItsOwnStride) {
    ASSERT_EQ(openMode(640, 480, 16), -1);
    KsImage* raster = KsCreateImage(100, 30, 16);        // stride 200
    ASSERT_NE(raster, nullptr);
    KsCamera* own = KsCreateCamera(100, 30, raster);
    KsCamera* big = KsCreateCamera(640, 480, nullptr);   // stride 1284
    ASSERT_NE(own, nullptr);
    ASSERT_NE(big, nullptr);
    KsSetCameraViewport(own, 50, 60, 100, 30);
    fillPattern(own);
    KsBeginCameraUpdate(big);
    EXPECT_EQ(ks::dosDisplay().backStride, 1284);
    EXPECT_EQ(ks::dosDisplay().spanDither, ks::rasterState().ditherX);
    KsEndCameraUpdate(big);
    std::memset(PlatVideoMemory(), kSentinel, PlatVideoMemorySize());
    ScreenReference expected;
    const KsRect whole{0, 0, 100, 30};
    KsDosShowRect(own, &whole, 0);
    expected.show(own, whole);
    EXPECT_EQ(expected.compare(), "");
    KsDestroyCamera(own);
    KsDestroyImage(raster);
}

uint32_t pixelOf(const KsCamera* camera, int32_t x, int32_t y) {
    const KsImage& image = camera->deviceImage;
    const uint8_t* row = image.pixels + int64_t{y} * image.stride;
    return image.depth == 16 ? uint32_t(row[2 * x] | row[2 * x + 1] << 8) : row[x];
}

// A lit scene drawn through the DOS device and shown: the screen holds the camera's pixels.
TEST_F(DosPresent, RenderedSceneReachesTheScreen) {
    struct Case { int32_t w, h, depth; };
    for (const Case c : {Case{320, 200, 8}, Case{640, 480, 15}, Case{800, 600, 16}}) {
        ASSERT_EQ(openMode(c.w, c.h, c.depth), -1);
        KsCamera* camera = KsCreateCamera(240, 160, nullptr);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 40, 20, 240, 160);
        KsSetCameraViewWindow(camera, fx(0.6), fx(0.4));
        KsSetCameraBackColor(camera, fx(0.1), fx(0.1), fx(0.3));
        KsClump* box = KsCreateClump(8, 6);
        ASSERT_NE(box, nullptr);
        for (int i = 0; i < 8; ++i)
            KsAddClumpVertex(box, (i & 1) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE,
                             (i & 2) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE,
                             (i & 4) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE);
        static const int32_t faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                            {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
        for (const auto& f : faces) {
            int32_t quad[4] = {f[0], f[1], f[2], f[3]};
            KsAddClumpPolygon(box, 4, quad);
        }
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialColor(m, fx(1), fx(0.4), fx(0.2));
        KsSetMaterialSurface(m, fx(0.2), fx(0.8), 0);
        KsSetClumpMaterial(box, m);
        KsDestroyMaterial(m);
        KsMatrix* t = KsCreateMatrix();
        KsRotateMatrix(t, fx(1), fx(1), 0, fx(35), KS_COMBINE_REPLACE);
        KsTranslateMatrix(t, 0, 0, fx(-6), KS_COMBINE_POSTCONCAT);
        KsTransformClump(box, t, KS_COMBINE_REPLACE);
        KsDestroyMatrix(t);
        ASSERT_NE(KsCreateLight(KS_DIRECTIONAL_LIGHT, fx(-1), fx(-1), fx(-1), fx(0.8)), nullptr);

        KsBeginCameraUpdate(camera);
        KsClearCameraViewport(camera);
        KsRenderScene(KsGetDefaultScene());
        KsEndCameraUpdate(camera);
        std::memset(PlatVideoMemory(), kSentinel, PlatVideoMemorySize());
        ScreenReference expected;
        KsShowCameraRasters(camera, 0);
        expected.show(camera, KsRect{0, 0, 240, 160});
        EXPECT_EQ(KsGetError(), 0);
        EXPECT_EQ(expected.compare(), "") << c.w << "x" << c.h << "x" << c.depth;
        EXPECT_NE(pixelOf(camera, 120, 80), pixelOf(camera, 2, 2));   // the box is drawn
        const std::string name = "dos_scene_" + std::to_string(c.depth);
        std::filesystem::create_directories(KESTRINE_TEST_OUTPUT_DIR);
        EXPECT_TRUE(PlatWriteFramePpm((std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm").c_str()));
        closeLibrary();
    }
}

}  // namespace
