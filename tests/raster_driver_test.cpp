// tests/raster_driver_test.cpp: the raster driver's open, state and device entries.
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/fillers.h"
#include "test_raster_device.h"

namespace {

// Tests the raster driver. These tests cover how KsRasterOpen fills a device table by depth, what
// it and later calls keep in the shared ks::rasterState() (quotient table, shade table, z-buffer,
// dither pointers, row table), the camera entries (begin update, clears, backdrop blit, copy to
// image), the facing test, queries and controls, and the shade helpers. The fixture resets
// rampBase to 1 before each test, because open checks the ramps against it and some tests change
// it. TearDown closes both the test device and the driver, since some tests open the driver
// directly. The parameterised suite repeats the camera tests at depths 8 and 16. screenVertex
// places integer screen coordinates into 16.16 fixed point.
KsVertex screenVertex(int32_t x, int32_t y) {
    KsVertex v{};
    v.sx = x << 16;
    v.sy = y << 16;
    return v;
}

class RasterDriver : public ::testing::Test {
protected:
    void SetUp() override {
        KsGetAndClearError();
        ks::rasterState().rampBase = 1;
    }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        ksCloseTestRasterDevice();
        KsRasterClose();
        KsGetAndClearError();
    }
};

TEST_F(RasterDriver, OpenFillsTheTableByDepth) {
    struct Case {
        int32_t depth, result, shadeLevels;
        bool renderRoutines, shadeTable;
    };
    // A result of -1 means accepted and 0 means refused. Depths 4, 24 and 32 are refused, yet they
    // still record the depth and install the common entries. Shade levels are 8 at depth 1, the
    // ramp length at depth 8, and 32 at depth 16.
    const Case cases[] = {
        {1, -1, 8, false, false}, {8, -1, 23, true, true}, {16, -1, 32, true, true},
        {4, 0, 0, false, false},  {24, 0, 0, false, false}, {32, 0, 0, false, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.depth);
        KsDeviceTable table{};
        EXPECT_EQ(KsRasterOpen(&table, 320, 200, c.depth, 23), c.result);
        // Refusal by depth raises no error, unlike a bad ramp.
        EXPECT_EQ(KsGetAndClearError(), 0);   // an unsupported depth raises nothing
        EXPECT_EQ(table.depth, c.depth);
        EXPECT_EQ(table.shadeLevels, c.shadeLevels);
        EXPECT_EQ(table.maxPolygonVertices, 32);
        // The common entries are installed at every depth, with the quotient table.
        EXPECT_EQ(table.beginUpdate, KsRasterBeginUpdate);
        EXPECT_EQ(table.clearZRect, KsRasterClearZRect);
        EXPECT_EQ(table.isFrontFacing, KsRasterFacingTestFloat);
        EXPECT_EQ(table.colorToPixel, KsRasterColorToPixel);
        EXPECT_EQ(table.copyCameraToImage, KsRasterCopyToImage);
        EXPECT_EQ(table.query, KsRasterQuery);
        EXPECT_EQ(table.control, KsRasterControl);
        EXPECT_NE(ks::rasterState().quotientTable, nullptr);
        // Only depths 8 and 16 receive render routines.
        EXPECT_EQ(table.drawSolidFacet != nullptr, c.renderRoutines);
        EXPECT_EQ(table.drawTexturedVertexTranslucentZ != nullptr, c.renderRoutines);
        if (c.result != 0) {
            EXPECT_EQ(ks::rasterState().shadeTable != nullptr, c.shadeTable);
            // 10 ramps of 23 entries give 230 at depth 8; other depths have no ramps.
            EXPECT_EQ(ks::rasterState().rampEntries, c.depth == 8 ? 230 : 0);
            // Open never allocates a z-buffer; that happens later through KsRasterAllocZBuffer.
            EXPECT_EQ(ks::rasterState().zBuffer, nullptr);
        }
        KsRasterClose();
    }
}

TEST_F(RasterDriver, RenderSlotsGetTheRoutineNamedAfterThem) {
    KsDeviceTable t8{}, t16{};
    ASSERT_EQ(KsRasterOpen(&t8, 0, 0, 8, 23), -1);
    ASSERT_EQ(KsRasterOpen(&t16, 0, 0, 16, 23), -1);
    EXPECT_EQ(t8.drawSolidFacetZ, KsDrawSolidPolygonFacetZ8);
    EXPECT_EQ(t16.drawSolidFacetZ, KsDrawSolidPolygonFacetZ16);
    EXPECT_EQ(t8.drawPointCloudFacet, KsDrawPointCloudPolygonFacet8);
    EXPECT_EQ(t16.drawWireFrameVertexZ, KsDrawWireFramePolygonVertexZ16);
    EXPECT_EQ(t8.drawSolidVertexTranslucent, KsDrawSolidPolygonVertexTranslucent8);
    EXPECT_EQ(t16.drawTexturedVertexTranslucentZ, KsDrawTexturedPolygonVertexTranslucentZ16);
    // Every slot holds a routine of its own, so materials can tell their sampling apart.
    std::set<KsRenderRoutine> seen;
    // Both tables' slots are gathered, and together they must reach 48 distinct routines.
    for (int32_t slot = KS_FIRST_RENDER_SLOT; slot <= KS_LAST_RENDER_SLOT; ++slot) {
        seen.insert(*ks::renderSlot(t8, slot));
        seen.insert(*ks::renderSlot(t16, slot));
    }
    EXPECT_EQ(seen.size(), 48u);
}

// Ramps that do not fit the palette after the ramp base, or that are too short to have a dark
// and a light part, would divide by zero or write past the 256-entry palette: refused.
TEST_F(RasterDriver, OpenRefusesRampsThatDoNotFit) {
    struct Case {
        int32_t rampBase, n, result;
    };
    // The accepted cases fit rampBase + 10 * n <= 256 with rampBase >= 0 and n >= 2: base 6 with n
    // 25 ends exactly at 256 and is accepted, while base 7 gives 257, and base 1 with n 26 gives
    // 261, and both are refused.
    const Case cases[] = {{1, 0, 0}, {1, 1, 0}, {1, -5, 0}, {1, 26, 0}, {1, 25, -1},
                          {1, 2, -1}, {7, 25, 0}, {6, 25, -1}, {0, 25, -1}, {-1, 23, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.rampBase << " " << c.n);
        ks::rasterState().rampBase = c.rampBase;
        KsDeviceTable table{};
        EXPECT_EQ(KsRasterOpen(&table, 0, 0, 8, c.n), c.result);
        EXPECT_EQ(KsGetAndClearError(), c.result == 0 ? KS_E_OUT_OF_RANGE : 0);
        if (c.result == 0) {
            // A refused ramp leaves the table untouched, unlike a refused depth.
            EXPECT_EQ(table.beginUpdate, nullptr);   // nothing touched
        }
        KsRasterClose();
    }
    // Ramps only matter at depth 8.
    KsDeviceTable table{};
    // At depth 16 the ramp length is ignored, so 0 is accepted.
    EXPECT_EQ(KsRasterOpen(&table, 0, 0, 16, 0), -1);
}

TEST_F(RasterDriver, OpenReportsAllocationFailures) {
    for (int32_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        KsDeviceTable table{};
        // The first allocation fails, and open returns 0 with KS_E_OUT_OF_MEMORY.
        ks::failAllocationAfter(0);   // the quotient table
        EXPECT_EQ(KsRasterOpen(&table, 0, 0, depth, 23), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        EXPECT_EQ(ks::rasterState().quotientTable, nullptr);

        KsDeviceTable again{};
        // Now the second allocation fails; the entries installed before it remain, while the shade
        // table stays null.
        ks::failAllocationAfter(1);   // the shade table: the entries stay installed
        EXPECT_EQ(KsRasterOpen(&again, 0, 0, depth, 23), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        EXPECT_EQ(ks::rasterState().shadeTable, nullptr);
        EXPECT_NE(again.drawSolidFacet, nullptr);
        KsRasterClose();
    }
}

TEST_F(RasterDriver, QuotientTableTruncatesTowardZero) {
    KsDeviceTable table{};
    ASSERT_EQ(KsRasterOpen(&table, 0, 0, 8, 23), -1);
    const auto q = ks::rasterState().quotientTable;
    // Entry [r][e] is ((r - 32) << 16) / e truncated toward zero, so r = 0..64 covers numerators
    // -32..32; for example q[31][2] = -65536 / 2 = -32768.
    EXPECT_EQ(q[0][3], -699050);        // (-32 << 16) / 3; floor would give -699051
    EXPECT_EQ(q[64][7], 299593);        // (32 << 16) / 7
    EXPECT_EQ(q[31][2], -32768);
    EXPECT_EQ(q[32][5], 0);
    // Column 0 would be a division by zero and holds 0 instead.
    for (int32_t r = 0; r <= 64; ++r) EXPECT_EQ(q[r][0], 0);
    for (int32_t r = 0; r <= 64; ++r) {
        for (int32_t e = 1; e < 32; ++e) {
            const double exact = (r - 32) * 65536.0 / e;
            ASSERT_LT(std::abs(q[r][e] - exact), 1.0);
            // Truncation toward zero means no entry's magnitude exceeds the exact quotient.
            ASSERT_LE(std::abs(double(q[r][e])), std::abs(exact));
        }
    }
}

TEST_F(RasterDriver, ZBufferRowLengthIsASumOfTwoPowersOfTwo) {
    // Each expected length is the smallest value of the form 2^k or 2^k + 2^(k-1) that is at least
    // the width, and never less than 4. 320 gives 256 + 128 = 384, while 800 passes over 768 and
    // takes 1024.
    const std::pair<int32_t, int32_t> lengths[] = {{320, 384}, {640, 768},   {800, 1024},
                                                   {1024, 1024}, {1280, 1536}, {256, 256},
                                                   {1, 4},       {2, 4},       {3, 4}};
    for (auto [width, length] : lengths) {
        ASSERT_NE(KsRasterAllocZBuffer(width, 2), nullptr);
        EXPECT_EQ(ks::zRowLength(ks::rasterState()), length) << width;
        EXPECT_EQ(ks::rasterState().zBufferRows, 2);
    }
    // Across every width from 3 to 5000, the row length stays in [w, 2w).
    for (int32_t w = 3; w <= 5000; ++w) {
        ASSERT_NE(KsRasterAllocZBuffer(w, 1), nullptr);
        const int32_t length = ks::zRowLength(ks::rasterState());
        ASSERT_GE(length, w);
        ASSERT_LT(length, 2 * w);
    }
}

// A refused or failed regrow keeps the z-buffer the existing cameras draw with.
TEST_F(RasterDriver, ZBufferRefusalKeepsTheOldOne) {
    // A width of 320 gives rows of 384, which the cases below expect to survive every refusal.
    uint16_t* old = KsRasterAllocZBuffer(320, 201);
    ASSERT_NE(old, nullptr);
    struct Case {
        int32_t width, rows, error;
        int32_t failAfter;
    };
    // Zero or negative sizes are out of range. Sizes too large to allocate report out of memory,
    // and the last case forces a real allocation to fail.
    const Case cases[] = {{0, 10, KS_E_OUT_OF_RANGE, -1},
                          {10, 0, KS_E_OUT_OF_RANGE, -1},
                          {-4, 10, KS_E_OUT_OF_RANGE, -1},
                          {1 << 30, 1 << 20, KS_E_OUT_OF_MEMORY, -1},
                          {INT32_MAX, 3, KS_E_OUT_OF_MEMORY, -1},
                          {640, 481, KS_E_OUT_OF_MEMORY, 0}};
    for (const Case& c : cases) {
        ks::failAllocationAfter(c.failAfter);
        EXPECT_EQ(KsRasterAllocZBuffer(c.width, c.rows), nullptr);
        EXPECT_EQ(KsGetAndClearError(), c.error);
        EXPECT_EQ(ks::rasterState().zBuffer, old);
        EXPECT_EQ(ks::zRowLength(ks::rasterState()), 384);
        EXPECT_EQ(ks::rasterState().zBufferRows, 201);
    }
}

TEST_F(RasterDriver, DitherSeedsAreEightStepsOfTheGenerator) {
    // Each table advances by s ^ (s >> 6). Because entry 0 also follows entry 7, entries 8 to 15
    // repeat entries 0 to 7.
    for (const uint32_t* seeds : {KsDitherSeedsX, KsDitherSeedsY}) {
        for (int32_t i = 0; i < 15; ++i) {
            EXPECT_EQ(seeds[i + 1], seeds[i] ^ (seeds[i] >> 6)) << i;
        }
        EXPECT_EQ(seeds[0], seeds[7] ^ (seeds[7] >> 6));
    }
}

TEST_F(RasterDriver, BeginUpdateTakesTheCameraRaster) {
    ASSERT_EQ(ksOpenTestRasterDevice(16), -1);
    KsTestCamera cam(100, 50);
    ASSERT_TRUE(cam.created());
    // The expected dither pointers match the origin taken mod 8: 13 gives 5, and 6 gives 6.
    cam.setViewportOrigin(13, 6);
    const KsRasterState& s = ks::rasterState();
    EXPECT_EQ(s.ditherX, &KsDitherSeedsX[5]);
    EXPECT_EQ(s.ditherY, &KsDitherSeedsY[6]);
    EXPECT_EQ(s.stride, 204);   // 200 bytes of pixels, rounded down to 4, plus 4
    EXPECT_EQ(s.rowTable[3], cam.camera.deviceImage.pixels + 3 * 204);
    EXPECT_EQ(s.viewportWidthFixed, 100 << 16);
    EXPECT_EQ(s.viewportHeightFixed, 50 << 16);
    // The perspective camera gets mask 3; setting projection 2 and beginning again gives 1.
    EXPECT_EQ(s.fillerColumnMask, 3);
    cam.camera.projection = 2;   // parallel
    cam.begin();
    EXPECT_EQ(s.fillerColumnMask, 1);
}

TEST_F(RasterDriver, TestDeviceGrowsTheSharedZBufferAndNeverShrinksIt) {
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    // Both cameras share one z-buffer, which must cover the wider one's 320 columns and at least
    // 201 rows for the 200-row one.
    KsTestCamera wide(320, 20);
    KsTestCamera tall(16, 200);
    ASSERT_TRUE(wide.created() && tall.created());
    EXPECT_GE(ks::zRowLength(ks::rasterState()), 320);
    EXPECT_GE(ks::rasterState().zBufferRows, 201);
    EXPECT_TRUE(wide.guardsIntact());
    EXPECT_TRUE(tall.guardsIntact());
}

class RasterDriverByDepth : public RasterDriver, public ::testing::WithParamInterface<int32_t> {};

TEST_P(RasterDriverByDepth, ClearFillsTheRectangleWithTheBackgroundClipped) {
    ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    KsTestCamera cam(37, 21);
    ASSERT_TRUE(cam.created());
    cam.fill(0x77);
    cam.camera.backColor = static_cast<int32_t>(0xABCD1234);
    // The background colour is cut to the pixel size: low byte 0x34 at depth 8, low 16 bits 0x1234
    // at depth 16.
    const uint32_t expected = GetParam() == 8 ? 0x34u : 0x1234u;
    const KsRect inside{3, 2, 9, 5};
    KsRasterClearRect(&cam.camera, &inside);
    const KsRect crossing{30, 15, 100, 100};   // cut at the right and bottom edges
    KsRasterClearRect(&cam.camera, &crossing);
    const KsRect before{-5, -5, 7, 6};          // cut at the top and left
    KsRasterClearRect(&cam.camera, &before);
    auto in = [](const KsRect& r, int32_t x, int32_t y) {
        return x >= r.x && x < r.x + r.width && y >= r.y && y < r.y + r.height;
    };
    for (int32_t y = 0; y < cam.height(); ++y) {
        for (int32_t x = 0; x < cam.width(); ++x) {
            const bool cleared = in(inside, x, y) || in(crossing, x, y) || in(before, x, y);
            ASSERT_EQ(cam.pixel(x, y), cleared ? expected : 0x77u) << x << "," << y;
        }
    }
    EXPECT_TRUE(cam.guardsIntact());
}

TEST_P(RasterDriverByDepth, ZClearClearsItsColumnsAndNothingElse) {
    ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    KsTestCamera cam(40, 10);
    ASSERT_TRUE(cam.created());
    cam.fillZ(0xEEEE);
    const KsRect r{3, 2, 6, 3};   // odd start, even width: column 8 is the last cleared
    KsRasterClearZRect(&r);
    for (int32_t y = 0; y < 10; ++y) {
        for (int32_t x = 0; x < 40; ++x) {
            const bool cleared = x >= 3 && x <= 8 && y >= 2 && y <= 4;
            ASSERT_EQ(cam.z(x, y), cleared ? 0 : 0xEEEE) << x << "," << y;
        }
    }
    const KsRect huge{-100, -100, 100000, 100000};   // cut to the z-buffer
    KsRasterClearZRect(&huge);
    EXPECT_EQ(cam.z(39, 9), 0);
    EXPECT_TRUE(cam.guardsIntact());
}

TEST_P(RasterDriverByDepth, BackdropBlitCopiesTheSourceRectangleClipped) {
    const int32_t depth = GetParam();
    ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
    KsTestCamera cam(30, 20);
    ASSERT_TRUE(cam.created());
    cam.fill(0);
    KsImage* backdrop = KsCreateImage(16, 12, depth);
    ASSERT_NE(backdrop, nullptr);
    // Each source pixel gets a distinct value, 1 + x + 16y; the largest, 192, still fits a byte at
    // depth 8.
    auto source = [&](int32_t x, int32_t y) { return uint32_t(1 + x + 16 * y); };
    for (int32_t y = 0; y < 12; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const uint16_t v = static_cast<uint16_t>(source(x, y));
            std::memcpy(backdrop->pixels + y * backdrop->stride + x * depth / 8, &v, depth / 8);
        }
    }
    cam.camera.backdrop = backdrop;
    const KsRect part{2, 3, 5, 4};
    // The 5 x 4 block starting at source column 2, row 3 lands at raster column 10, row 1.
    KsRasterBlitBackdrop(&cam.camera, &part, 10, 1);
    for (int32_t y = 0; y < 4; ++y) {
        for (int32_t x = 0; x < 5; ++x) ASSERT_EQ(cam.pixel(10 + x, 1 + y), source(2 + x, 3 + y));
    }
    // Columns 9 and 15 lie just outside the 5-wide block and stay zero.
    EXPECT_EQ(cam.pixel(9, 1), 0u);
    EXPECT_EQ(cam.pixel(15, 1), 0u);
    // Rectangles reaching past the backdrop or the raster are cut to both.
    cam.fill(0);
    const KsRect wide{-3, 8, 40, 40};
    // The source is cut to start at column 0 and lands 3 columns right, at 23. The raster's 30
    // columns allow source columns 0 to 6, and the backdrop's rows 8 to 11 land at rows 15 to 18.
    KsRasterBlitBackdrop(&cam.camera, &wide, 20, 15);
    EXPECT_EQ(cam.pixel(23, 15), source(0, 8));
    EXPECT_EQ(cam.pixel(29, 18), source(6, 11));
    EXPECT_EQ(cam.pixel(22, 15), 0u);
    EXPECT_EQ(cam.pixel(29, 19), 0u);   // the backdrop has no row 12
    const KsRect all{0, 0, 16, 12};
    // A negative destination cuts 10 columns and 5 rows off the source, so raster pixel 0,0
    // receives source(10, 5).
    KsRasterBlitBackdrop(&cam.camera, &all, -10, -5);
    EXPECT_EQ(cam.pixel(0, 0), source(10, 5));
    EXPECT_TRUE(cam.guardsIntact());
    KsDestroyImage(backdrop);
}

TEST_P(RasterDriverByDepth, CopyToImageCopiesTheViewportRows) {
    const int32_t depth = GetParam();
    ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
    KsTestCamera cam(12, 7);
    ASSERT_TRUE(cam.created());
    for (int32_t y = 0; y < 7; ++y) {
        for (int32_t x = 0; x < 12; ++x) cam.setPixel(x, y, 3 + x * 7 + y * 13);
    }
    cam.camera.viewportWidth = 10;
    // The viewport shrinks to 10 x 6 inside the 12 x 7 raster, and only that many pixels per row
    // are copied.
    cam.camera.viewportHeight = 6;
    KsImage* image = KsCreateImage(10, 6, depth);
    ASSERT_NE(image, nullptr);
    EXPECT_EQ(KsRasterCopyToImage(&cam.camera, image), image);
    for (int32_t y = 0; y < 6; ++y) {
        const uint8_t* row = image->pixels + y * image->stride;
        EXPECT_EQ(std::memcmp(row, cam.camera.deviceImage.pixels + y * cam.camera.deviceImage.stride,
                              10 * depth / 8),
                  0);
    }
    // An image smaller than the viewport receives only what it holds.
    KsImage* small = KsCreateImage(3, 2, depth);
    ASSERT_NE(small, nullptr);
    EXPECT_EQ(KsRasterCopyToImage(&cam.camera, small), small);
    EXPECT_EQ(small->pixels[0], cam.camera.deviceImage.pixels[0]);
    KsDestroyImage(small);
    // The block starts at the raster's top-left corner wherever the viewport lies, and a larger
    // image keeps the rest of its pixels.
    cam.camera.viewportX = 2;
    cam.camera.viewportY = 1;
    KsImage* large = KsCreateImage(12, 7, depth);
    ASSERT_NE(large, nullptr);
    std::memset(large->pixels, 0xA5, size_t(large->stride) * 7);
    EXPECT_EQ(KsRasterCopyToImage(&cam.camera, large), large);
    const KsImage& from = cam.camera.deviceImage;
    for (int32_t y = 0; y < 7; ++y) {
        for (int32_t b = 0; b < 12 * depth / 8; ++b) {
            const bool copied = y < 6 && b < 10 * depth / 8;
            EXPECT_EQ(large->pixels[y * large->stride + b], copied ? from.pixels[y * from.stride + b] : 0xA5)
                << y << " " << b;
        }
    }
    KsDestroyImage(large);

    // Null cases: null, and the pending error is left as it was.
    KsSetError(KS_E_READ_FAILED);
    KsCamera noPixels{};
    EXPECT_EQ(KsRasterCopyToImage(&noPixels, image), nullptr);
    EXPECT_EQ(KsRasterCopyToImage(nullptr, image), nullptr);
    EXPECT_EQ(KsRasterCopyToImage(&cam.camera, nullptr), nullptr);
    // A default-constructed image has no pixels to receive a copy.
    KsImage empty{};
    EXPECT_EQ(KsRasterCopyToImage(&cam.camera, &empty), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_READ_FAILED);
    KsDestroyImage(image);
}

INSTANTIATE_TEST_SUITE_P(Depths, RasterDriverByDepth, ::testing::Values(8, 16));

TEST_F(RasterDriver, FloatFacingTestAcceptsCounterClockwiseAndEqualProducts) {
    struct Case {
        int32_t k[2], l[2], m[2];
        int32_t facing;
    };
    // Screen y grows downward, so the first triangle turns counter-clockwise on screen and counts
    // as facing.
    const Case cases[] = {
        {{0, 0}, {0, 10}, {10, 10}, 1},   // counter-clockwise on a y-down screen
        {{0, 0}, {10, 10}, {0, 10}, 0},   // clockwise
        {{5, 10}, {5, 5}, {5, 0}, 1},     // collinear: decided by the sign shortcut
        {{5, 0}, {5, 5}, {5, 10}, 0},
        {{0, 0}, {5, 5}, {10, 10}, 1},    // collinear, equal products: accepted
        {{10, 0}, {0, 10}, {20, 10}, 1},
        {{10, 0}, {20, 10}, {0, 10}, 0},
    };
    for (const Case& c : cases) {
        KsVertex k = screenVertex(c.k[0], c.k[1]), l = screenVertex(c.l[0], c.l[1]);
        KsVertex m = screenVertex(c.m[0], c.m[1]);
        KsVertex* const v[3] = {&k, &l, &m};
        EXPECT_EQ(KsRasterFacingTestFloat(v), c.facing)
            << c.k[0] << "," << c.k[1] << " " << c.l[0] << "," << c.l[1] << " " << c.m[0] << ","
            << c.m[1];
    }
}

TEST_F(RasterDriver, QueryAnswersByDepth) {
    struct Case {
        int32_t code;
        int32_t at1, at8, at16;   // answers; kBad for KS_E_BAD_QUERY
    };
    // kBad marks an answer of 0 with KS_E_BAD_QUERY rather than a value.
    constexpr int32_t kBad = 0x7FFF;
    const Case cases[] = {
        {KS_QUERY_DEPTH, 1, 8, 16},      {KS_QUERY_INDEXED, 0, -1, 0},
        {KS_QUERY_HAS_PALETTE, 0, -1, 0}, {KS_QUERY_RAMP_BASE, kBad, 1, kBad},
        {KS_QUERY_RAMP_COUNT, kBad, 10, kBad}, {KS_QUERY_RAMP_LENGTH, kBad, 23, kBad},
        {7, kBad, kBad, kBad},           {KS_QUERY_PALETTE_SIZE, kBad, 256, kBad},
        {0, kBad, kBad, kBad},           {99, kBad, kBad, kBad},
    };
    for (int32_t depth : {1, 8, 16}) {
        ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
        for (const Case& c : cases) {
            SCOPED_TRACE(testing::Message() << "depth " << depth << " code " << c.code);
            const int32_t answer = depth == 1 ? c.at1 : depth == 8 ? c.at8 : c.at16;
            // The preset value is checked only when the query succeeds and overwrites it.
            intptr_t out = 0x5555;
            if (answer == kBad) {
                EXPECT_EQ(KsQueryDevice(c.code, &out), 0);
                EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_QUERY);
            } else {
                EXPECT_EQ(KsQueryDevice(c.code, &out), -1);
                EXPECT_EQ(out, answer);
                EXPECT_EQ(KsGetAndClearError(), 0);
            }
        }
        EXPECT_EQ(KsRasterQuery(KS_QUERY_DEPTH, nullptr), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
        ksCloseTestRasterDevice();
    }
}

TEST_F(RasterDriver, ControlRefusesEveryCode) {
    for (int32_t code : {0, 1, 1005, -3}) {
        EXPECT_EQ(KsRasterControl(code, 1, nullptr), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_CONTROL);
    }
}

TEST_F(RasterDriver, ShadeIndexAndDeltaShiftByEightBits) {
    // The index is (a << 8) + b: 0x0102 << 8 = 0x010200, plus 0x0480, gives 0x010680. For
    // 0xFF000001, the shift drops the top byte and leaves 0x100.
    EXPECT_EQ(KsRasterShadeIndex(0x12, 0x34), 0x1234);
    EXPECT_EQ(KsRasterShadeIndex(0x0102, 0x0480), 0x010680);
    EXPECT_EQ(KsRasterShadeIndex(static_cast<int32_t>(0xFF000001), 0), 0x100);   // wraps
    // The delta is (b - a) << 8: 0x1C - 0x17 = 5 gives 0x500, and reversing the arguments gives
    // the negative.
    EXPECT_EQ(KsRasterShadeDelta(0x17, 0x1C), 0x500);
    EXPECT_EQ(KsRasterShadeDelta(0x1C, 0x17), -0x500);
}

TEST_F(RasterDriver, CloseReleasesAndReopenStartsAgain) {
    for (int round = 0; round < 3; ++round) {
        // Depths 8, 16 and 8 check that each close releases everything and that a later open
        // starts from nothing.
        ASSERT_EQ(ksOpenTestRasterDevice(round == 1 ? 16 : 8), -1);
        KsTestCamera cam(64, 48);
        ASSERT_TRUE(cam.created());
        EXPECT_NE(ks::rasterState().zBuffer, nullptr);
        ksCloseTestRasterDevice();
        EXPECT_EQ(ks::rasterState().zBuffer, nullptr);
        EXPECT_EQ(ks::rasterState().shadeTable, nullptr);
        EXPECT_EQ(ks::rasterState().quotientTable, nullptr);
    }
    // Opening again without a close releases what the first open built.
    KsDeviceTable table{};
    ASSERT_EQ(KsRasterOpen(&table, 0, 0, 8, 23), -1);
    ASSERT_NE(KsRasterAllocZBuffer(64, 10), nullptr);
    ASSERT_EQ(KsRasterOpen(&table, 0, 0, 16, 23), -1);
    EXPECT_EQ(ks::rasterState().zBuffer, nullptr);
}

// The library opens on the null device and then takes the test device over: KsClose closes it.
TEST_F(RasterDriver, TestDeviceRunsUnderAnOpenLibrary) {
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    KsTestDeviceOptions options{16, 23};
    // Test device options: depth 16 with ramps of 23 entries.
    ASSERT_EQ(KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr), -1);
    intptr_t depth = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_DEPTH, &depth), -1);
    EXPECT_EQ(depth, 16);
    KsTestCamera cam(32, 32);
    EXPECT_TRUE(cam.created());
    // KsClose reaches the installed test device, so its shade table is released.
    KsClose();
    EXPECT_EQ(ks::rasterState().shadeTable, nullptr);
}

}  // namespace
