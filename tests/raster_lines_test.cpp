// tests/raster_lines_test.cpp: points and lines, checked against a plain reference of their
// rules (points in closed form, each line point as start plus k steps) over seeded polygons,
// and on the worked lines, borders, clip edges and colours.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/lines.h"
#include "raster_reference.h"
#include "test_raster_device.h"

namespace {

uint32_t lit(int32_t depth, int32_t colour, int32_t level) {
    if (depth == 8) return uint32_t(colour + level) & 0xFF;
    level = std::clamp(level, 0, 31);
    const auto c = uint32_t(colour);
    return uint32_t(shade16(level, (c >> 11) & 31)) << 11 | uint32_t(shade16(level, (c >> 6) & 31)) << 6 |
           uint32_t(shade16(level, c & 31));
}

// The pixels of one line, worked out step by step from the line rules as they are stated, in
// whole pixels wherever the rules allow it (not from the drawing code):
//   1. each end keeps the whole pixel it lies in;
//   2. the ends are taken left to right;
//   3. an end on the right border (column W) is pulled one 16.16 unit inside when the line is
//      steeper than 45 degrees; a line wholly on that border is empty;
//   4. an end on the bottom border (row H) likewise: the first end always, the second when the
//      line rises more slowly than it runs; a line along that border is empty;
//   5.-7. n = the longer of the run and the rise in whole pixels (at least one point), each step
//      the difference over n truncated toward zero, point k = first end + k steps; the second
//      end is not drawn.
struct LinePoint {
    int32_t x, y;
    int64_t z;                          // 16.16
};

std::vector<LinePoint> linePoints(int32_t width, int32_t height, int64_t ax, int64_t ay, int64_t az,
                                  int64_t bx, int64_t by, int64_t bz) {
    constexpr int64_t kOne = 65536;
    const auto whole = [](int64_t v) { return v >= 0 ? v / kOne : -((-v + kOne - 1) / kOne); };
    struct End { int64_t x, y, z; };    // x and y in 16.16, whole pixels after step 1
    End a{whole(ax) * kOne, whole(ay) * kOne, az}, b{whole(bx) * kOne, whole(by) * kOne, bz};
    if (b.x < a.x) std::swap(a, b);
    const int64_t right = int64_t{width} * kOne, bottom = int64_t{height} * kOne;
    const int64_t run = b.x - a.x, rise = b.y - a.y;
    if (b.x == right) {
        if (a.x == right) return {};
        if (rise > run || -rise > run) b.x = right - 1;
    }
    if (a.y == bottom && b.y == bottom) return {};
    if (a.y == bottom) a.y = bottom - 1;
    else if (b.y == bottom && b.y - a.y < b.x - a.x) b.y = bottom - 1;
    const int64_t dx = b.x - a.x, dy = b.y - a.y, dz = b.z - a.z;
    const int64_t wholeRun = whole(dx), wholeRise = whole(dy) < 0 ? -whole(dy) : whole(dy);
    const int64_t n = std::max<int64_t>(std::max(wholeRun, wholeRise), 1);
    const bool single = std::max(wholeRun, wholeRise) == 0;
    const int64_t sx = single ? dx : dx / n, sy = single ? dy : dy / n, sz = single ? dz : dz / n;
    std::vector<LinePoint> points;
    for (int64_t k = 0; k < n; ++k)
        points.push_back({int32_t(whole(a.x + k * sx)), int32_t(whole(a.y + k * sy)), a.z + k * sz});
    return points;
}

// Draws the points of the rules: with z, a point is drawn only where its whole depth is at
// least the z entry, which then receives it.
void referenceLine(Picture& pic, int64_t x0, int64_t y0, int64_t z0, int64_t x1, int64_t y1, int64_t z1,
                   uint32_t colour, bool z) {
    for (const LinePoint& p : linePoints(pic.width, pic.height, x0, y0, z0, x1, y1, z1)) {
        ASSERT_TRUE(p.x >= 0 && p.x < pic.width && p.y >= 0 && p.y < pic.height) << p.x << "," << p.y;
        if (z) {
            const auto depth = uint16_t(p.z >> 16);
            if (depth < pic.zAt(p.x, p.y)) continue;
            pic.zAt(p.x, p.y) = depth;
        }
        pic.at(p.x, p.y) = colour;
    }
}

// The reference itself gives the worked lines.
TEST(RasterLineRules, ReferenceGivesTheWorkedLines) {
    const auto f = [](double v) { return int64_t(v * 65536); };
    const auto points = [&](double x0, double y0, double x1, double y1) {
        std::vector<std::pair<int32_t, int32_t>> out;
        for (const LinePoint& p : linePoints(320, 200, f(x0), f(y0), 0, f(x1), f(y1), 0)) out.emplace_back(p.x, p.y);
        return out;
    };
    using Points = std::vector<std::pair<int32_t, int32_t>>;
    EXPECT_EQ(points(0, 0, 10, 0), (Points{{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 0}, {5, 0}, {6, 0}, {7, 0}, {8, 0}, {9, 0}}));
    EXPECT_EQ(points(10.7, 5.2, 0.3, 0.9), (Points{{0, 0}, {1, 0}, {2, 1}, {3, 1}, {4, 2}, {5, 2}, {6, 3}, {7, 3}, {8, 4}, {9, 4}}));
    EXPECT_EQ(points(3, 3, 3.9, 3.9), (Points{{3, 3}}));
    EXPECT_TRUE(points(320, 10, 320, 20).empty());
    EXPECT_TRUE(points(0, 200, 10, 200).empty());
    const Points up = points(0, 200, 10, 190);
    ASSERT_EQ(up.size(), 10u);
    EXPECT_EQ(up[0], (std::pair<int32_t, int32_t>{0, 199}));
    EXPECT_EQ(up[1], (std::pair<int32_t, int32_t>{1, 199}));
    EXPECT_EQ(up[2], (std::pair<int32_t, int32_t>{2, 198}));
    EXPECT_EQ(points(310, 10, 320, 30).back().first, 319);
}

struct Routine {
    const char* name;
    KsRenderRoutine KsDeviceTable::*slot;
    bool outline, z, vertex;
};
const Routine kRoutines[] = {
    {"PointCloudFacet", &KsDeviceTable::drawPointCloudFacet, false, false, false},
    {"PointCloudFacetZ", &KsDeviceTable::drawPointCloudFacetZ, false, true, false},
    {"PointCloudVertex", &KsDeviceTable::drawPointCloudVertex, false, false, true},
    {"PointCloudVertexZ", &KsDeviceTable::drawPointCloudVertexZ, false, true, true},
    {"WireFrameFacet", &KsDeviceTable::drawWireFrameFacet, true, false, false},
    {"WireFrameFacetZ", &KsDeviceTable::drawWireFrameFacetZ, true, true, false},
    {"WireFrameVertex", &KsDeviceTable::drawWireFrameVertex, true, false, true},
    {"WireFrameVertexZ", &KsDeviceTable::drawWireFrameVertexZ, true, true, true},
};

void referenceDraw(Picture& pic, KsPolygon& p, const Routine& r) {
    const int32_t count = p.vertexCount;
    const int32_t colour = p.material.color;
    if (r.outline) {
        int32_t facet = p.facetColor;
        if (r.vertex) facet = colour + (p.vertices[0]->luminance >> 16);
        const uint32_t c = pic.depth == 8 ? uint32_t(facet) & 0xFF : lit(16, colour, facet - colour);
        for (int32_t i = 0; i < count; ++i) {
            const KsVertex& a = *p.vertices[(i + count - 1) % count];
            const KsVertex& b = *p.vertices[i];
            const bool clipA = (a.flags & 0xC0) != 0, clipB = (b.flags & 0xC0) != 0;
            const bool nearFlag = ((a.flags | b.flags) & 0x80) != 0;
            const bool shown = !clipA || !clipB ||
                               (nearFlag ? a.depth != b.depth
                                         : a.sx != b.sx && a.sy != b.sy && a.depth != 32703 && b.depth != 32703);
            if (shown) referenceLine(pic, a.sx, a.sy, int64_t{a.depth} << 16, b.sx, b.sy, int64_t{b.depth} << 16, c, r.z);
        }
        return;
    }
    for (int32_t i = 0; i < count - 1; ++i) {
        const KsVertex& v = *p.vertices[i];
        const int32_t x = v.sx >> 16, y = v.sy >> 16;
        if ((v.flags & 0xC0) != 0 || x >= pic.width || y >= pic.height) continue;
        if (r.z) {
            if (v.depth <= pic.zAt(x, y)) continue;
            pic.zAt(x, y) = uint16_t(v.depth);
        }
        pic.at(x, y) = r.vertex ? lit(pic.depth, colour, v.luminance >> 16)
                                : pic.depth == 8 ? uint32_t(p.facetColor) & 0xFF : lit(16, colour, p.facetColor - colour);
    }
}

class RasterLines : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        KsGetAndClearError();
        ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    }
    void TearDown() override { ksCloseTestRasterDevice(); }
    int32_t depth() const { return GetParam(); }
};

uint32_t draw(std::mt19937& random, uint32_t below, uint32_t above) {
    return below + random() % (above - below + 1);
}

// Every routine against the reference over seeded polygons: vertices anywhere inside the
// viewport with its right and bottom borders, some on the borders, some made by the clippers
// (with the near depth), random light, depths and z-buffer contents.
TEST_P(RasterLines, RoutinesMatchTheReference) {
    constexpr int32_t kW = 53, kH = 41;
    KsTestCamera cam(kW, kH);
    ASSERT_TRUE(cam.created());
    std::mt19937 random(21);
    for (const Routine& r : kRoutines) {
        SCOPED_TRACE(r.name);
        for (int32_t i = 0; i < 400; ++i) {
            if (i % 50 == 0) {
                for (int32_t y = 0; y < kH; ++y) {
                    for (int32_t x = 0; x < kW; ++x) {
                        cam.setPixel(x, y, random());
                        cam.setZ(x, y, static_cast<uint16_t>(draw(random, 0, 32767)));
                    }
                }
            }
            KsTestPolygon poly(int32_t(draw(random, 3, 7)));
            for (int32_t k = 0; k < poly.count(); ++k) {
                KsVertex& v = poly.vertex(k);
                v.sx = int32_t(draw(random, 0, kW << 16));
                v.sy = int32_t(draw(random, 0, kH << 16));
                if (random() % 6 == 0) v.sx = kW << 16;
                if (random() % 6 == 0) v.sy = kH << 16;
                if (random() % 8 == 0) v.sx = poly.vertex((k + poly.count() - 1) % poly.count()).sx;
                v.depth = int32_t(draw(random, 64, 32703));
                const uint32_t f = draw(random, 0, 5);
                v.flags = uint8_t(f == 0 ? KS_VERTEX_SCREEN_CLIPPED : f == 1 ? KS_VERTEX_NEAR_CLIPPED : f == 2 ? 0xC0 : 0);
                if (v.flags & KS_VERTEX_NEAR_CLIPPED && random() % 2) v.depth = 32703;
                v.luminance = int32_t(draw(random, 0, 40 << 16)) - (4 << 16);
            }
            poly->material.color = depth() == 8 ? int32_t(1 + 23 * draw(random, 0, 9)) : int32_t(random() & 0xFFFF);
            poly->facetColor = poly->material.color + int32_t(draw(random, 0, 40)) - 4;
            Picture expected = snapshot(cam);
            referenceDraw(expected, *poly, r);
            const int32_t facetBefore = poly->facetColor;
            (KsDevice.*r.slot)(poly.get());
            ASSERT_TRUE(drawnAsExpected(cam, expected)) << "polygon " << i;
            if (r.outline && r.vertex) {
                EXPECT_EQ(poly->facetColor, poly->material.color + (poly.vertex(0).luminance >> 16));
            } else {
                EXPECT_EQ(poly->facetColor, facetBefore);
            }
        }
    }
}

std::vector<std::pair<int32_t, int32_t>> plotted(const KsTestCamera& cam) {
    std::vector<std::pair<int32_t, int32_t>> out;
    for (int32_t y = 0; y < cam.height(); ++y) {
        for (int32_t x = 0; x < cam.width(); ++x) {
            if (cam.pixel(x, y) != 0) out.emplace_back(x, y);
        }
    }
    return out;
}

// The worked lines on a 320 x 200 viewport.
TEST_P(RasterLines, WorkedLines) {
    KsTestCamera cam(320, 200);
    ASSERT_TRUE(cam.created());
    auto line = [&](double x0, double y0, double x1, double y1) {
        cam.fill(0);
        const auto f = [](double v) { return int32_t(v * 65536); };
        (depth() == 8 ? KsDrawLine8 : KsDrawLine16)(f(x0), f(y0), f(x1), f(y1), 5);
        EXPECT_TRUE(cam.guardsIntact());
        return plotted(cam);
    };
    using Points = std::vector<std::pair<int32_t, int32_t>>;
    Points row;
    for (int32_t x = 0; x < 10; ++x) row.emplace_back(x, 0);
    EXPECT_EQ(line(0, 0, 10, 0), row);
    std::set<std::pair<int32_t, int32_t>> slope;
    for (int32_t k = 0; k < 10; ++k) slope.emplace(k, k / 2);
    const Points got = line(10.7, 5.2, 0.3, 0.9);
    const std::set<std::pair<int32_t, int32_t>> gotSet(got.begin(), got.end());
    EXPECT_EQ(gotSet, slope);
    EXPECT_EQ(line(3, 3, 3.9, 3.9), (Points{{3, 3}}));
    EXPECT_TRUE(line(320, 10, 320, 20).empty());
    EXPECT_TRUE(line(0, 200, 10, 200).empty());
    const Points up = line(0, 200, 10, 190);   // starts on row 199: rows 199, 199, 198, ...
    const std::set<std::pair<int32_t, int32_t>> upSet(up.begin(), up.end());
    EXPECT_TRUE(upSet.count({0, 199}) && upSet.count({1, 199}) && upSet.count({2, 198}));
    EXPECT_EQ(up.size(), 10u);
    const Points right = line(310, 10, 320, 30);   // ends in column 319
    EXPECT_EQ(std::max_element(right.begin(), right.end())->first, 319);
}

// Points: a triangle plots v[0] and v[1], a quadrilateral three; clip vertices and vertices on
// the right or bottom border are not plotted; z points keep the nearer one.
TEST_P(RasterLines, PointClouds) {
    KsTestCamera cam(20, 20);
    ASSERT_TRUE(cam.created());
    KsTestPolygon tri{{2, 2}, {5, 5}, {9, 9}};
    tri->material.color = tri->facetColor = depth() == 8 ? 24 : 0x7BEF;
    cam.fill(0);
    KsDevice.drawPointCloudFacet(tri.get());
    EXPECT_EQ(plotted(cam), (std::vector<std::pair<int32_t, int32_t>>{{2, 2}, {5, 5}}));
    KsTestPolygon quad{{1, 1}, {20, 3}, {4, 20}, {7, 7}, {8, 8}};
    quad.vertex(3).flags = KS_VERTEX_SCREEN_CLIPPED;
    quad->material.color = quad->facetColor = tri->facetColor;
    cam.fill(0);
    KsDevice.drawPointCloudFacet(quad.get());
    EXPECT_EQ(plotted(cam), (std::vector<std::pair<int32_t, int32_t>>{{1, 1}}));
    EXPECT_TRUE(cam.guardsIntact());
    cam.fill(0);
    cam.fillZ(0);
    for (int32_t k = 0; k < 3; ++k) tri.vertex(k).depth = 700;
    KsDevice.drawPointCloudFacetZ(tri.get());
    EXPECT_EQ(cam.z(2, 2), 700);
    cam.fill(0);
    KsDevice.drawPointCloudFacetZ(tri.get());   // the same depth again: not drawn
    EXPECT_TRUE(plotted(cam).empty());
}

// Polygons cut by the left and the right border: the cut edges are drawn, the edges the
// clipper laid along the borders are not; a 16-bit outline of 0xFFFF at level 23 is 0xFFDF,
// as its points are.
TEST_P(RasterLines, OutlineOfAPolygonCutByTheBorders) {
    KsTestCamera cam(32, 24);
    ASSERT_TRUE(cam.created());
    KsTestPolygon left{{12, 2}, {0, 6}, {0, 18}, {14, 20}};
    KsTestPolygon right{{20, 2}, {10, 20}, {32, 18}, {32, 6}};
    left.vertex(1).flags = left.vertex(2).flags = KS_VERTEX_SCREEN_CLIPPED;
    right.vertex(2).flags = right.vertex(3).flags = KS_VERTEX_SCREEN_CLIPPED;
    for (KsTestPolygon* poly : {&left, &right}) {
        (*poly)->material.color = depth() == 8 ? 24 : 0xFFFF;
        (*poly)->facetColor = (*poly)->material.color + (depth() == 8 ? 5 : 23);
    }
    cam.fill(0);
    KsDevice.drawWireFrameFacet(left.get());
    for (int32_t y = 0; y < 24; ++y) EXPECT_EQ(cam.pixel(0, y) != 0, y == 6 || y == 18) << y;
    cam.fill(0);
    KsDevice.drawWireFrameFacet(right.get());
    for (int32_t y = 7; y < 18; ++y) EXPECT_EQ(cam.pixel(31, y), 0u) << y;
    EXPECT_NE(cam.pixel(10, 20), 0u);   // the cut edges' own ends
    EXPECT_NE(cam.pixel(20, 2), 0u);
    if (depth() == 16) {
        EXPECT_EQ(cam.pixel(20, 2), 0xFFDFu);
        cam.fill(0);
        KsDevice.drawPointCloudFacet(right.get());
        EXPECT_EQ(cam.pixel(20, 2), 0xFFDFu);
    }
    EXPECT_TRUE(cam.guardsIntact());
}

INSTANTIATE_TEST_SUITE_P(Depths, RasterLines, ::testing::Values(8, 16));

}  // namespace
