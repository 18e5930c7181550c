// tests/raster_walk_test.cpp: the triangle walk (coverage, steps, depth, dither), drawn
// through the flat and translucent solids into guarded off-screen rasters.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/walk.h"
#include "test_raster_device.h"

namespace {

constexpr uint32_t kBackground = 0xEE;

class RasterWalk : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        KsGetAndClearError();
        ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    }
    void TearDown() override { ksCloseTestRasterDevice(); }

    // Draws the polygon flat (colour 7) on a cleared raster; returns the covered columns of
    // each row.
    static std::map<int32_t, std::vector<int32_t>> cover(KsTestCamera& cam, KsTestPolygon& poly) {
        cam.fill(kBackground);
        poly->facetColor = 7;
        poly->material.color = 7;   // 16 bits: facet level 0
        KsDevice.drawSolidFacet(poly.get());
        std::map<int32_t, std::vector<int32_t>> rows;
        for (int32_t y = 0; y < cam.height(); ++y) {
            for (int32_t x = 0; x < cam.width(); ++x) {
                if (cam.pixel(x, y) != kBackground) rows[y].push_back(x);
            }
        }
        return rows;
    }
    static std::vector<int32_t> run(int32_t first, int32_t last) {
        std::vector<int32_t> xs;
        for (int32_t x = first; x <= last; ++x) xs.push_back(x);
        return xs;
    }
};

TEST_P(RasterWalk, CoverageOfTheThreeTopShapes) {
    KsTestCamera cam(32, 16);
    ASSERT_TRUE(cam.created());
    using Rows = std::map<int32_t, std::vector<int32_t>>;
    {   // pointed top: row k pixels 9 - k to 10 + k, rows 0 to 9
        KsTestPolygon p{{10, 0}, {0, 10}, {20, 10}};
        Rows expected;
        for (int32_t k = 0; k <= 9; ++k) expected[k] = run(9 - k, 10 + k);
        EXPECT_EQ(cover(cam, p), expected);
    }
    {   // the same with its fractions, which the walk ignores
        KsTestPolygon p(3);
        p.place(0, 10.9, 0.9);
        p.place(1, 0.5, 10.2);
        p.place(2, 20.0, 10.7);
        Rows expected;
        for (int32_t k = 0; k <= 9; ++k) expected[k] = run(9 - k, 10 + k);
        EXPECT_EQ(cover(cam, p), expected);
    }
    {   // the other orientation draws nothing
        KsTestPolygon p{{10, 0}, {20, 10}, {0, 10}};
        EXPECT_TRUE(cover(cam, p).empty());
    }
    {   // flat top, left end L: rows 0 to 8
        KsTestPolygon p{{10, 0}, {0, 0}, {5, 10}};
        const Rows rows = cover(cam, p);
        EXPECT_EQ(rows.at(0), run(0, 8));
        EXPECT_EQ(rows.at(1), run(1, 8));
        EXPECT_EQ(rows.at(2), run(1, 7));
        EXPECT_EQ(rows.at(8), run(4, 4));
        EXPECT_EQ(rows.count(9), 0u);
        EXPECT_EQ(rows.rbegin()->first, 8);
        KsTestPolygon wrong{{0, 0}, {10, 0}, {5, 10}};
        EXPECT_TRUE(cover(cam, wrong).empty());
    }
    {   // flat top, right end R
        KsTestPolygon p{{0, 0}, {4, 4}, {4, 0}};
        EXPECT_EQ(cover(cam, p), (Rows{{0, run(1, 3)}, {1, run(2, 3)}, {2, run(3, 3)}}));
    }
    {   // the left edge restarts at (0, 3)
        KsTestPolygon p{{2, 0}, {0, 3}, {5, 6}};
        EXPECT_EQ(cover(cam, p), (Rows{{0, run(1, 1)}, {1, run(0, 2)}, {2, run(0, 2)},
                                       {3, run(1, 3)}, {4, run(3, 3)}, {5, run(4, 4)}}));
    }
    {   // degenerate: one row, coinciding vertices, too few vertices
        KsTestPolygon line{{0, 5}, {10, 5}, {20, 5}};
        EXPECT_TRUE(cover(cam, line).empty());
        KsTestPolygon twice{{3, 3}, {3, 3}, {9, 9}};
        EXPECT_TRUE(cover(cam, twice).empty());
        KsTestPolygon two{{3, 3}, {9, 9}};
        EXPECT_TRUE(cover(cam, two).empty());
    }
    EXPECT_TRUE(cam.guardsIntact());
}

// A five-vertex polygon covers what its three fan triangles cover.
TEST_P(RasterWalk, PolygonsFanIntoTriangles) {
    KsTestCamera cam(40, 40);
    ASSERT_TRUE(cam.created());
    const std::pair<int32_t, int32_t> v[5] = {{20, 1}, {3, 12}, {8, 35}, {30, 37}, {38, 14}};
    KsTestPolygon whole{v[0], v[1], v[2], v[3], v[4]};
    const auto all = cover(cam, whole);
    std::map<int32_t, std::vector<int32_t>> parts;
    for (int32_t n = 1; n <= 3; ++n) {
        KsTestPolygon tri{v[0], v[n], v[n + 1]};
        for (auto& [y, xs] : cover(cam, tri)) parts[y].insert(parts[y].end(), xs.begin(), xs.end());
    }
    for (auto& [y, xs] : parts) {
        std::sort(xs.begin(), xs.end());
        xs.erase(std::unique(xs.begin(), xs.end()), xs.end());
    }
    EXPECT_EQ(all, parts);
    EXPECT_TRUE(cam.guardsIntact());
}

// Triangles of a mesh meet without gaps: with exact slopes every pixel is drawn exactly once;
// with jittered inner vertices every pixel is drawn, and nothing outside the mesh.
TEST_P(RasterWalk, MeshesTileTheirArea) {
    constexpr int32_t kCells = 6, kCell = 8, kSize = kCells * kCell;
    KsTestCamera cam(kSize + 8, kSize + 8);
    ASSERT_TRUE(cam.created());
    std::mt19937 random(11);
    for (int32_t jitter : {0, 3}) {
        SCOPED_TRACE(jitter);
        int32_t gx[kCells + 1][kCells + 1], gy[kCells + 1][kCells + 1];
        for (int32_t j = 0; j <= kCells; ++j) {
            for (int32_t i = 0; i <= kCells; ++i) {
                const bool inner = i > 0 && i < kCells && j > 0 && j < kCells;
                auto wobble = [&] { return inner && jitter ? int32_t(random() % 7) - 3 : 0; };
                gx[j][i] = 2 + i * kCell + wobble();
                gy[j][i] = 2 + j * kCell + wobble();
            }
        }
        std::vector<int32_t> count(static_cast<size_t>(cam.width() * cam.height()), 0);
        auto draw = [&](int32_t a, int32_t b, int32_t c, int32_t d, int32_t e, int32_t f) {
            KsTestPolygon tri{{gx[b][a], gy[b][a]}, {gx[d][c], gy[d][c]}, {gx[f][e], gy[f][e]}};
            for (auto& [y, xs] : cover(cam, tri)) {
                for (int32_t x : xs) ++count[static_cast<size_t>(y * cam.width() + x)];
            }
        };
        for (int32_t j = 0; j < kCells; ++j) {
            for (int32_t i = 0; i < kCells; ++i) {   // two counter-clockwise halves per cell
                draw(i, j, i, j + 1, i + 1, j + 1);
                draw(i, j, i + 1, j + 1, i + 1, j);
            }
        }
        for (int32_t y = 0; y < cam.height(); ++y) {
            for (int32_t x = 0; x < cam.width(); ++x) {
                const int32_t n = count[static_cast<size_t>(y * cam.width() + x)];
                const bool inside = x >= 2 && x < 2 + kSize && y >= 2 && y < 2 + kSize;
                if (!inside) {
                    ASSERT_EQ(n, 0) << x << "," << y;
                } else if (jitter == 0) {
                    ASSERT_EQ(n, 1) << x << "," << y;
                } else {
                    ASSERT_GE(n, 1) << x << "," << y;
                }
            }
        }
    }
    EXPECT_TRUE(cam.guardsIntact());
}

TEST_P(RasterWalk, DepthIsSteppedAlongEdgesAndSpans) {
    KsTestCamera cam(16, 16);
    ASSERT_TRUE(cam.created());
    cam.fillZ(0);
    KsTestPolygon p{{0, 0}, {0, 8}, {8, 8}};
    p.vertex(0).depth = 1000;
    p.vertex(1).depth = 2000;
    p.vertex(2).depth = 3000;
    KsDevice.drawSolidFacetZ(p.get());
    for (int32_t y = 0; y < 16; ++y) {
        for (int32_t x = 0; x < 16; ++x) {
            const int32_t expected = (y < 8 && x <= y) ? 1125 + 125 * y + 125 * x : 0;
            ASSERT_EQ(cam.z(x, y), expected) << x << "," << y;
        }
    }
    EXPECT_TRUE(cam.guardsIntact());
}

// Truncated steps carry the depth accumulator of this triangle a little below 0 at pixel
// (33, 42), next to its vertex at depth 0. That pixel stays at the farthest depth: over a
// z-buffer holding 1 it is not drawn, and no entry comes out nearer than the nearest vertex.
TEST_P(RasterWalk, DepthPastZeroStaysFarthest) {
    KsTestCamera cam(64, 64);
    ASSERT_TRUE(cam.created());
    KsTestPolygon p{{34, 43}, {40, 13}, {33, 38}};
    const int32_t depths[3] = {0, 15649, 23316};
    for (int32_t k = 0; k < 3; ++k) p.vertex(k).depth = depths[k];
    p->material.color = p->facetColor = 3;
    p->material.opacity = 255;
    for (KsRenderRoutine KsDeviceTable::*slot :
         {&KsDeviceTable::drawSolidFacetZ, &KsDeviceTable::drawSolidVertexZ,
          &KsDeviceTable::drawSolidFacetTranslucentZ, &KsDeviceTable::drawSolidVertexTranslucentZ}) {
        cam.fill(kBackground);
        cam.fillZ(1);
        (KsDevice.*slot)(p.get());
        EXPECT_EQ(cam.z(33, 42), 1);
        EXPECT_EQ(cam.pixel(33, 42), kBackground);
        int32_t drawn = 0;
        for (int32_t y = 0; y < 64; ++y) {
            for (int32_t x = 0; x < 64; ++x) {
                ASSERT_LE(cam.z(x, y), depths[2]) << x << "," << y;
                drawn += cam.z(x, y) != 1;
            }
        }
        EXPECT_GT(drawn, 20);   // a thin triangle of about 30 pixels
    }
    EXPECT_TRUE(cam.guardsIntact());
}

TEST(RasterWalkSteps, StepDivisionAndSlopes) {
    // Halving rounds down, other divisors truncate: -3 over 2, 3 and 4 rows.
    EXPECT_EQ(ks::stepDiv(-3, 2), -2);
    EXPECT_EQ(ks::stepDiv(-3, 3), -1);
    EXPECT_EQ(ks::stepDiv(-3, 4), 0);
    EXPECT_EQ(ks::stepDiv(-3, 1), -3);
    EXPECT_EQ(ks::stepDiv(7, 2), 3);
    // Pointed top: below 64 units of span growth per row the depth pixel step is the
    // difference of the edges' depth row steps itself; above, it is spread by (dRow / k) << 10.
    const ks::WalkVertex t{0, 0, 1000, 0, 0}, r{1, 100, 1300, 0, 0};
    const int32_t rowR = (300 << 16) / 100;
    EXPECT_EQ(ks::DepthChannel::pointedStep(t, r, 100, rowR - 5000, 63), 5000);
    EXPECT_EQ(ks::DepthChannel::pointedStep(t, r, 100, rowR - 5000, 64), 5000 << 10);
    EXPECT_EQ(ks::DepthChannel::pointedStep(t, r, 100, rowR - 5000, 0x10000), (5000 / 1024) << 10);
    EXPECT_EQ(ks::DepthChannel::pointedStep(t, r, 100, rowR, 0x10000), 0);
    // The slope's branches (shifts, quotient table, division) all truncate alike.
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    for (int32_t dy = 1; dy <= 70; ++dy) {
        for (int32_t dx = -300; dx <= 300; ++dx) {
            const int64_t exact = (int64_t{dx} * 65536) / dy;   // truncates toward zero
            ASSERT_EQ(ks::slope(dx, dy), exact) << dx << "/" << dy;
        }
    }
    ksCloseTestRasterDevice();
}

// The dither byte of every pixel, read back through the screen door: a translucent pixel is
// drawn when d < opacity, so it is drawn for 255 - d of the 256 opacities.
std::vector<int32_t> ditherBytes(KsTestCamera& cam, KsTestPolygon& poly) {
    std::vector<int32_t> drawn(static_cast<size_t>(cam.width() * cam.height()), 0);
    poly->facetColor = 9;
    poly->material.color = 9;
    for (int32_t opacity = 0; opacity < 256; ++opacity) {
        cam.fill(kBackground);
        poly->material.opacity = static_cast<uint8_t>(opacity);
        KsDevice.drawSolidFacetTranslucent(poly.get());
        for (int32_t y = 0; y < cam.height(); ++y) {
            for (int32_t x = 0; x < cam.width(); ++x) {
                drawn[static_cast<size_t>(y * cam.width() + x)] += cam.pixel(x, y) != kBackground;
            }
        }
    }
    for (int32_t& n : drawn) n = 255 - n;
    return drawn;
}

TEST_P(RasterWalk, DitherBytesFollowTheSeedWindows) {
    KsTestCamera cam(24, 12);
    ASSERT_TRUE(cam.created());
    KsTestPolygon top{{8, 0}, {0, 0}, {0, 4}};   // row 0 spans pixels 0..5
    std::vector<int32_t> d = ditherBytes(cam, top);
    const int32_t first[6] = {0x01, 0x81, 0x23, 0xA3, 0x09, 0x89};
    for (int32_t x = 0; x < 6; ++x) EXPECT_EQ(d[static_cast<size_t>(x)], first[x]) << x;
    // Row 1 starts at x = 0 with row seed 0x0C333CC3: 0x02 ^ 0xC3.
    EXPECT_EQ(d[static_cast<size_t>(cam.width())], 0xC1);

    // Top vertex on row 5 and a span from x = 11: seeds X[3] and Y[5].
    KsTestPolygon low{{15, 5}, {11, 5}, {11, 9}};
    d = ditherBytes(cam, low);
    EXPECT_EQ(d[static_cast<size_t>(5 * cam.width() + 11)], (0x0822AAA0 ^ 0xCF) & 0xFF);

    // The viewport origin shifts the windows: (13, 6) starts them at positions 5 and 6.
    cam.setViewportOrigin(13, 6);
    d = ditherBytes(cam, top);
    EXPECT_EQ(d[0], (KsDitherSeedsX[5] ^ KsDitherSeedsY[6]) & 0xFF);
    uint32_t seed = KsDitherSeedsX[5] ^ (KsDitherSeedsY[6] & 0xFF);
    for (int32_t x = 0; x < 6; ++x, seed ^= seed >> 6) {
        EXPECT_EQ(d[static_cast<size_t>(x)], int32_t(seed & 0xFF)) << x;
    }
    EXPECT_TRUE(cam.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Depths, RasterWalk, ::testing::Values(8, 16));

}  // namespace

// A dither seed moved k steps in one go is the seed stepped k times, s ^= s >> 6 each.
TEST(RasterWalkSteps, DitherSeedSkipsAsItSteps) {
    std::mt19937 random(5);
    for (int32_t trial = 0; trial < 200; ++trial) {
        const uint32_t start = trial < 2 ? (trial == 0 ? 0u : 0xFFFFFFFFu) : static_cast<uint32_t>(random());
        uint32_t stepped = start;
        for (uint32_t k = 0; k < 40; ++k) {
            ASSERT_EQ(ks::ditherSeedAfter(start, k), stepped) << "seed " << start << " k " << k;
            stepped ^= stepped >> 6;
        }
    }
}
