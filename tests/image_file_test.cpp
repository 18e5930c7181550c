// Image files: BMP and Sun raster decoding against fixtures written from the formats'
// definitions and files written by ImageMagick, the run-length forms, resampling to texture
// size, refusals of malformed and truncated files, the front ends' flags, and a seeded
// mutation loop.
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "files/image_file.h"
#include "image_fixtures.h"
#include "test_raster_device.h"

namespace {

int32_t takeError() {
    const int32_t raw = KsGetRawError();
    return KsGetAndClearError() == 0 ? 0 : raw;
}

using Decoder = int32_t (*)(FILE*, KsImage*, int32_t);

// Decodes bytes as the front end does (an empty image with a zeroed palette), keeping the
// palette; null when the decoder refused.
KsImage* decode(const std::vector<uint8_t>& bytes, Decoder decoder, int32_t rowFlags) {
    FILE* f = fmemopen(const_cast<uint8_t*>(bytes.data()), bytes.size(), "rb");
    if (f == nullptr) return nullptr;
    KsImage* image = KsCreateImage(0, 0, 0);
    image->palette = static_cast<uint8_t*>(ks::allocateZeroed(768));
    const int32_t result = decoder(f, image, rowFlags);
    std::fclose(f);
    if (result == 0 || image->depth == 0) {
        KsDestroyImage(image);
        return nullptr;
    }
    return image;
}
KsImage* decodeBmp(const std::vector<uint8_t>& b, int32_t flags = KS_ROW_BOTTOM_UP) { return decode(b, KsDecodeBmp, flags); }
KsImage* decodeSun(const std::vector<uint8_t>& b, int32_t flags = KS_ROW_SWAP_RB) { return decode(b, KsDecodeSunRaster, flags); }

const uint8_t* pixelAt(const KsImage* image, int32_t x, int32_t y) {
    return image->pixels + size_t(y) * size_t(image->stride) + size_t(x) * size_t(image->depth / 8);
}

// Every pixel of the image against the picture: indexes at 8 bits; at 24 bits the colours
// (through the palette for indexed pictures).
::testing::AssertionResult matches(const KsImage* image, const KsPicture& p, const std::vector<KsRgb>* palette) {
    if (image == nullptr) return ::testing::AssertionFailure() << "no image";
    if (image->width != p.width || image->height != p.height) {
        return ::testing::AssertionFailure() << "size " << image->width << "x" << image->height;
    }
    for (int32_t y = 0; y < p.height; ++y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const uint8_t* px = pixelAt(image, x, y);
            if (image->depth == 8) {
                if (px[0] != p.at(x, y)) return ::testing::AssertionFailure() << "index at " << x << "," << y;
                continue;
            }
            const KsRgb want = palette != nullptr ? (*palette)[p.at(x, y)] : ksRgbOf(p.at(x, y));
            if (px[0] != want[0] || px[1] != want[1] || px[2] != want[2]) {
                return ::testing::AssertionFailure() << "colour at " << x << "," << y << ": " << int(px[0]) << " "
                                                     << int(px[1]) << " " << int(px[2]);
            }
        }
    }
    return ::testing::AssertionSuccess();
}

std::vector<KsRgb> somePalette(size_t n, uint32_t seed) {
    std::mt19937 random(seed);
    std::vector<KsRgb> palette(n);
    for (KsRgb& c : palette) c = {uint8_t(random()), uint8_t(random()), uint8_t(random())};
    return palette;
}

KsPicture indexedPicture(int32_t w, int32_t h, int32_t bits, uint32_t seed) {
    std::mt19937 random(seed);
    return ksPicture(w, h, [&](int32_t, int32_t) { return uint32_t(random()) & ((1u << bits) - 1); });
}

KsPicture rgbPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    return ksPicture(w, h, [&](int32_t, int32_t) { return uint32_t(random()) & 0xFFFFFF; });
}

// Pictures whose rows hold runs, so that run-length forms have something to do.
KsPicture runsPicture(int32_t w, int32_t h, uint32_t seed) {
    std::mt19937 random(seed);
    return ksPicture(w, h, [&](int32_t x, int32_t y) { return (x / 5 + y) % 7 == 0 ? uint32_t(random() & 0xFF) : uint32_t((x / 4) * 13 + y) & 0xFF; });
}

class ImageFile : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
    }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        for (KsImage* i : images) KsDestroyImage(i);
        KsClose();
        KsGetAndClearError();
    }
    KsImage* keep(KsImage* image) {
        if (image != nullptr) images.push_back(image);
        return image;
    }
    std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
        const std::string path = dir.file(name);
        EXPECT_TRUE(ksWriteFile(path, bytes));
        return path;
    }
    std::vector<KsImage*> images;
    KsTempDir dir{"images"};
};

//------------------------------------------------------------------------------------------
// Decoding
//------------------------------------------------------------------------------------------

TEST_F(ImageFile, BmpVariantsDecodeToTheirPictures) {
    struct Case { int32_t w, h, bits; uint32_t infoSize; bool rle; };
    const Case cases[] = {
        {13, 5, 1, 40, false}, {9, 4, 1, 12, false}, {7, 3, 4, 40, false}, {5, 6, 4, 12, false},
        {3, 2, 8, 40, false}, {31, 7, 8, 12, false}, {33, 9, 8, 40, true}, {300, 3, 8, 40, true},
        {3, 2, 24, 40, false}, {6, 5, 24, 12, false}, {5, 5, 24, 124, false}, {2, 3, 24, 108, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " " << c.bits << " bits, header " << c.infoSize
                                          << (c.rle ? " RLE8" : ""));
        const std::vector<KsRgb> palette = c.bits < 24 ? somePalette(size_t(1) << c.bits, 7) : std::vector<KsRgb>{};
        const KsPicture p = c.bits == 24 ? rgbPicture(c.w, c.h, 3) : c.rle ? runsPicture(c.w, c.h, 4) : indexedPicture(c.w, c.h, c.bits, 5);
        const std::vector<uint8_t> file = ksBmpFile(p, {c.bits, c.infoSize, c.rle, palette});
        KsImage* image = keep(decodeBmp(file));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, c.bits == 24 ? 24 : 8);
        EXPECT_TRUE(matches(image, p, nullptr));
        for (size_t i = 0; i < palette.size(); ++i) {
            ASSERT_EQ(std::memcmp(image->palette + i * 3, palette[i].data(), 3), 0) << "palette entry " << i;
        }
        // The front end finds it and (kept indexed) gives the same picture without the palette.
        const std::string path = write("variant.bmp", file);
        KsImage* read = keep(KsReadImageFile(path.c_str(), KS_IMAGE_KEEP_INDEXED, 0));
        EXPECT_TRUE(matches(read, p, nullptr));
        if (read != nullptr) {
            EXPECT_EQ(read->palette, nullptr);
        }
        // Resampled, indexed pictures come out in colour.
        if (c.bits < 24) {
            KsImage* rgb = keep(decodeBmp(file, KS_ROW_BOTTOM_UP | KS_ROW_TEXTURE));
            ASSERT_NE(rgb, nullptr);
            EXPECT_EQ(rgb->depth, 24);
            EXPECT_EQ(rgb->width, 128);
        }
    }
}

TEST_F(ImageFile, SunVariantsDecodeToTheirPictures) {
    struct Case { int32_t w, h, depth, type, mapType; };
    const Case cases[] = {
        {13, 5, 1, 1, 1}, {17, 3, 1, 2, 1}, {9, 4, 4, 1, 1}, {7, 3, 8, 1, 1}, {31, 6, 8, 2, 1},
        {40, 5, 8, 0, 2}, {5, 4, 24, 1, 0}, {5, 4, 24, 3, 0}, {6, 3, 24, 2, 0}, {3, 3, 32, 1, 0},
        {4, 2, 32, 3, 0}, {70, 4, 8, 2, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << " depth " << c.depth << " type " << c.type << " map "
                                          << c.mapType);
        std::vector<KsRgb> map = c.mapType != 0 ? somePalette(size_t(1) << c.depth, 9) : std::vector<KsRgb>{};
        if (c.mapType == 2) for (KsRgb& m : map) m = {m[0], m[0], m[0]};
        const KsPicture p = c.depth >= 24 ? rgbPicture(c.w, c.h, 3)
                          : c.type == 2  ? runsPicture(c.w, c.h, 4)
                                         : indexedPicture(c.w, c.h, c.depth, 5);
        KsPicture q = p;
        if (c.depth < 8) for (uint32_t& v : q.pixels) v &= (1u << c.depth) - 1;
        const std::vector<uint8_t> file = ksSunFile(q, {c.depth, c.type, c.mapType, map});
        KsImage* image = keep(decodeSun(file));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->depth, c.depth >= 24 ? 24 : 8);
        EXPECT_TRUE(matches(image, q, nullptr));
        for (size_t i = 0; i < map.size(); ++i) {
            ASSERT_EQ(std::memcmp(image->palette + i * 3, map[i].data(), 3), 0) << "map entry " << i;
        }
        KsImage* rgb = keep(decodeSun(file, KS_ROW_SWAP_RB | KS_ROW_TEXTURE));
        ASSERT_NE(rgb, nullptr);
        EXPECT_EQ(rgb->depth, 24);
    }
}

// Without a map, a 1-bit picture is ink on paper (bit 1 black) and an 8-bit one grey.
TEST_F(ImageFile, SunDefaultPalettes) {
    const KsPicture bits = ksPicture(10, 2, [](int32_t x, int32_t y) { return uint32_t((x + y) % 2); });
    KsImage* mono = keep(decodeSun(ksSunFile(bits, {1, 1, 0, {}}), KS_ROW_SWAP_RB | KS_ROW_TEXTURE));
    ASSERT_NE(mono, nullptr);
    // Resampled to 128 x 128: each source pixel spans 12.8 columns; column 0 is pixel (0, 0).
    EXPECT_EQ(pixelAt(mono, 0, 0)[0], 255);     // bit 0: white
    EXPECT_EQ(pixelAt(mono, 0, 127)[0], 0);     // bit 1 on the second row: black
    const KsPicture grey = ksPicture(256, 1, [](int32_t x, int32_t) { return uint32_t(x); });
    KsImage* g = keep(decodeSun(ksSunFile(grey, {8, 1, 0, {}})));
    ASSERT_NE(g, nullptr);
    for (int32_t i = 0; i < 256; ++i) {
        ASSERT_EQ(g->palette[i * 3], i);
        ASSERT_EQ(g->palette[i * 3 + 2], i);
    }
}

TEST_F(ImageFile, SunByteEncodingEscapes) {
    const std::vector<uint8_t> data = {0x80, 0x00, 0x80, 0x02, 0x7F, 0x11, 0x80, 0x01, 0x22, 0x33, 0x44, 0x55};
    std::vector<uint8_t> file;
    for (uint32_t w : {0x59A66A95u, 4u, 2u, 8u, 8u, 2u, 0u, 0u}) ks_fixture::put32be(file, w);
    file.insert(file.end(), data.begin(), data.end());
    KsImage* image = keep(decodeSun(file));
    ASSERT_NE(image, nullptr);
    const uint8_t expected[2][4] = {{0x80, 0x7F, 0x7F, 0x7F}, {0x11, 0x22, 0x22, 0x33}};
    for (int32_t y = 0; y < 2; ++y) {
        for (int32_t x = 0; x < 4; ++x) EXPECT_EQ(pixelAt(image, x, y)[0], expected[y][x]) << x << "," << y;
    }
    // A run may cross into the next row (width 3: rows pad to 4 bytes); data after the last
    // row is ignored; input that ends before the last row is refused, not padded.
    std::vector<uint8_t> across;
    for (uint32_t w : {0x59A66A95u, 3u, 2u, 8u, 8u, 2u, 0u, 0u}) ks_fixture::put32be(across, w);
    across.insert(across.end(), {0x80, 0x05, 0x09, 0x80, 0x03, 0x01});
    KsImage* crossed = keep(decodeSun(across));
    ASSERT_NE(crossed, nullptr);
    EXPECT_EQ(pixelAt(crossed, 2, 0)[0], 9);
    EXPECT_EQ(pixelAt(crossed, 1, 1)[0], 9);   // six 9s: three pixels and the pad, then two
    EXPECT_EQ(pixelAt(crossed, 2, 1)[0], 1);
    across.resize(across.size() - 3);
    across.push_back(0x01);
    EXPECT_EQ(decodeSun(across), nullptr);
    EXPECT_EQ(takeError(), KS_E_READ_FAILED);
}

// The delta escape: met at column 3 with dx 5 and dy 1, the rest of that row is index 0 and
// the next row continues at column 8 (0 up to there).
TEST_F(ImageFile, Rle8EscapesAndTheirLimits) {
    const std::vector<KsRgb> palette = somePalette(256, 1);
    const auto file = [&](int32_t w, int32_t h, const std::vector<uint8_t>& rle) {
        std::vector<uint8_t> f = ksBmpFile(ksPicture(w, h, [](int32_t, int32_t) { return 0u; }), {8, 40, true, palette});
        f.resize(f.size() - (size_t(h) * 4 + 2));   // the encoder's rows of one run and EOL, and EOB
        f.insert(f.end(), rle.begin(), rle.end());
        return f;
    };
    // Rows bottom up: row 0 of the file is the picture's last row.
    KsImage* image = keep(decodeBmp(file(12, 3, {3, 7, 0, 2, 5, 1, 0, 3, 4, 5, 6, 0, 1, 9, 0, 0, 0, 1})));
    ASSERT_NE(image, nullptr);
    const uint8_t expected[3][12] = {
        {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},            // after the end of bitmap
        {0, 0, 0, 0, 0, 0, 0, 0, 4, 5, 6, 9},            // the delta's row: 0 up to column 8; odd literal padded
        {7, 7, 7, 0, 0, 0, 0, 0, 0, 0, 0, 0},            // the rest after the delta is 0
    };
    for (int32_t y = 0; y < 3; ++y) {
        for (int32_t x = 0; x < 12; ++x) ASSERT_EQ(pixelAt(image, x, y)[0], expected[y][x]) << x << "," << y;
    }

    // A run may fill a row's padding (rows are stored in multiples of 4 bytes), as encoders
    // that encode the padded row do; the padding is dropped.
    KsImage* padded = keep(decodeBmp(file(3, 1, {3, 5, 1, 0, 0, 0, 0, 1})));
    ASSERT_NE(padded, nullptr);
    EXPECT_EQ(pixelAt(padded, 2, 0)[0], 5);
    EXPECT_EQ(decodeBmp(file(3, 1, {3, 5, 2, 0, 0, 0, 0, 1})), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);

    // An end-of-line also ends a full row; a full row does not end by itself.
    KsImage* full = keep(decodeBmp(file(4, 2, {4, 1, 0, 0, 4, 2, 0, 0, 0, 1})));
    ASSERT_NE(full, nullptr);
    EXPECT_EQ(pixelAt(full, 3, 1)[0], 1);
    EXPECT_EQ(pixelAt(full, 3, 0)[0], 2);
    struct Bad { std::vector<uint8_t> rle; int32_t code; };
    const Bad bad[] = {
        {{4, 1, 4, 2, 0, 1}, KS_E_BAD_IMAGE_FILE},            // a full row running on
        {{5, 1, 0, 1}, KS_E_BAD_IMAGE_FILE},                  // a run past the row
        {{2, 1, 0, 3, 1, 2, 3, 0, 0, 1}, KS_E_BAD_IMAGE_FILE},   // a literal group past the row
        {{0, 2, 5, 0, 0, 1}, KS_E_BAD_IMAGE_FILE},            // a delta past the row
        {{0, 2, 0, 2, 0, 1}, KS_E_BAD_IMAGE_FILE},            // a delta past the picture
        {{4, 1, 0, 0, 0, 3, 1, 2}, KS_E_READ_FAILED},          // a literal group cut short
        {{4, 1, 0, 0, 0, 2, 1}, KS_E_READ_FAILED},             // a delta cut short
        {{4, 1}, KS_E_READ_FAILED},                            // no end of line
    };
    for (const Bad& b : bad) {
        EXPECT_EQ(decodeBmp(file(4, 2, b.rle)), nullptr);
        EXPECT_EQ(takeError(), b.code);
    }
}

//------------------------------------------------------------------------------------------
// Resampling to texture size
//------------------------------------------------------------------------------------------

TEST_F(ImageFile, ResampledSizesAndFrames) {
    struct Case { int32_t w, h, bits, outHeight, outDepth; };
    const Case cases[] = {
        {64, 64, 24, 128, 24}, {100, 300, 24, 384, 24}, {100, 250, 24, 128, 24}, {200, 100, 24, 128, 24},
        {128, 384, 8, 384, 8}, {128, 100, 8, 128, 24}, {1, 1, 24, 128, 24}, {16, 48, 24, 384, 24},
        {16, 48, 8, 384, 24}, {128, 256, 4, 256, 24},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bits);
        const KsPicture p = c.bits == 24 ? rgbPicture(c.w, c.h, 1) : indexedPicture(c.w, c.h, 8, 1);
        const std::vector<uint8_t> file = ksBmpFile(p, {c.bits, 40, false, c.bits == 8 ? somePalette(256, 2) : std::vector<KsRgb>{}});
        const std::string path = write("sized.bmp", file);
        KsImage* image = keep(KsReadImageFile(path.c_str(), KS_IMAGE_TEXTURE_SIZE | KS_IMAGE_KEEP_INDEXED, 0));
        ASSERT_NE(image, nullptr);
        EXPECT_EQ(image->width, 128);
        EXPECT_EQ(image->height, c.outHeight);
        EXPECT_EQ(image->depth, c.outDepth);
        if (c.outDepth == 8) {
            EXPECT_TRUE(matches(image, p, nullptr));   // kept as it is, top row first
        }
    }
}

// A box filter evaluated in doubles: each target pixel the area-weighted mean of the source
// pixels it covers.
double boxReference(const KsPicture& p, int32_t channel, int32_t tx, int32_t ty, int32_t th) {
    const double sx = p.width / 128.0, sy = double(p.height) / th;
    double sum = 0, area = 0;
    for (int32_t y = int32_t(ty * sy); y < p.height && y < (ty + 1) * sy; ++y) {
        const double hy = std::min<double>(y + 1, (ty + 1) * sy) - std::max<double>(y, ty * sy);
        for (int32_t x = int32_t(tx * sx); x < p.width && x < (tx + 1) * sx; ++x) {
            const double hx = std::min<double>(x + 1, (tx + 1) * sx) - std::max<double>(x, tx * sx);
            sum += ksRgbOf(p.at(x, y))[size_t(channel)] * hx * hy;
            area += hx * hy;
        }
    }
    return sum / area;
}

TEST_F(ImageFile, ResamplingIsABoxFilter) {
    // 64 x 64 doubles exactly: every source pixel covers 2 x 2 target pixels.
    const KsPicture small = rgbPicture(64, 64, 8);
    KsImage* doubled = keep(decodeBmp(ksBmpFile(small, {24, 40, false, {}}), KS_ROW_BOTTOM_UP | KS_ROW_TEXTURE));
    ASSERT_NE(doubled, nullptr);
    for (int32_t y = 0; y < 128; ++y) {
        for (int32_t x = 0; x < 128; ++x) {
            const KsRgb want = ksRgbOf(small.at(x / 2, y / 2));
            ASSERT_EQ(std::memcmp(pixelAt(doubled, x, y), want.data(), 3), 0) << x << "," << y;
        }
    }
    // Full white stays full white where the scales are exact in 16.16 (elsewhere the rounded
    // area scale may lose a level, which the reference comparison below allows).
    for (auto [w, h] : {std::pair{256, 256}, std::pair{100, 300}, std::pair{32, 16}, std::pair{1000, 7}}) {
        const KsPicture white = ksPicture(w, h, [](int32_t, int32_t) { return 0xFFFFFFu; });
        KsImage* out = keep(decodeSun(ksSunFile(white, {24, 3, 0, {}}), KS_ROW_TEXTURE));
        ASSERT_NE(out, nullptr);
        for (int32_t i = 0; i < out->height * 384; ++i) ASSERT_EQ(out->pixels[i], 255) << w << "x" << h << " byte " << i;
    }
    // Uneven scales against the reference, within the fixed-point rounding.
    for (auto [w, h] : {std::pair{200, 100}, std::pair{100, 250}, std::pair{300, 50}, std::pair{51, 17}}) {
        const KsPicture p = ksPicture(w, h, [](int32_t x, int32_t y) {
            return uint32_t((x * 7 + y * 3) & 0xFF) << 16 | uint32_t((x * x / 5 + y) & 0xFF) << 8 | uint32_t((y * 11) & 0xFF);
        });
        KsImage* out = keep(decodeSun(ksSunFile(p, {24, 3, 0, {}}), KS_ROW_TEXTURE));
        ASSERT_NE(out, nullptr);
        int worst = 0;
        for (int32_t y = 0; y < 128; ++y) {
            for (int32_t x = 0; x < 128; ++x) {
                for (int32_t c = 0; c < 3; ++c) {
                    const int d = int(std::lround(std::abs(pixelAt(out, x, y)[c] - boxReference(p, c, x, y, 128))));
                    worst = std::max(worst, d);
                }
            }
        }
        EXPECT_LE(worst, 3) << w << "x" << h;
    }
}

// The mean colour of a resampled gradient against the gradient's own mean, for sources of any
// size the decoders accept. Up to 512 pixels a side the resampler's weights are rounded to
// 8.8 and may put the mean off by up to three levels; beyond that it comes out within half a
// level.
// (A 4000 x 3000 source once came out black, a 2048 x 1536 one at three quarters of its
// brightness.)
TEST_F(ImageFile, ResampledGradientsKeepTheirMeanColour) {
    struct Case { int32_t w, h, bits; double tolerance; };
    const Case cases[] = {
        {64, 48, 24, 3},      {300, 200, 24, 3},   {500, 500, 24, 3},     {512, 384, 24, 3},
        {100, 300, 24, 3},    {513, 100, 24, 0.5}, {2048, 1536, 24, 0.5}, {4000, 3000, 8, 0.5},
        {16384, 40, 24, 0.5}, {700, 2100, 24, 0.5},
    };
    std::vector<KsRgb> palette(256);
    for (size_t i = 0; i < palette.size(); ++i) palette[i] = {uint8_t(i), uint8_t(255 - i), uint8_t(i / 3)};
    for (const Case& c : cases) {
        SCOPED_TRACE(::testing::Message() << c.w << "x" << c.h << "x" << c.bits);
        const auto level = [](int32_t v, int32_t n) { return uint32_t(n > 1 ? v * 255 / (n - 1) : 0); };
        const KsPicture p = ksPicture(c.w, c.h, [&](int32_t x, int32_t y) {
            if (c.bits == 8) return (level(x, c.w) + level(y, c.h)) / 2;
            return level(x, c.w) << 16 | level(y, c.h) << 8 | level(x + y, c.w + c.h - 1);
        });
        double want[3] = {0, 0, 0};
        for (uint32_t v : p.pixels) {
            const KsRgb rgb = c.bits == 8 ? palette[v] : ksRgbOf(v);
            for (int k = 0; k < 3; ++k) want[k] += rgb[size_t(k)];
        }
        KsImage* out = decodeBmp(ksBmpFile(p, {c.bits, 40, false, c.bits == 8 ? palette : std::vector<KsRgb>{}}),
                                 KS_ROW_BOTTOM_UP | KS_ROW_TEXTURE);
        ASSERT_NE(out, nullptr);
        keep(out);
        ASSERT_EQ(out->width, 128);
        double got[3] = {0, 0, 0};
        for (int32_t y = 0; y < out->height; ++y) {
            for (int32_t x = 0; x < 128; ++x) {
                for (int k = 0; k < 3; ++k) got[k] += pixelAt(out, x, y)[k];
            }
        }
        for (int k = 0; k < 3; ++k) {
            EXPECT_NEAR(got[k] / (128.0 * out->height), want[k] / double(p.pixels.size()), c.tolerance) << "channel " << k;
        }
    }
}

//------------------------------------------------------------------------------------------
// Refusals
//------------------------------------------------------------------------------------------

// Every cut of a complete file is refused: read failures, or no image and no code while the
// signature itself is incomplete.
TEST_F(ImageFile, TruncatedFilesAreRefused) {
    const std::vector<KsRgb> palette = somePalette(256, 3);
    struct Fixture { std::vector<uint8_t> bytes; Decoder decoder; size_t signature, tail; };
    const Fixture fixtures[] = {
        {ksBmpFile(indexedPicture(5, 3, 4, 1), {4, 12, false, somePalette(16, 1)}), KsDecodeBmp, 2, 0},
        {ksBmpFile(indexedPicture(6, 3, 8, 1), {8, 40, false, palette}), KsDecodeBmp, 2, 0},
        {ksBmpFile(rgbPicture(3, 3, 1), {24, 40, false, {}}), KsDecodeBmp, 2, 0},
        {ksBmpFile(runsPicture(20, 4, 2), {8, 40, true, palette}), KsDecodeBmp, 2, 2},   // all but the end of bitmap
        {ksSunFile(indexedPicture(5, 3, 8, 1), {8, 1, 1, palette}), KsDecodeSunRaster, 4, 0},
        {ksSunFile(rgbPicture(4, 3, 1), {24, 1, 0, {}}), KsDecodeSunRaster, 4, 0},
        {ksSunFile(runsPicture(20, 4, 2), {8, 2, 1, palette}), KsDecodeSunRaster, 4, 0},
    };
    for (size_t k = 0; k < std::size(fixtures); ++k) {
        const Fixture& f = fixtures[k];
        for (size_t cut = 0; cut + f.tail < f.bytes.size(); ++cut) {
            const std::vector<uint8_t> part(f.bytes.begin(), f.bytes.begin() + long(cut));
            if (cut < f.signature) {
                const std::string path = write("cut" + std::to_string(k) + "-" + std::to_string(cut), part);
                EXPECT_EQ(KsReadImageFile(path.c_str(), KS_IMAGE_KEEP_INDEXED, 0), nullptr) << k << " cut at " << cut;
                EXPECT_EQ(takeError(), 0) << k << " cut at " << cut;
                continue;
            }
            EXPECT_EQ(decode(part, f.decoder, 0), nullptr) << k << " cut at " << cut;
            EXPECT_EQ(takeError(), KS_E_READ_FAILED) << k << " cut at " << cut;
        }
    }
    // And through the front end, which closes the file and leaves nothing behind.
    const std::vector<uint8_t>& whole = fixtures[1].bytes;
    const std::string path = write("short.bmp", std::vector<uint8_t>(whole.begin(), whole.end() - 1));
    EXPECT_EQ(KsReadImageFile(path.c_str(), 0, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_READ_FAILED);
}

TEST_F(ImageFile, MalformedHeadersAreRefused) {
    const KsPicture p = indexedPicture(4, 2, 8, 1);
    const std::vector<uint8_t> good = ksBmpFile(p, {8, 40, false, somePalette(256, 1)});
    const auto patched = [&](size_t at, std::vector<uint8_t> bytes) {
        std::vector<uint8_t> f = good;
        std::copy(bytes.begin(), bytes.end(), f.begin() + long(at));
        return f;
    };
    const auto le32 = [](uint32_t v) { return std::vector<uint8_t>{uint8_t(v), uint8_t(v >> 8), uint8_t(v >> 16), uint8_t(v >> 24)}; };
    struct Case { const char* what; std::vector<uint8_t> file; int32_t code; };
    const std::vector<Case> bmp = {
        {"16 bits", patched(28, {16, 0}), KS_E_BAD_IMAGE_FILE},
        {"32 bits", patched(28, {32, 0}), KS_E_BAD_IMAGE_FILE},
        {"0 bits", patched(28, {0, 0}), KS_E_BAD_IMAGE_FILE},
        {"info size 4", patched(14, le32(4)), KS_E_BAD_IMAGE_FILE},
        {"info size 20", patched(14, le32(20)), KS_E_BAD_IMAGE_FILE},
        {"info size 2000", patched(14, le32(2000)), KS_E_BAD_IMAGE_FILE},
        {"info size 56 below 24 bits", patched(14, le32(56)), KS_E_BAD_IMAGE_FILE},
        {"300 colours", patched(46, le32(300)), KS_E_BAD_IMAGE_FILE},
        {"width 0", patched(18, le32(0)), KS_E_BAD_IMAGE_FILE},
        {"negative width", patched(18, le32(uint32_t(-4))), KS_E_BAD_IMAGE_FILE},
        {"top-down", patched(22, le32(uint32_t(-2))), KS_E_BAD_IMAGE_FILE},
        {"width 20000", patched(18, le32(20000)), KS_E_BAD_IMAGE_FILE},
        {"RLE4", patched(30, le32(2)), KS_E_BAD_IMAGE_FILE},
        {"bit fields", patched(30, le32(3)), KS_E_BAD_IMAGE_FILE},
        {"height 0", patched(22, le32(0)), 0},
    };
    for (const Case& c : bmp) {
        EXPECT_EQ(decodeBmp(c.file), nullptr) << c.what;
        EXPECT_EQ(takeError(), c.code) << c.what;
    }
    // Sides within 16384 but more than 256 MB of pixels; and more stacked frames than that.
    std::vector<uint8_t> huge = ksBmpFile(rgbPicture(2, 2, 1), {24, 40, false, {}});
    std::copy_n(le32(16384).begin(), 4, huge.begin() + 18);
    std::copy_n(le32(6000).begin(), 4, huge.begin() + 22);
    EXPECT_EQ(decodeBmp(huge), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);
    std::vector<uint8_t> tall = ksBmpFile(rgbPicture(2, 2, 1), {24, 40, false, {}});
    std::copy_n(le32(3).begin(), 4, tall.begin() + 18);
    std::copy_n(le32(3000).begin(), 4, tall.begin() + 22);   // 1000 frames of 128 rows
    EXPECT_EQ(decodeBmp(tall, KS_ROW_BOTTOM_UP | KS_ROW_TEXTURE), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);
    const std::vector<uint8_t> rle4 = [&] {
        std::vector<uint8_t> f = ksBmpFile(indexedPicture(4, 2, 4, 1), {4, 40, false, somePalette(16, 1)});
        std::copy_n(le32(1).begin(), 4, f.begin() + 30);   // the 8-bit scheme on 4-bit pixels
        return f;
    }();
    EXPECT_EQ(decodeBmp(rle4), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);
    std::vector<uint8_t> colours17 = ksBmpFile(indexedPicture(4, 2, 4, 1), {4, 40, false, somePalette(17, 1)});
    EXPECT_EQ(decodeBmp(colours17), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);

    const std::vector<uint8_t> sunGood = ksSunFile(p, {8, 1, 1, somePalette(256, 1)});
    const auto sunPatched = [&](size_t word, uint32_t value) {
        std::vector<uint8_t> f = sunGood;
        const uint8_t bytes[4] = {uint8_t(value >> 24), uint8_t(value >> 16), uint8_t(value >> 8), uint8_t(value)};
        std::memcpy(f.data() + word * 4, bytes, 4);
        return f;
    };
    const std::vector<Case> sun = {
        {"depth 48", sunPatched(3, 48), KS_E_BAD_IMAGE_FILE},
        {"depth 2", sunPatched(3, 2), KS_E_BAD_IMAGE_FILE},
        {"map length 767", sunPatched(7, 767), KS_E_BAD_IMAGE_FILE},
        {"map length 900", sunPatched(7, 900), KS_E_BAD_IMAGE_FILE},
        {"map type 3", sunPatched(6, 3), KS_E_BAD_IMAGE_FILE},
        {"width 0", sunPatched(1, 0), KS_E_BAD_IMAGE_FILE},
        {"negative height", sunPatched(2, uint32_t(-1)), KS_E_BAD_IMAGE_FILE},
        {"height 30000", sunPatched(2, 30000), KS_E_BAD_IMAGE_FILE},
        {"type 5", sunPatched(5, 5), 0},
    };
    for (const Case& c : sun) {
        EXPECT_EQ(decodeSun(c.file), nullptr) << c.what;
        EXPECT_EQ(takeError(), c.code) << c.what;
    }
    std::vector<uint8_t> greyMap = ksSunFile(p, {8, 1, 2, somePalette(300, 1)});
    EXPECT_EQ(decodeSun(greyMap), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);
    std::vector<uint8_t> stray = ksSunFile(p, {8, 1, 0, {}});
    std::vector<uint8_t> strayMap = stray;
    strayMap[31] = 6;   // a length without a map type
    EXPECT_EQ(decodeSun(strayMap), nullptr);
    EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FILE);

    // An unknown signature is no image, without a code.
    EXPECT_EQ(KsReadImageFile(write("text.bmp", {'h', 'e', 'l', 'l', 'o'}).c_str(), KS_IMAGE_KEEP_INDEXED, 0), nullptr);
    EXPECT_EQ(takeError(), 0);
}

TEST_F(ImageFile, FlagsFindingAndOpening) {
    const std::vector<uint8_t> file = ksBmpFile(indexedPicture(4, 2, 8, 1), {8, 40, false, somePalette(256, 1)});
    write("WALL.bmp", file);
    const std::string base = dir.file("WALL");
    EXPECT_NE(keep(KsReadImageFile(base.c_str(), KS_IMAGE_KEEP_INDEXED, 0)), nullptr);
    EXPECT_NE(keep(KsReadImageFile((base + ".bmp").c_str(), KS_IMAGE_KEEP_INDEXED, 0)), nullptr);
    // A name with a dot in its file-name part is never extended; a dotted directory does not count.
    EXPECT_EQ(KsReadImageFile(dir.file("WALL.x").c_str(), KS_IMAGE_KEEP_INDEXED, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);
    std::filesystem::create_directories(dir.path() / "a.d");
    ksWriteFile(dir.path() / "a.d" / "SKY.ras", ksSunFile(indexedPicture(3, 3, 8, 2), {8, 1, 0, {}}));
    write("SKY.tex", file);   // .ras comes first
    KsImage* sky = keep(KsReadImageFile((dir.path() / "a.d" / "SKY").c_str(), KS_IMAGE_KEEP_INDEXED, 0));
    ASSERT_NE(sky, nullptr);
    EXPECT_EQ(sky->width, 3);
    KsImage* tex = keep(KsReadImageFile(dir.file("SKY").c_str(), KS_IMAGE_KEEP_INDEXED, 0));
    ASSERT_NE(tex, nullptr);
    EXPECT_EQ(tex->width, 4);
    EXPECT_EQ(KsReadImageFile(dir.file("nothing").c_str(), 0, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);

    // Relative names are found along the shape search path, extensions included; the current
    // directory only when the path names it.
    EXPECT_EQ(KsReadImageFile("WALL", KS_IMAGE_KEEP_INDEXED, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);
    ASSERT_EQ(KsSetShapePath((dir.path() / "none").c_str(), KS_SHAPE_PATH_SET), -1);
    ASSERT_EQ(KsSetShapePath(dir.path().c_str(), KS_SHAPE_PATH_APPEND), -1);
    EXPECT_NE(keep(KsReadImageFile("WALL", KS_IMAGE_KEEP_INDEXED, 0)), nullptr);
    EXPECT_NE(keep(KsReadImageFile("SKY", KS_IMAGE_KEEP_INDEXED, 0)), nullptr);
    KsSetShapePath("", KS_SHAPE_PATH_SET);

    // Only regular files are opened.
    std::filesystem::create_directories(dir.path() / "dir.bmp");
    EXPECT_EQ(KsReadImageFile(dir.file("dir.bmp").c_str(), 0, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);
    EXPECT_EQ(KsReadImageFile("/dev/zero", 0, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_CANNOT_OPEN);

    const std::string path = base + ".bmp";
    struct Case { int32_t flags; bool raster; };
    for (const Case c : {Case{3, false}, Case{32, false}, Case{-1, false}, Case{KS_IMAGE_KEEP_INDEXED | KS_IMAGE_DITHER, true},
                         Case{KS_IMAGE_KEEP_INDEXED | KS_IMAGE_TEXTURE_SIZE, true}, Case{KS_IMAGE_KEEP_INDEXED | KS_IMAGE_SKIP_GAMMA, true},
                         Case{KS_IMAGE_DITHER_AUTO | KS_IMAGE_DITHER, true}}) {
        EXPECT_EQ(c.raster ? KsReadRaster(path.c_str(), c.flags) : KsReadImageFile(path.c_str(), c.flags, 0), nullptr) << c.flags;
        EXPECT_EQ(takeError(), KS_E_BAD_IMAGE_FLAGS) << c.flags;
    }
    EXPECT_EQ(KsReadImageFile(nullptr, 0, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsConvertRaster(nullptr, 0), nullptr);
    EXPECT_EQ(takeError(), KS_E_NULL_ARGUMENT);
    KsImage* raster = keep(KsCreateImage(4, 4, 8));
    EXPECT_EQ(KsConvertRaster(raster, 0), nullptr);   // no device converts rasters back
}

//------------------------------------------------------------------------------------------
// What the front ends ask the device for
//------------------------------------------------------------------------------------------

std::vector<int32_t> gConversions;
std::vector<std::pair<int32_t, int32_t>> gConvertedSizes;
KsImage* recordConversion(KsImage* image, int32_t flags) {
    gConversions.push_back(flags);
    gConvertedSizes.push_back({image->width, image->depth});
    return KsCreateImage(image->width, image->height, KsDevice.depth);
}

TEST_F(ImageFile, ConversionFlagsFollowTheReadFlags) {
    KsDevice.imageToRaster = recordConversion;
    const std::string indexed128 = write("i128.bmp", ksBmpFile(indexedPicture(128, 128, 8, 1), {8, 40, false, somePalette(256, 1)}));
    const std::string indexed200 = write("i200.bmp", ksBmpFile(indexedPicture(200, 20, 8, 1), {8, 40, false, somePalette(256, 1)}));
    const std::string indexed64x200 = write("i128x200.bmp", ksBmpFile(indexedPicture(64, 200, 8, 1), {8, 40, false, somePalette(256, 1)}));
    const std::string rgb = write("rgb.bmp", ksBmpFile(rgbPicture(8, 8, 1), {24, 40, false, {}}));
    const int32_t T = KS_IMAGE_TEXTURE_SIZE, A = KS_IMAGE_DITHER_AUTO, D = KS_IMAGE_DITHER, G = KS_IMAGE_SKIP_GAMMA,
                  K = KS_IMAGE_KEEP_INDEXED;
    struct Case { std::string file; int32_t flags, mode, conversion; };
    const Case cases[] = {
        {indexed128, T | A | G, 0, KS_CONVERT_LINEAR},                        // kept at its size: no dither
        {indexed200, T | A | G, 0, KS_CONVERT_LINEAR | KS_CONVERT_DIFFUSE},   // wider than 128
        {indexed64x200, T | A, 0, KS_CONVERT_DIFFUSE},                       // taller, not whole frames
        {indexed200, A, 0, 0},                                                // indexed at full size
        {rgb, A, 0, KS_CONVERT_DIFFUSE},                                      // true colour
        {rgb, D | G, 0, KS_CONVERT_DIFFUSE | KS_CONVERT_LINEAR},
        {rgb, 0, 0, 0},
        {rgb, K | G, 0, KS_CONVERT_LINEAR},                                   // converted after all
        {indexed200, D, 1, KS_CONVERT_INDEX_CHANNEL},                         // a mode asks for the channel
    };
    for (const Case& c : cases) {
        gConversions.clear();
        KsImage* out = keep(KsReadImageFile(c.file.c_str(), c.flags, c.mode));
        ASSERT_NE(out, nullptr);
        ASSERT_EQ(gConversions.size(), 1u) << c.file;
        EXPECT_EQ(gConversions[0], c.conversion) << c.file << " flags " << c.flags;
    }
    gConversions.clear();
    KsImage* kept = keep(KsReadImageFile(indexed200.c_str(), K, 0));
    EXPECT_TRUE(gConversions.empty());
    EXPECT_EQ(kept->palette, nullptr);

    // The raster front ends: the depth must be the device's; a texture raster is the index
    // channel of a texture-sized picture.
    EXPECT_EQ(KsReadRaster(rgb.c_str(), K), nullptr);   // 24 bits kept as decoded
    EXPECT_EQ(takeError(), KS_E_DEPTH_MISMATCH);
    gConversions.clear();
    gConvertedSizes.clear();
    KsImage* mask = keep(KsReadTextureRaster(indexed200.c_str()));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(gConversions, std::vector<int32_t>{KS_CONVERT_INDEX_CHANNEL});
    EXPECT_EQ(gConvertedSizes[0], (std::pair<int32_t, int32_t>{128, 24}));
    KsDevice.depth = 16;   // keep-indexed is dropped away from 8 bits
    gConversions.clear();
    KsImage* converted = keep(KsReadRaster(indexed200.c_str(), K));
    ASSERT_NE(converted, nullptr);
    EXPECT_EQ(converted->depth, 16);
    EXPECT_EQ(gConversions, std::vector<int32_t>{0});
    KsDevice.depth = 8;
}

// Through the raster driver: a texture raster of an 8-bit picture holds its palette's third
// bytes; a raster at 16 bits is 5:6:5.
TEST_F(ImageFile, RasterDriverConvertsWhatIsRead) {
    KsClose();
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    std::vector<KsRgb> palette = somePalette(256, 4);
    const KsPicture p = indexedPicture(128, 128, 8, 6);
    const std::string path = write("mask.bmp", ksBmpFile(p, {8, 40, false, palette}));
    KsImage* mask = keep(KsReadTextureRaster(path.c_str()));
    ASSERT_NE(mask, nullptr);
    EXPECT_EQ(mask->depth, 8);
    for (int32_t y = 0; y < 128; y += 9) {
        for (int32_t x = 0; x < 128; x += 7) ASSERT_EQ(*pixelAt(mask, x, y), palette[p.at(x, y)][2]);
    }
    ksCloseTestRasterDevice();
    ASSERT_EQ(ksOpenTestRasterDevice(16), -1);
    const KsPicture q = rgbPicture(5, 3, 2);
    KsImage* raster = keep(KsReadRaster(write("rgb.ras", ksSunFile(q, {24, 1, 0, {}})).c_str(), 0));
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->depth, 16);
    const KsRgb c = ksRgbOf(q.at(4, 2));
    uint16_t pixel;
    std::memcpy(&pixel, pixelAt(raster, 4, 2), 2);
    const int r5 = std::min(c[0] + 4, 255) >> 3, g6 = std::min(c[1] + 2, 255) >> 2, b5 = std::min(c[2] + 4, 255) >> 3;
    EXPECT_EQ(pixel, std::max(1, r5 << 11 | g6 << 5 | b5));
    ksCloseTestRasterDevice();
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
}

TEST_F(ImageFile, AllocationFailuresLeakNothing) {
    const std::string paths[] = {
        write("a.bmp", ksBmpFile(runsPicture(40, 6, 1), {8, 40, true, somePalette(256, 1)})),
        write("b.ras", ksSunFile(rgbPicture(40, 6, 1), {24, 2, 0, {}})),
    };
    for (const std::string& path : paths) {
        for (int32_t flags : {KS_IMAGE_KEEP_INDEXED, KS_IMAGE_TEXTURE_SIZE | KS_IMAGE_DITHER}) {
            bool done = false;
            for (int32_t failing = 0; !done && failing < 20; ++failing) {
                ks::failAllocationAfter(failing);
                KsImage* image = KsReadImageFile(path.c_str(), flags, 0);
                ks::failAllocationAfter(-1);
                if (image != nullptr) {
                    done = true;
                    KsDestroyImage(image);
                } else {
                    EXPECT_EQ(takeError(), KS_E_OUT_OF_MEMORY) << path << " failing " << failing;
                }
            }
            EXPECT_TRUE(done) << path;
        }
    }
}

//------------------------------------------------------------------------------------------
// Seeded mutations of valid files: every result is a refusal or a sane image, never a crash
// (the sanitizer build watches every read and write).
//------------------------------------------------------------------------------------------

TEST_F(ImageFile, MutatedFilesNeverBreakTheDecoders) {
    const std::vector<KsRgb> palette = somePalette(256, 5);
    const std::vector<std::pair<std::vector<uint8_t>, Decoder>> seeds = {
        {ksBmpFile(runsPicture(23, 7, 1), {8, 40, true, palette}), KsDecodeBmp},
        {ksBmpFile(indexedPicture(13, 5, 4, 1), {4, 12, false, somePalette(16, 1)}), KsDecodeBmp},
        {ksBmpFile(indexedPicture(19, 6, 1, 1), {1, 40, false, somePalette(2, 1)}), KsDecodeBmp},
        {ksBmpFile(rgbPicture(9, 4, 1), {24, 124, false, {}}), KsDecodeBmp},
        {ksSunFile(runsPicture(21, 5, 1), {8, 2, 1, palette}), KsDecodeSunRaster},
        {ksSunFile(rgbPicture(7, 3, 1), {32, 1, 0, {}}), KsDecodeSunRaster},
        {ksSunFile(indexedPicture(30, 4, 1, 1), {1, 0, 0, {}}), KsDecodeSunRaster},
    };
    std::mt19937 random(20261212);
    int32_t decoded = 0;
    for (int round = 0; round < 400; ++round) {
        for (const auto& [seed, decoder] : seeds) {
            std::vector<uint8_t> f = seed;
            const int edits = 1 + int(random() % 4);
            for (int e = 0; e < edits; ++e) {
                const size_t at = random() % f.size();
                switch (random() % 5) {
                    case 0: f[at] ^= uint8_t(1u << (random() % 8)); break;
                    case 1: f[at] = uint8_t(random()); break;
                    case 2: f[at] = (random() % 2) != 0 ? 0xFF : 0x00; break;
                    case 3: f.resize(std::max<size_t>(1, at)); break;
                    default: f.insert(f.begin() + long(at), uint8_t(random())); break;
                }
            }
            for (int32_t flags : {0, KS_ROW_TEXTURE}) {
                KsImage* image = decode(f, decoder, flags | (decoder == KsDecodeBmp ? KS_ROW_BOTTOM_UP : KS_ROW_SWAP_RB));
                KsGetAndClearError();
                if (image == nullptr) continue;
                ++decoded;
                ASSERT_TRUE(image->depth == 8 || image->depth == 24);
                ASSERT_GE(image->width, 1);
                ASSERT_LE(image->width, ks::kMaxImageSide);
                ASSERT_GE(int64_t{image->stride}, int64_t{image->width} * image->depth / 8);
                ASSERT_NE(image->pixels, nullptr);
                volatile uint8_t last = image->pixels[size_t(image->stride) * size_t(image->height) - 1];
                (void)last;
                KsDestroyImage(image);
            }
        }
    }
    EXPECT_GT(decoded, 100);   // the mutations do reach the pixel paths
}

//------------------------------------------------------------------------------------------
// Files written by ImageMagick
//------------------------------------------------------------------------------------------

// ImageMagick proper, not some other program of that name: test.sh installs it, so a format it
// cannot write is a failure rather than a reason to skip.
bool haveImageMagick() { return std::system("convert -version 2>/dev/null | grep -q ImageMagick") == 0; }

void writePpm(const std::string& path, const KsPicture& p) {
    std::ofstream out(path, std::ios::binary);
    out << "P6\n" << p.width << " " << p.height << "\n255\n";
    for (uint32_t v : p.pixels) {
        const KsRgb c = ksRgbOf(v);
        out.write(reinterpret_cast<const char*>(c.data()), 3);
    }
}

TEST_F(ImageFile, FilesWrittenByImageMagick) {
    if (!haveImageMagick()) GTEST_SKIP() << "ImageMagick's convert is not installed (scripts/deps.sh installs it)";
    const KsPicture trueColour = rgbPicture(37, 23, 11);
    const std::vector<KsRgb> colours = somePalette(40, 12);
    const KsPicture few = ksPicture(37, 23, [&](int32_t x, int32_t y) {
        const KsRgb c = colours[size_t((x / 3 + y / 2) % 40)];
        return uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    });
    const KsPicture mono = ksPicture(19, 5, [](int32_t x, int32_t y) { return (x * 3 + y * 5) % 7 < 3 ? 0u : 0xFFFFFFu; });
    writePpm(dir.file("true.ppm"), trueColour);
    writePpm(dir.file("few.ppm"), few);
    writePpm(dir.file("mono.ppm"), mono);
    struct Case { const char* source; const char* options; const char* target; int32_t bits, compression; };
    const Case cases[] = {
        {"true.ppm", "-type TrueColor", "BMP3:t24.bmp", 24, 0},
        {"few.ppm", "-type Palette -compress None", "BMP3:p8.bmp", 8, 0},
        {"few.ppm", "-type Palette -compress RLE", "BMP3:p8rle.bmp", 8, 1},
        {"mono.ppm", "-type Bilevel", "BMP3:m1.bmp", 1, 0},
        {"true.ppm", "", "SUN:t.ras", 24, 0},
        {"few.ppm", "-type Palette", "SUN:p8.ras", 8, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        const std::string file = dir.file(std::string(c.target).substr(std::string(c.target).find(':') + 1));
        const std::string command = "cd '" + dir.path().string() + "' && convert " + c.source + " " + c.options + " " + c.target +
                                    " > /dev/null 2>&1";
        ASSERT_TRUE(std::system(command.c_str()) == 0 && std::filesystem::exists(file)) << "convert could not write " << c.target;
        std::ifstream in(file, std::ios::binary);
        const std::vector<uint8_t> bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        const bool bmp = bytes.size() > 2 && bytes[0] == 'B';
        if (bmp) {   // the variant asked for is the one written
            EXPECT_EQ(bytes[28], c.bits);
            EXPECT_EQ(bytes[30], c.compression);
        }
        KsImage* image = keep(bmp ? decodeBmp(bytes) : decodeSun(bytes));
        ASSERT_NE(image, nullptr);
        const KsPicture& expected = std::string(c.source) == "true.ppm" ? trueColour : std::string(c.source) == "few.ppm" ? few : mono;
        ASSERT_EQ(image->width, expected.width);
        ASSERT_EQ(image->height, expected.height);
        for (int32_t y = 0; y < expected.height; ++y) {
            for (int32_t x = 0; x < expected.width; ++x) {
                const uint8_t* px = pixelAt(image, x, y);
                const uint8_t* rgb = image->depth == 8 ? image->palette + px[0] * 3 : px;
                const KsRgb want = ksRgbOf(expected.at(x, y));
                ASSERT_EQ(std::memcmp(rgb, want.data(), 3), 0) << x << "," << y;
            }
        }
    }
}

}  // namespace
