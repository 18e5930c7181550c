// tests/raster_spans_test.cpp: the span loops, driven with span states built by hand, and the
// integer facing test.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <vector>

#include "kestrine.h"
#include "raster/driver.h"
#include "raster/spans.h"
#include "test_raster_device.h"

namespace {

class RasterSpans : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { ksCloseTestRasterDevice(); }

    // One trapezoid whose rows all span pixels xl .. xl + n - 1 from row y on.
    static KsSpanState span(int32_t y, int32_t xl, int32_t n, int32_t rows = 1) {
        const KsRasterState& r = ks::rasterState();
        KsSpanState s{};
        s.leftX = xl << 16;
        s.rightX = (xl + n) << 16;
        s.rows = rows;
        s.destRow = r.rowTable[y];
        s.destStride = r.stride;
        s.zRow = ks::zRowAt(r, y);
        s.zStride = ks::zRowLength(r);
        s.rowSeed = r.ditherY[y & 7];
        return s;
    }
};

// Flat spans are written wide; whatever the start alignment and length, the pixels equal a
// pixel-by-pixel fill and nothing beside the span changes.
TEST_F(RasterSpans, FlatSpansEqualAPixelByPixelFill) {
    for (int32_t depth : {8, 16}) {
        ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
        KsTestCamera cam(64, 4);
        ASSERT_TRUE(cam.created());
        for (int32_t start = 0; start < 4; ++start) {
            for (int32_t n = 1; n <= 40; ++n) {
                cam.fill(0x11);
                KsSpanState s = span(1, start, n);
                s.flatColor = static_cast<int32_t>(0xABCD5A3C);
                (depth == 8 ? KsFillSpansFacet8 : KsFillSpansFacet16)(&s);
                const uint32_t colour = depth == 8 ? 0x3Cu : 0x5A3Cu;
                for (int32_t y = 0; y < 4; ++y) {
                    for (int32_t x = 0; x < 64; ++x) {
                        const bool in = y == 1 && x >= start && x < start + n;
                        ASSERT_EQ(cam.pixel(x, y), in ? colour : 0x11u)
                            << depth << " " << start << " " << n << " " << x;
                    }
                }
                ASSERT_TRUE(cam.guardsIntact());
            }
        }
        ksCloseTestRasterDevice();
    }
}

// A loop leaves the record past its rows: rows 0, edges, destination, z, value and row seed
// advanced, so the second trapezoid of a triangle can go on from it.
TEST_F(RasterSpans, LoopsAdvanceTheRecord) {
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    KsTestCamera cam(32, 16);
    ASSERT_TRUE(cam.created());
    cam.fillZ(0);
    KsSpanState s = span(2, 4, 6, 5);
    s.leftStep = -0x8000;
    s.rightStep = 0x18000;
    s.value = 0x1234;
    s.valueRowStep = 0x10;
    s.z = 100 << 16;
    s.zRowStep = 3 << 16;
    const KsSpanState before = s;
    KsFillSpansVertexZ8(&s);
    EXPECT_EQ(s.rows, 0);
    EXPECT_EQ(s.leftX, before.leftX + 5 * before.leftStep);
    EXPECT_EQ(s.rightX, before.rightX + 5 * before.rightStep);
    EXPECT_EQ(s.destRow, before.destRow + 5 * before.destStride);
    EXPECT_EQ(s.zRow, before.zRow + 5 * before.zStride);
    EXPECT_EQ(s.z, (100 + 15) << 16);
    EXPECT_EQ(s.value, 0x1234 + 5 * 0x10);
    uint32_t seed = before.rowSeed;
    for (int i = 0; i < 5; ++i) seed ^= seed >> 6;
    EXPECT_EQ(s.rowSeed, seed);
    EXPECT_EQ(s.rowSeed, KsDitherSeedsY[7]);   // eight-step cycle: row 2 + 5
    EXPECT_TRUE(cam.guardsIntact());
}

TEST_F(RasterSpans, GouraudAddsTheDitherByte) {
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    KsTestCamera cam(16, 4);
    ASSERT_TRUE(cam.created());
    // A window whose first seed gives the dither bytes 0x10, 0x50.
    const uint32_t seeds[16] = {0x1010};
    ks::rasterState().ditherX = seeds;
    KsSpanState s = span(0, 0, 2);
    s.rowSeed = 0;
    s.value = 0x12C0;
    KsFillSpansVertex8(&s);
    EXPECT_EQ(cam.pixel(0, 0), 0x12u);
    EXPECT_EQ(cam.pixel(1, 0), 0x13u);
    cam.begin();
}

// The span loops test depth by the at-least rule: a pixel at the stored depth is drawn.
TEST_F(RasterSpans, DepthTestIsAtLeast) {
    for (int32_t depth : {8, 16}) {
        ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
        KsTestCamera cam(16, 2);
        ASSERT_TRUE(cam.created());
        cam.fill(0);
        for (int32_t x = 0; x < 16; ++x) cam.setZ(x, 0, static_cast<uint16_t>(500 + x));
        KsSpanState s = span(0, 0, 16);
        s.z = 505 << 16;                // 505, 506, ... against 500 + x: ties, then nearer,
        s.zPixelStep = 0;               // then farther
        s.flatColor = 9;
        (depth == 8 ? KsFillSpansFacetZ8 : KsFillSpansFacetZ16)(&s);
        for (int32_t x = 0; x < 16; ++x) {
            EXPECT_EQ(cam.pixel(x, 0), x <= 5 ? 9u : 0u) << depth << " " << x;
            EXPECT_EQ(cam.z(x, 0), x <= 5 ? 505 : 500 + x);
        }
        ksCloseTestRasterDevice();
    }
}

// Textures: texel (v, u) at row v mod 128, column u mod 128; texel 0 writes neither pixel nor
// depth; the facet-lit loop reads the shade row.
TEST_F(RasterSpans, TextureLoopsFetchWrapAndSkipTransparentTexels) {
    for (int32_t depth : {8, 16}) {
        SCOPED_TRACE(depth);
        ASSERT_EQ(ksOpenTestRasterDevice(depth), -1);
        KsTestCamera cam(8, 2);
        ASSERT_TRUE(cam.created());
        const int32_t bytes = depth / 8;
        std::vector<uint8_t> texture(128 * 128 * 2, 0);
        auto setTexel = [&](int32_t row, int32_t col, uint16_t v) {
            std::memcpy(&texture[static_cast<size_t>((row * 128 + col) * bytes)], &v, static_cast<size_t>(bytes));
        };
        setTexel(3, 127, 0x41);
        setTexel(3, 0, 0x42);
        setTexel(4, 0, 0x44);
        // u runs from 127.5 by a half texel per pixel: columns 127, 0, 0, 1, 1 of row 3.
        KsSpanState s = span(0, 0, 5);
        s.texels = texture.data();
        s.value = static_cast<int32_t>((3u << 24) | (127u << 8) | 0x80u);
        s.valuePixelStep = 0x80;
        cam.fill(0x7);
        cam.fillZ(0);
        (depth == 8 ? KsFillSpansTexZ8 : KsFillSpansTexZ16)(&s);
        EXPECT_EQ(cam.pixel(0, 0), 0x41u);
        EXPECT_EQ(cam.pixel(1, 0), 0x42u);
        EXPECT_EQ(cam.pixel(2, 0), 0x42u);
        EXPECT_EQ(cam.pixel(3, 0), 0x7u);   // column 1 of row 3 is transparent
        EXPECT_EQ(cam.z(3, 0), 0);
        EXPECT_EQ(cam.pixel(4, 0), 0x7u);
        // u's carry passes into v's lowest fraction bit: v 3 + 255/256, u 255.5, then one
        // texel on: u 0.5 and v 4.
        KsSpanState c = span(1, 0, 2);
        c.texels = texture.data();
        c.value = static_cast<int32_t>((0x03FFu << 16) | 0xFF80u);
        c.valuePixelStep = 0x100;
        cam.fill(0x7);
        (depth == 8 ? KsFillSpansTex8 : KsFillSpansTex16)(&c);
        EXPECT_EQ(cam.pixel(0, 1), 0x41u);   // column 255 mod 128 = 127 of row 3
        EXPECT_EQ(cam.pixel(1, 1), 0x44u);
        if (depth == 8) {
            uint8_t row[256];
            for (int32_t i = 0; i < 256; ++i) row[i] = static_cast<uint8_t>(255 - i);
            KsSpanState lit = span(0, 0, 5);
            lit.texels = texture.data();
            lit.shadeRow = row;
            lit.value = static_cast<int32_t>((3u << 24) | (127u << 8) | 0x80u);
            lit.valuePixelStep = 0x80;
            cam.fill(0x7);
            cam.fillZ(0);
            KsFillSpansTexFacetLitZ8(&lit);
            EXPECT_EQ(cam.pixel(0, 0), 255u - 0x41);
            EXPECT_EQ(cam.pixel(3, 0), 0x7u);
            EXPECT_EQ(cam.z(3, 0), 0);
        }
        EXPECT_TRUE(cam.guardsIntact());
        ksCloseTestRasterDevice();
    }
}

KsVertex at(double x, double y) {
    KsVertex v{};
    v.sx = static_cast<KsFixed>(x * 65536);
    v.sy = static_cast<KsFixed>(y * 65536);
    return v;
}

TEST(RasterFacingTest, IntegerTestAcceptsCounterClockwiseOnly) {
    struct Case {
        double k[2], l[2], m[2];
        int32_t integer, single;
    };
    const Case cases[] = {
        {{0, 0}, {0, 10}, {10, 10}, 1, 1},
        {{0, 0}, {10, 10}, {0, 10}, 0, 0},
        {{5, 10}, {5, 5}, {5, 0}, 1, 1},      // collinear, decided by the sign shortcut
        {{5, 0}, {5, 5}, {5, 10}, 0, 0},
        {{0, 0}, {5, 5}, {10, 10}, 0, 1},     // equal products: only the float test accepts
        {{1.5, 2.25}, {0.5, 9.75}, {7.125, 8}, 1, 1},
    };
    for (const Case& c : cases) {
        KsVertex k = at(c.k[0], c.k[1]), l = at(c.l[0], c.l[1]), m = at(c.m[0], c.m[1]);
        KsVertex* const v[3] = {&k, &l, &m};
        EXPECT_EQ(KsRasterFacingTest(v), c.integer) << c.k[0] << "," << c.k[1];
        EXPECT_EQ(KsRasterFacingTestFloat(v), c.single) << c.k[0] << "," << c.k[1];
    }
    // Against the exact orientation over random screen triangles (16.16 up to 4096 pixels).
    std::mt19937 random(5);
    for (int i = 0; i < 100000; ++i) {
        KsVertex p[3];
        for (KsVertex& q : p) {
            q.sx = static_cast<int32_t>(random() % (4096u << 16));
            q.sy = static_cast<int32_t>(random() % (4096u << 16));
        }
        if (i % 4 == 0) p[2].sx = p[1].sx;   // plenty of zero differences
        KsVertex* const v[3] = {&p[0], &p[1], &p[2]};
        const int64_t p1 = int64_t{p[1].sx - p[0].sx} * (p[1].sy - p[2].sy);
        const int64_t p2 = int64_t{p[1].sx - p[2].sx} * (p[1].sy - p[0].sy);
        const bool zeroFactor = p[1].sx == p[0].sx || p[1].sy == p[2].sy ||
                                p[1].sx == p[2].sx || p[1].sy == p[0].sy;
        if (!zeroFactor) {
            ASSERT_EQ(KsRasterFacingTest(v), p1 > p2 ? 1 : 0) << i;
        }
    }
}

}  // namespace
