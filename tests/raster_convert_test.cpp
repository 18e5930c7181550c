// tests/raster_convert_test.cpp: image-to-raster conversion: the gamma table and colour cube,
// palette matching with and without error diffusion, the index channel and 5:6:5 packing.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <set>
#include <vector>

#include "core/library.h"
#include "core/memory.h"
#include "kestrine.h"
#include "raster/convert.h"
#include "raster/driver.h"
#include "raster/palette.h"
#include "test_raster_device.h"

namespace {

// Tests KsRasterConvertImage, which turns 24-bit images and 8-bit images with their own palette
// into device rasters. Each test compares the result with helpers that work out the expected
// pixels independently: the cube-cell lookup (firstNearestInCell) and a full reference error
// diffusion (referenceDiffusion). The fixture keeps every image it is handed, so TearDown can
// destroy them. TearDown also disarms injected allocation failures, closes the test device and
// clears the pending error. Most tests call open() first, because conversion reads the ramp
// palette, gamma table and colour cube that the device builds, and matched pixels come out as
// rampBase plus a ramp entry. takeError returns the raw pending error only when one was set, and
// clears it either way.
int32_t takeError() {
    const int32_t raw = KsGetRawError();
    return KsGetAndClearError() == 0 ? 0 : raw;
}

// Ramp entry e's colour as the matching sees it (bytes << 8).
struct Colour {
    // Each component is in the 16-bit range used by matching, so byte 255 appears as 0xFF00.
    int32_t r, g, b;
};
// The argument is a ramp entry, not a device palette index, so callers subtract rampBase from
// converted pixels before calling this.
Colour rampColour(int32_t e) {
    return {KsRasterPalette.red[e] << 8, KsRasterPalette.green[e] << 8, KsRasterPalette.blue[e] << 8};
}

int32_t distanceOf(const Colour& c, const Colour& p) {
    // Each difference is rounded back to byte units before squaring, e.g. d = 0x0180 gives (0x0200
    // >> 8) = 2, which contributes 4.
    auto sq = [](int32_t d) { return ((d + 0x80) >> 8) * ((d + 0x80) >> 8); };
    return sq(c.r - p.r) + sq(c.g - p.g) + sq(c.b - p.b);
}

// The first entry of the smallest distance among a cell's candidates, found here directly.
int32_t firstNearestInCell(const Colour& c) {
    // The top two bits of each 16-bit component, with red most significant, select one of 64
    // cells: white 0xFFFF gives 3,3,3 and cell 63. Components above 0xFFFF would leave the cube,
    // so callers clamp first.
    const int32_t cell = (c.r >> 14) * 16 + (c.g >> 14) * 4 + (c.b >> 14);
    const int32_t* refs = ks::cubeCell(cell);
    int32_t best = refs[0];
    // The strict < keeps the earliest candidate on a tie, which matches the cell's own order,
    // where the lower entry comes first.
    for (int32_t k = 1; k < ks::cubeRefCount(); ++k) {
        if (distanceOf(c, rampColour(refs[k])) < distanceOf(c, rampColour(best))) best = refs[k];
    }
    return best;
}

// A w x h 24-bit image from a function of the pixel position.
template <class Fn>
KsImage* rgbImage(int32_t w, int32_t h, Fn colourAt) {
    // Rows are addressed through the image stride, which may be wider than w * 3.
    KsImage* image = KsCreateImage(w, h, 24);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            const std::array<uint8_t, 3> c = colourAt(x, y);
            std::memcpy(image->pixels + y * image->stride + x * 3, c.data(), 3);
        }
    }
    return image;
}

// An 8-bit image with a 256-entry palette of its own.
KsImage* indexedImage(int32_t w, int32_t h, const std::vector<uint8_t>& indices,
                      const std::vector<std::array<uint8_t, 3>>& palette) {
    KsImage* image = KsCreateImage(w, h, 8);
    // 768 bytes hold 256 zeroed RGB triples, so entries past palette.size() stay black.
    image->palette = static_cast<uint8_t*>(ks::allocateZeroed(768));
    for (size_t i = 0; i < palette.size(); ++i) std::memcpy(image->palette + i * 3, palette[i].data(), 3);
    for (int32_t y = 0; y < h; ++y) {
        // Indices are read row-major with width w, independent of the image stride.
        for (int32_t x = 0; x < w; ++x) image->pixels[y * image->stride + x] = indices[size_t(y * w + x)];
    }
    return image;
}

class RasterConvert : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    // Failures are disarmed first, so a test that stopped early leaves no injected failure armed
    // for cleanup or for the next test.
    void TearDown() override {
        ks::failAllocationAfter(-1);
        for (KsImage* i : images) KsDestroyImage(i);
        ksCloseTestRasterDevice();
        KsGetAndClearError();
    }
    // -1 is the library's success result, and n is the length of each ramp.
    void open(int32_t depth, int32_t n = 23) { ASSERT_EQ(ksOpenTestRasterDevice(depth, n), -1); }
    // Registers the image for TearDown and hands it back, so creation and conversion calls can be
    // wrapped in place.
    KsImage* keep(KsImage* image) {
        images.push_back(image);
        return image;
    }
    static uint8_t at(const KsImage* image, int32_t x, int32_t y) { return image->pixels[y * image->stride + x]; }
    static uint16_t at16(const KsImage* image, int32_t x, int32_t y) {
        uint16_t v;
        // memcpy reads the 16-bit pixel without assuming the address is aligned.
        std::memcpy(&v, image->pixels + y * image->stride + x * 2, 2);
        return v;
    }
    std::vector<KsImage*> images;
};

TEST_F(RasterConvert, GammaTableFollowsTheLibraryGamma) {
    open(8);
    const int32_t* g = ks::gammaTable();
    // libraryGamma is 16.16 fixed point, and the value passes through float before use.
    const double gamma = static_cast<float>(ks::libraryGamma() / 65536.0);
    EXPECT_EQ(g[0], 0);
    // The top entry is 0x10000, one past 0xFFFF, which is why the matching helpers below clamp
    // with min(..., 0xFFFF).
    EXPECT_EQ(g[255], 0x10000);
    for (int32_t i = 1; i < 255; ++i) {
        // The expected value is (i / 255)^gamma scaled by 65536, and each table entry must lie
        // within 1 of it.
        const double expected = std::exp(gamma * std::log(i / 255.0)) * 65536.0;
        EXPECT_NEAR(g[i], expected, 1.0) << i;
        EXPECT_LE(g[i - 1], g[i]);
    }
}

// Every cell lists the 8 entries nearest its centre, nearest first; among equal distances the
// lower entry comes first.
TEST_F(RasterConvert, CubeCellsHoldTheNearestEntries) {
    // Three ramp lengths are tried; the driver builds 10 ramps, so there are 10 * n entries, e.g.
    // 230 for n = 23.
    for (int32_t n : {23, 8, 4}) {
        open(8, n);
        const int32_t entries = 10 * n;
        ASSERT_EQ(ks::cubeRefCount(), 8);
        for (int32_t c = 0; c < ks::kCubeCells; ++c) {
            // Each cell spans 0x4000 per component, so its centre is 0x2000 past its low corner;
            // cell 63 has centre 0xE000 in every component.
            const Colour centre{(c >> 4) * 0x4000 + 0x2000, ((c >> 2) & 3) * 0x4000 + 0x2000, (c & 3) * 0x4000 + 0x2000};
            std::vector<std::pair<int32_t, int32_t>> all;
            for (int32_t e = 0; e < entries; ++e) all.push_back({distanceOf(centre, rampColour(e)), e});
            std::sort(all.begin(), all.end());   // by distance, then entry
            const int32_t* refs = ks::cubeCell(c);
            for (int32_t k = 0; k < 8; ++k) EXPECT_EQ(refs[k], all[size_t(k)].second) << "n " << n << " cell " << c << " ref " << k;
        }
        // Closed here so the next n opens a fresh device.
        ksCloseTestRasterDevice();
    }
    // Only the first field decides the order: a and c share 5 and compare equal even though their
    // second fields differ.
    KsPaletteDistance a{5, 1}, b{7, 0}, c{5, 9};
    EXPECT_EQ(KsRasterComparePaletteDistance(&a, &b), -1);
    EXPECT_EQ(KsRasterComparePaletteDistance(&b, &a), 1);
    EXPECT_EQ(KsRasterComparePaletteDistance(&a, &c), 0);
}

// White and black land in cells 63 and 0, with and without the gamma table, and take the
// first nearest of that cell's candidates (not necessarily a ramp's black entry).
TEST_F(RasterConvert, ExtremesMatchInTheirCornerCells) {
    open(8);
    const int32_t base = ks::rasterState().rampBase;
    // Flag 0 maps bytes through the gamma table, while KS_CONVERT_LINEAR uses byte * 256, as the
    // comp lambdas below spell out.
    for (int32_t flags : {0, KS_CONVERT_LINEAR}) {
        KsImage* white = keep(rgbImage(1, 1, [](int32_t, int32_t) { return std::array<uint8_t, 3>{255, 255, 255}; }));
        KsImage* black = keep(rgbImage(1, 1, [](int32_t, int32_t) { return std::array<uint8_t, 3>{0, 0, 0}; }));
        KsImage* w = keep(KsRasterConvertImage(white, flags));
        KsImage* b = keep(KsRasterConvertImage(black, flags));
        ASSERT_NE(w, nullptr);
        ASSERT_NE(b, nullptr);
        const int32_t* cell63 = ks::cubeCell(63);
        const int32_t* cell0 = ks::cubeCell(0);
        EXPECT_TRUE(std::find(cell63, cell63 + 8, at(w, 0, 0) - base) != cell63 + 8);
        EXPECT_TRUE(std::find(cell0, cell0 + 8, at(b, 0, 0) - base) != cell0 + 8);
        EXPECT_EQ(at(w, 0, 0) - base, firstNearestInCell({0xFFFF, 0xFFFF, 0xFFFF}));
        EXPECT_EQ(at(b, 0, 0) - base, firstNearestInCell({0, 0, 0}));
    }
}

// Without diffusion each pixel is its own colour's first nearest candidate, whether matched
// per pixel (24-bit) or through the palette table (8-bit).
TEST_F(RasterConvert, MatchingWithoutDiffusion) {
    open(8);
    const int32_t base = ks::rasterState().rampBase;
    // A fixed seed keeps the random palette and indices the same on every run.
    std::mt19937 random(11);
    std::vector<std::array<uint8_t, 3>> palette(256);
    for (auto& c : palette) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    std::vector<uint8_t> indices(40 * 9);
    for (auto& i : indices) i = uint8_t(random());
    KsImage* indexed = keep(indexedImage(40, 9, indices, palette));
    // The 24-bit image carries exactly the colours the indexed image resolves to, so both paths
    // must give identical pixels.
    KsImage* rgb = keep(rgbImage(40, 9, [&](int32_t x, int32_t y) { return palette[indices[size_t(y * 40 + x)]]; }));
    const int32_t* gamma = ks::gammaTable();
    for (int32_t flags : {0, KS_CONVERT_LINEAR}) {
        KsImage* a = keep(KsRasterConvertImage(indexed, flags));
        KsImage* b = keep(KsRasterConvertImage(rgb, flags));
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        EXPECT_EQ(a->depth, 8);
        // The result has no palette of its own: its bytes index the device palette.
        EXPECT_EQ(a->palette, nullptr);
        for (int32_t y = 0; y < 9; ++y) {
            for (int32_t x = 0; x < 40; ++x) {
                const auto& c = palette[indices[size_t(y * 40 + x)]];
                auto comp = [&](uint8_t v) { return std::min(flags ? v * 256 : gamma[v], 0xFFFF); };
                const int32_t expected = base + firstNearestInCell({comp(c[0]), comp(c[1]), comp(c[2])});
                ASSERT_EQ(at(a, x, y), expected) << x << "," << y;
                ASSERT_EQ(at(b, x, y), expected) << x << "," << y;
            }
        }
    }
}

// The diffusion written out plainly over a whole error image, to check the two swapped rows,
// their margins, the serpentine direction and the carried error against.
std::vector<uint8_t> referenceDiffusion(const KsImage* s, bool linear) {
    // Error rows are w + 2 wide, with one margin column on each side: pixel x reads its error at x
    // + 1, and its neighbours below at x and x + 2 never leave the row. The extra row h takes the
    // last row's spill.
    const int32_t w = s->width, h = s->height, base = ks::rasterState().rampBase;
    std::vector<std::vector<Colour>> error(size_t(h + 1), std::vector<Colour>(size_t(w + 2), Colour{0, 0, 0}));
    std::vector<uint8_t> out(size_t(w * h));
    for (int32_t y = 0; y < h; ++y) {
        // Even rows run left to right and odd rows run right to left.
        const bool leftToRight = y % 2 == 0;
        // carried holds the 7/16 share passed to the next pixel along the row; it starts at zero
        // on every row.
        Colour carried{0, 0, 0};
        for (int32_t i = 0; i < w; ++i) {
            const int32_t x = leftToRight ? i : w - 1 - i;
            const uint8_t* p = s->pixels + y * s->stride + x * 3;
            auto comp = [&](uint8_t v) { return std::min(linear ? v * 256 : ks::gammaTable()[v], 0xFFFF); };
            const Colour& up = error[size_t(y)][size_t(x + 1)];
            // The incoming error is the share carried from the previous pixel plus what the row
            // above pushed into this column.
            carried = {carried.r + up.r, carried.g + up.g, carried.b + up.b};
            const Colour c{std::clamp(comp(p[0]) + carried.r, 0, 0xFFFF), std::clamp(comp(p[1]) + carried.g, 0, 0xFFFF),
                           std::clamp(comp(p[2]) + carried.b, 0, 0xFFFF)};
            // Error is added before the clamp, so a pushed-over colour cannot leave the 0..0xFFFF
            // range or the cube.
            const int32_t e = firstNearestInCell(c);
            out[size_t(y * w + x)] = uint8_t(base + e);
            const Colour chosen = rampColour(e);
            // The arithmetic shift divides by 16 and rounds toward negative infinity; a red excess
            // of 0x0320 gives q.r = 0x32, so the next pixel receives 0x15E.
            const Colour q{(c.r - chosen.r) >> 4, (c.g - chosen.g) >> 4, (c.b - chosen.b) >> 4};
            auto& next = error[size_t(y + 1)];
            // ahead and behind swap with the scan direction, so the weight of 3 always goes to the
            // diagonal ahead and the weight of 1 to the diagonal behind.
            const int32_t ahead = leftToRight ? x + 2 : x, behind = leftToRight ? x : x + 2;
            next[size_t(ahead)] = {next[size_t(ahead)].r + 3 * q.r, next[size_t(ahead)].g + 3 * q.g, next[size_t(ahead)].b + 3 * q.b};
            next[size_t(x + 1)] = {next[size_t(x + 1)].r + 5 * q.r, next[size_t(x + 1)].g + 5 * q.g, next[size_t(x + 1)].b + 5 * q.b};
            next[size_t(behind)] = {next[size_t(behind)].r + q.r, next[size_t(behind)].g + q.g, next[size_t(behind)].b + q.b};
            // carried is replaced rather than added to, because its old value was already used at
            // the top of this step.
            carried = {7 * q.r, 7 * q.g, 7 * q.b};
        }
    }
    return out;
}

TEST_F(RasterConvert, DiffusionMatchesThePlainReference) {
    open(8);
    std::mt19937 random(5);
    // An odd 13 x 7 image of seeded random colours exercises rows in both directions and both
    // margins.
    KsImage* s = keep(rgbImage(13, 7, [&](int32_t, int32_t) {
        return std::array<uint8_t, 3>{uint8_t(random()), uint8_t(random()), uint8_t(random())};
    }));
    for (bool linear : {false, true}) {
        KsImage* out = keep(KsRasterConvertImage(s, KS_CONVERT_DIFFUSE | (linear ? KS_CONVERT_LINEAR : 0)));
        ASSERT_NE(out, nullptr);
        const std::vector<uint8_t> expected = referenceDiffusion(s, linear);
        for (int32_t y = 0; y < 7; ++y) {
            for (int32_t x = 0; x < 13; ++x) ASSERT_EQ(at(out, x, y), expected[size_t(y * 13 + x)]) << x << "," << y;
        }
    }
}

// A flat colour between ramp entries becomes a mix of entries whose mean is nearer the colour
// than the single entry plain matching gives; a single pixel has no one to pass errors to.
TEST_F(RasterConvert, DiffusionMixesEntriesTowardTheColour) {
    open(8);
    const std::array<uint8_t, 3> colour{150, 90, 40};
    KsImage* s = keep(rgbImage(16, 16, [&](int32_t, int32_t) { return colour; }));
    // Plain matching of a flat colour gives one entry everywhere, which the check below expects.
    KsImage* plain = keep(KsRasterConvertImage(s, KS_CONVERT_LINEAR));
    KsImage* mixed = keep(KsRasterConvertImage(s, KS_CONVERT_LINEAR | KS_CONVERT_DIFFUSE));
    const int32_t base = ks::rasterState().rampBase;
    std::set<int32_t> plainEntries, mixedEntries;
    double mean[3] = {0, 0, 0};
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            plainEntries.insert(at(plain, x, y));
            mixedEntries.insert(at(mixed, x, y));
            const Colour c = rampColour(at(mixed, x, y) - base);
            // c.r is a byte shifted left by 8, so one division by 256 restores byte units and the
            // second averages over the 256 pixels.
            mean[0] += c.r / 256.0 / 256;
            mean[1] += c.g / 256.0 / 256;
            mean[2] += c.b / 256.0 / 256;
        }
    }
    EXPECT_EQ(plainEntries.size(), 1u);
    EXPECT_GT(mixedEntries.size(), 1u);
    const Colour single = rampColour(*plainEntries.begin() - base);
    auto error = [&](const double m[3]) {
        return std::hypot(m[0] - colour[0], m[1] - colour[1], m[2] - colour[2]);
    };
    const double singleMean[3] = {single.r / 256.0, single.g / 256.0, single.b / 256.0};
    EXPECT_LT(error(mean), error(singleMean));

    // A single pixel has no neighbours to receive error, so diffusion cannot change its match in
    // gamma mode.
    KsImage* one = keep(rgbImage(1, 1, [&](int32_t, int32_t) { return colour; }));
    KsImage* a = keep(KsRasterConvertImage(one, 0));
    KsImage* b = keep(KsRasterConvertImage(one, KS_CONVERT_DIFFUSE));
    EXPECT_EQ(at(a, 0, 0), at(b, 0, 0));
}

TEST_F(RasterConvert, IndexChannelCopiesTheThirdByte) {
    open(8);
    KsImage* rgb = keep(rgbImage(2, 1, [](int32_t x, int32_t) {
        return x == 0 ? std::array<uint8_t, 3>{10, 20, 30} : std::array<uint8_t, 3>{0, 0, 0};
    }));
    // The third source byte is written unchanged even with KS_CONVERT_DIFFUSE set.
    KsImage* out = keep(KsRasterConvertImage(rgb, KS_CONVERT_INDEX_CHANNEL | KS_CONVERT_DIFFUSE));
    ASSERT_NE(out, nullptr);
    EXPECT_EQ(at(out, 0, 0), 30);
    EXPECT_EQ(at(out, 1, 0), 0);   // no ramp base added: 0 stays the transparent texel
    // For an indexed source, each index is first resolved through the source palette: index 1
    // gives {1,2,3} and so 3, and index 2 gives 200.
    KsImage* indexed = keep(indexedImage(2, 1, {1, 2}, {{0, 0, 0}, {1, 2, 3}, {4, 5, 200}}));
    KsImage* out8 = keep(KsRasterConvertImage(indexed, KS_CONVERT_INDEX_CHANNEL));
    EXPECT_EQ(at(out8, 0, 0), 3);
    EXPECT_EQ(at(out8, 1, 0), 200);
}

TEST_F(RasterConvert, SixteenBitsPackFiveSixFive) {
    open(16);
    struct Case { uint8_t r, g, b; uint16_t pixel; };
    // The expected pixels fit r << 11 | g << 5 | b with each component rounded to nearest and held
    // at its maximum: 251 gives (251 + 4) >> 3 = 31, and 255 is held at 31. Results of all zero,
    // for black and for {3,1,3}, appear as 0x0001.
    const Case cases[] = {
        {0, 0, 0, 0x0001}, {255, 255, 255, 0xFFFF}, {4, 2, 4, 0x0821}, {255, 0, 0, 0xF800},
        {3, 1, 3, 0x0001}, {251, 253, 251, 0xFFFF}, {12, 130, 200, (2 << 11) | (33 << 5) | 25},
    };
    const int32_t n = int32_t(std::size(cases));
    KsImage* rgb = keep(rgbImage(n, 1, [&](int32_t x, int32_t) {
        return std::array<uint8_t, 3>{cases[x].r, cases[x].g, cases[x].b};
    }));
    std::vector<std::array<uint8_t, 3>> palette;
    std::vector<uint8_t> indices;
    for (const Case& c : cases) {
        indices.push_back(uint8_t(palette.size()));
        palette.push_back({c.r, c.g, c.b});
    }
    KsImage* indexed = keep(indexedImage(n, 1, indices, palette));
    for (KsImage* source : {rgb, indexed}) {
        // Both flags are set, and the packed values are still the plain 5:6:5 ones above.
        KsImage* out = keep(KsRasterConvertImage(source, KS_CONVERT_DIFFUSE | KS_CONVERT_INDEX_CHANNEL));
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->depth, 16);
        for (int32_t x = 0; x < n; ++x) EXPECT_EQ(at16(out, x, 0), cases[x].pixel) << x;
    }
}

TEST_F(RasterConvert, UnsupportedSourcesAndDepthsAreRefused) {
    open(8);
    // The refused sources are an 8-bit image without a palette, a 4-bit image, and a 24-bit image
    // whose stride of 8 is shorter than its 12 bytes of pixels.
    KsImage* noPalette = keep(KsCreateImage(4, 4, 8));
    KsImage* fourBit = keep(KsCreateImage(4, 4, 4));
    fourBit->palette = static_cast<uint8_t*>(ks::allocateZeroed(768));
    KsImage* shortRows = keep(KsCreateImage(4, 4, 24));
    shortRows->stride = 8;
    for (KsImage* bad : {noPalette, fourBit, shortRows}) {
        // Each of these sources is refused under every flag tried, always with
        // KS_E_DEPTH_MISMATCH.
        for (int32_t flags : {0, KS_CONVERT_DIFFUSE, KS_CONVERT_INDEX_CHANNEL}) {
            EXPECT_EQ(KsRasterConvertImage(bad, flags), nullptr);
            EXPECT_EQ(takeError(), KS_E_DEPTH_MISMATCH);
        }
    }
    EXPECT_EQ(KsRasterConvertImage(nullptr, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsRasterRejectRasterToImage(noPalette, 0, noPalette), nullptr);

    // The error rows failing release the image made for the result (the sanitizers watch).
    KsImage* s = keep(rgbImage(8, 8, [](int32_t x, int32_t y) { return std::array<uint8_t, 3>{uint8_t(x * 30), uint8_t(y * 30), 7}; }));
    for (int32_t failing : {0, 1, 2, 3}) {
        // failAllocationAfter(k) lets k allocations succeed and fails the next, so 0 to 3 fail
        // successive allocations in a diffusing conversion.
        ks::failAllocationAfter(failing);
        EXPECT_EQ(KsRasterConvertImage(s, KS_CONVERT_DIFFUSE), nullptr);
        EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY);
    }
    // Disarmed before the close and reopen below, so they allocate normally.
    ks::failAllocationAfter(-1);
    ksCloseTestRasterDevice();

    // On a depth-1 device, even a valid 24-bit source is refused.
    open(1);
    KsImage* rgb = keep(rgbImage(2, 2, [](int32_t, int32_t) { return std::array<uint8_t, 3>{1, 2, 3}; }));
    EXPECT_EQ(KsRasterConvertImage(rgb, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_DEPTH_MISMATCH);
}

}  // namespace
