// tests/raster_palette_test.cpp: palette ramps, shade tables and colour conversion.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <set>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/palette.h"
#include "test_raster_device.h"

namespace {

constexpr int32_t kOne = 0x10000;

class RasterPalette : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override {
        ksCloseTestRasterDevice();
        KsSetGamma(145635);
        KsGetAndClearError();
    }
    void open(int32_t depth, int32_t n = 23) { ASSERT_EQ(ksOpenTestRasterDevice(depth, n), -1); }
    static int32_t rampOfPixel(int32_t pixel, int32_t n) { return ((pixel & 0xFF) - 1) / n; }
};

KsColor colour(double r, double g, double b) {
    auto c = [](double v) { return static_cast<int32_t>(v * 65535.0); };
    return {c(r), c(g), c(b)};
}

// The ramp a colour is drawn from, by hue and saturation, with the ramps at index 1 onward.
TEST_F(RasterPalette, ColoursMapToTheNearestRamp) {
    open(8);
    struct Case {
        double r, g, b;
        int32_t ramp;
    };
    const Case cases[] = {
        {0, 0, 0, 0},        {1, 1, 1, 0},     {0.5, 0.52, 0.51, 0},   // near grey
        {1, 0, 0, 1},        {0.6, 0.3, 0.3, 2}, {1, 0.5, 0, 3},          // half a sixth: orange
        {1, 1, 0, 4},        {0, 1, 0, 5},     {0.5, 1, 0.5, 6},       {0, 1, 1, 7},
        {0, 0, 1, 8},        {1, 0, 1, 9},     {1, 0, 0.1, 1},          {0.6, 0.5, 0.5, 0},
    };
    for (const Case& c : cases) {
        const KsColor in = colour(c.r, c.g, c.b);
        const int32_t pixel = KsRasterColorToPixel(&in);
        EXPECT_EQ(pixel & 0xFF, 1 + c.ramp * 23) << c.r << " " << c.g << " " << c.b;
        KsColor back{};
        KsRasterPixelToColor(pixel, &back);
        EXPECT_EQ(back.red, in.red & 0xFF00);
        EXPECT_EQ(back.green, in.green & 0xFF00);
        EXPECT_EQ(back.blue, in.blue & 0xFF00);
    }
    const KsColor grey{0x8000, 0x8000 + 0xCCB, 0x8000};   // differences below 0xCCC are grey
    EXPECT_EQ(KsRasterColorToPixel(&grey) & 0xFF, 1);
    const KsColor full{0xFFFF, 0x8000, 0};
    EXPECT_EQ(static_cast<uint32_t>(KsRasterColorToPixel(&full)), 0xFF800000u | (1 + 3 * 23));
}

TEST_F(RasterPalette, SixteenBitPixelsAreFiveSixFive) {
    open(16);
    const KsColor white{0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(KsRasterColorToPixel(&white), 0xFFFF);
    const KsColor mixed{0x8421, 0x4210, 0x2108};
    EXPECT_EQ(KsRasterColorToPixel(&mixed), (0x10 << 11) | (0x10 << 5) | 0x4);
    KsColor back{};
    KsRasterPixelToColor(0xFFFF, &back);
    EXPECT_EQ(back.red, 0xF800);
    EXPECT_EQ(back.green, 0xFC00);
    EXPECT_EQ(back.blue, 0xF800);
    // A full 1.0 (0x10000) is kept at the top, not wrapped to black.
    const KsColor one{kOne, kOne, kOne};
    EXPECT_EQ(KsRasterColorToPixel(&one), 0xFFFF);
    const KsColor negative{-5, 0x10000, -kOne};
    EXPECT_EQ(KsRasterColorToPixel(&negative), 0x07E0);
}

TEST_F(RasterPalette, OtherDepthsPackBytesOrNothing) {
    const KsColor c{0x1234, 0x5678, 0x9ABC};
    struct Case {
        int32_t depth;
        uint32_t pixel;
        bool readsBack;
    };
    const Case cases[] = {{1, 0x12569A00u, true}, {2, 0x12569A00u, true},
                          {4, 0x12569A00u, false}, {24, 0, false}};
    for (const Case& k : cases) {
        SCOPED_TRACE(k.depth);
        ks::rasterState().depth = k.depth;
        EXPECT_EQ(static_cast<uint32_t>(KsRasterColorToPixel(&c)), k.pixel);
        KsColor out{7, 7, 7};
        KsRasterPixelToColor(0x12569AFF, &out);
        EXPECT_EQ(out.red, k.readsBack ? 0x1200 : 7);
        EXPECT_EQ(out.green, k.readsBack ? 0x5600 : 7);
        EXPECT_EQ(out.blue, k.readsBack ? 0x9A00 : 7);
    }
}

TEST_F(RasterPalette, RgbToHsvGivesSixthsOfATurn) {
    struct Case {
        int32_t r, g, b;
        int32_t hue, saturation, value;
    };
    const Case cases[] = {
        {0xFFFF, 0, 0, 0, 0xFFFF, 0xFFFF},
        {0, 0xFFFF, 0, 0x20000, 0xFFFF, 0xFFFF},
        {0, 0, 0xFFFF, 0x40000, 0xFFFF, 0xFFFF},
        {0xFFFF, 0, 0xFFFF, 0x50001, 0xFFFF, 0xFFFF},   // red first among equal maxima
        {0x8000, 0x8000, 0x8000, -1, 0, 0x8000},
        {0x1000, 0x1000 + 0xCCB, 0x1000, -1, 0, 0x1CCB},
    };
    for (const Case& c : cases) {
        const KsColor in{c.r, c.g, c.b};
        KsHsv out{};
        EXPECT_EQ(KsRasterRgbToHsv(&in, &out), &out);
        EXPECT_EQ(out.hue, c.hue) << c.r << " " << c.g << " " << c.b;
        EXPECT_EQ(out.saturation, c.saturation);
        EXPECT_EQ(out.value, c.value);
    }
    // Red with a little blue wraps below 0 to just under 6.0.
    const KsColor rose{0xFFFF, 0, 0x2000};
    KsHsv out{};
    KsRasterRgbToHsv(&rose, &out);
    EXPECT_GT(out.hue, 0x58000);
    EXPECT_LT(out.hue, 0x60000);
}

TEST_F(RasterPalette, HsvToRgbSectors) {
    uint8_t r, g, b;
    KsRasterHsvToRgb(0, kOne, kOne, &r, &g, &b);
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{255, 0, 0}));
    KsRasterHsvToRgb(0x5555, kOne, 0x8000, &r, &g, &b);   // green at half value
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{0, 127, 0}));
    KsRasterHsvToRgb(0x8000, 0x8000, kOne, &r, &g, &b);   // cyan, half saturated
    EXPECT_EQ((std::array<int, 3>{r, g, b}), (std::array<int, 3>{127, 255, 255}));
    // A whole turn is red again (the literal conversion would write nothing there), and
    // saturations above 1.0 are taken as 1.0 rather than wrapping the bytes.
    for (KsFixed v : {0x4000, 0xCCCC, kOne}) {
        uint8_t r0, g0, b0, r1, g1, b1;
        KsRasterHsvToRgb(0, 0xC000, v, &r0, &g0, &b0);
        r1 = g1 = b1 = 99;
        KsRasterHsvToRgb(kOne, 0xC000, v, &r1, &g1, &b1);
        EXPECT_EQ((std::array<int, 3>{r0, g0, b0}), (std::array<int, 3>{r1, g1, b1}));
        KsRasterHsvToRgb(0x2AAA, kOne, v, &r0, &g0, &b0);
        KsRasterHsvToRgb(0x2AAA, 3 * kOne, v, &r1, &g1, &b1);
        EXPECT_EQ((std::array<int, 3>{r0, g0, b0}), (std::array<int, 3>{r1, g1, b1}));
    }
}

// With gamma 1.0 the ramp values pass the gamma step almost unchanged: exactly the byte
// values listed below come out one less, through the rounding of c x (1/255) x 255.
TEST_F(RasterPalette, RampsAtGammaOne) {
    open(8, 23);   // the installer resets the gamma: set it, then rebuild
    KsSetGamma(kOne);
    ks::buildAllRamps(23);
    const std::set<int> lowered = {33,  37,  41,  45,  49,  53,  57,  61,  66,  74,  82,  90,
                                   98,  106, 114, 122, 132, 148, 164, 180, 196, 212, 228, 244};
    auto gammaOne = [&](int c) { return lowered.count(c) ? c - 1 : c; };
    // Grey ramp, dark part: 17 entries with value steps of 0x0C0C.
    for (int32_t k = 0; k < 17; ++k) {
        const int byte = static_cast<int>((int64_t{k} * 0x0C0C * 255) >> 16);
        EXPECT_EQ(KsRasterPalette.red[k], gammaOne(byte)) << k;
        EXPECT_EQ(KsRasterPalette.green[k], KsRasterPalette.red[k]);
    }
    // Red ramp: entry 0 black, entry 16 red at value 0.753 (byte 191).
    EXPECT_EQ(KsRasterPalette.red[23], 0);
    EXPECT_EQ(KsRasterPalette.red[23 + 16], 191);
    EXPECT_EQ(KsRasterPalette.green[23 + 16], 0);
    EXPECT_EQ(KsRasterPalette.blue[23 + 16], 0);
    // Light part: saturation falls, value rises towards (not to) white.
    const int32_t last = 23 + 22;
    EXPECT_GT(KsRasterPalette.green[last], KsRasterPalette.green[23 + 17]);
    EXPECT_LT(KsRasterPalette.green[last], 255);
    // No listed value survives the gamma step (none follows another in the list).
    for (int32_t e = 0; e < 230; ++e) {
        for (uint8_t c : {KsRasterPalette.red[e], KsRasterPalette.green[e], KsRasterPalette.blue[e]}) {
            ASSERT_EQ(lowered.count(c), 0u) << e;
        }
    }
}

// The light part holds floor(N / 4 + 1/2) entries: the dark part ends where the value step
// changes from 0xCCCC / m to 0x3333 / q.
TEST_F(RasterPalette, LightPartLengthFollowsTheRampLength) {
    const std::pair<int32_t, int32_t> lengths[] = {{23, 6}, {16, 4}, {10, 3}, {25, 6}, {2, 1}};
    for (auto [n, q] : lengths) {
        open(8, n);
        KsSetGamma(kOne);
        ks::buildAllRamps(n);
        const int32_t m = n - q;
        // The grey ramp's first light entry has value 0.8 (0xCCCC -> byte 203).
        EXPECT_EQ(KsRasterPalette.red[m], 203) << n;
        if (m > 1) {
            EXPECT_LT(KsRasterPalette.red[m - 1], 203) << n;
        }
        ksCloseTestRasterDevice();
    }
}

TEST_F(RasterPalette, RampControlRefusesBadRampsAndKeepsTheRest) {
    open(8);
    uint8_t before[256];
    std::memcpy(before, KsRasterPalette.red, 256);
    KsRasterBuildColorRamp(10, 0, kOne);
    KsRasterBuildColorRamp(-1, 0, kOne);
    EXPECT_EQ(std::memcmp(before, KsRasterPalette.red, 256), 0);
    // Rebuilding ramp 2 with full saturation makes it the red ramp's twin.
    KsRasterBuildColorRamp(2, 0, kOne);
    EXPECT_EQ(std::memcmp(&KsRasterPalette.red[46], &KsRasterPalette.red[23], 23), 0);
    EXPECT_EQ(std::memcmp(&KsRasterPalette.green[46], &KsRasterPalette.green[23], 23), 0);
    // Hue 1.0 is the same as hue 0.
    KsRasterBuildColorRamp(2, kOne, kOne);
    EXPECT_EQ(std::memcmp(&KsRasterPalette.red[46], &KsRasterPalette.red[23], 23), 0);
    EXPECT_EQ(std::memcmp(&KsRasterPalette.blue[46], &KsRasterPalette.blue[23], 23), 0);
}

// Shade table at depth 8, in ramp-entry terms for N = 23 (h = 11).
TEST_F(RasterPalette, EightBitShadeTableMovesAlongTheRamp) {
    open(8, 23);
    const uint8_t* t = ks::rasterState().shadeTable;
    auto entry = [&](int32_t level, int32_t ramp, int32_t k) {
        const int32_t start = 1 + ramp * 23;
        return t[level * 256 + start + k] - start;
    };
    for (int32_t ramp = 0; ramp < 10; ++ramp) {
        SCOPED_TRACE(ramp);
        for (int32_t k = 0; k < 23; ++k) {
            EXPECT_EQ(entry(11, ramp, k), k);               // the middle level: unchanged
            EXPECT_EQ(entry(0, ramp, k), 2 * k / 23);       // entries 0..11 -> 0, 12..22 -> 1
            EXPECT_EQ(entry(22, ramp, k), 22);
        }
        EXPECT_EQ(entry(5, ramp, 10), 5);
        EXPECT_EQ(entry(10, ramp, 22), 21);
        EXPECT_EQ(entry(12, ramp, 0), 2);
        EXPECT_EQ(entry(17, ramp, 3), 13);
    }
    // Columns outside the ramps map to themselves; rows past the last level repeat it, rows
    // 128..255 (a level that wrapped below 0) repeat level 0.
    for (int32_t level = 0; level < 256; ++level) {
        EXPECT_EQ(t[level * 256 + 0], 0);
        EXPECT_EQ(t[level * 256 + 231], 231);
        EXPECT_EQ(t[level * 256 + 255], 255);
    }
    EXPECT_EQ(std::memcmp(t + 23 * 256, t + 22 * 256, 256), 0);
    EXPECT_EQ(std::memcmp(t + 127 * 256, t + 22 * 256, 256), 0);
    EXPECT_EQ(std::memcmp(t + 128 * 256, t, 256), 0);
    EXPECT_EQ(std::memcmp(t + 255 * 256, t, 256), 0);
}

TEST_F(RasterPalette, EightBitShadeTableStaysInsideEveryRamp) {
    for (int32_t n = 2; n <= 25; ++n) {
        open(8, n);
        const uint8_t* t = ks::rasterState().shadeTable;
        for (int32_t level = 0; level < n; ++level) {
            for (int32_t ramp = 0; ramp < 10; ++ramp) {
                const int32_t start = 1 + ramp * n;
                for (int32_t k = 0; k < n; ++k) {
                    const int32_t d = t[level * 256 + start + k] - start;
                    ASSERT_GE(d, 0) << n << " " << level << " " << k;
                    ASSERT_LT(d, n) << n << " " << level << " " << k;
                }
            }
        }
        ksCloseTestRasterDevice();
    }
}

TEST_F(RasterPalette, SixteenBitShadeTable) {
    open(16);
    const uint8_t* t = ks::rasterState().shadeTable;
    for (int32_t i = 0; i < 32; ++i) {
        for (int32_t j = 0; j < 32; ++j) {
            // The integer form of the table: round(j i / 23) up to level 23, then a straight
            // line from j at level 24 to 31 past level 31; never below 1.
            const int32_t expected =
                i <= 23 ? std::max(1, (2 * i * j + 23) / 46) : std::max(1, j + (i - 24) * (31 - j) / 7);
            ASSERT_EQ(t[i * 32 + j], expected) << i << " " << j;
        }
    }
    for (int32_t j = 0; j < 32; ++j) {
        EXPECT_EQ(t[0 * 32 + j], 1);
        EXPECT_EQ(t[1 * 32 + j], 1);
        EXPECT_EQ(t[31 * 32 + j], 31);
        EXPECT_EQ(t[23 * 32 + j], std::max(1, j));
        EXPECT_EQ(t[24 * 32 + j], std::max(1, j));
    }
    EXPECT_EQ(std::memcmp(t + 32 * 32, t + 31 * 32, 32), 0);
    EXPECT_EQ(std::memcmp(t + 127 * 32, t + 31 * 32, 32), 0);
    EXPECT_EQ(std::memcmp(t + 200 * 32, t, 32), 0);
}

}  // namespace
