// tests/raster_solid_test.cpp: the untextured solids, checked against a plain per-pixel
// reference written from the walk's rules, and on the worked cases of their colours, doors
// and depth rules.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <filesystem>
#include <random>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/wide.h"
#include "raster_reference.h"
#include "test_raster_device.h"

namespace {

//------------------------------------------------------------------------------------------
// Reference: one triangle at a time, every row and pixel value in closed form (start plus
// count times step, modulo 2^32) rather than by accumulation, slopes by plain division, the
// dither from the seed tables and the viewport origin, and the 16-bit shade table from its
// integer formula. Slow and plain on purpose.
//------------------------------------------------------------------------------------------
struct Routine {
    // Label passed to SCOPED_TRACE so a failure names the routine.
    const char* name;
    // Pointer to the member of KsDeviceTable that holds this routine; the tests call it as
    // (KsDevice.*slot)(polygon).
    KsRenderRoutine KsDeviceTable::*slot;
    // z: tests and writes z entries; door: drops pixels by the screen door; vertex: Gouraud light
    // per vertex rather than one facet level.
    bool z, door, vertex;
    // With nearer set, a pixel whose z equals the stored entry is dropped, so the earlier polygon
    // stays; without it, equal z passes and the later one shows. Larger z entries win in both
    // rules.
    bool nearer8, nearer16;   // which rule the z members use at each depth
};

// The eight solid routines. FacetZ keeps the at-least rule at both depths, VertexZ only at 8 bits,
// and the translucent z routines use the nearer rule at both.
const Routine kRoutines[] = {
    {"Facet", &KsDeviceTable::drawSolidFacet, false, false, false, false, false},
    {"FacetZ", &KsDeviceTable::drawSolidFacetZ, true, false, false, false, false},
    {"Vertex", &KsDeviceTable::drawSolidVertex, false, false, true, false, false},
    {"VertexZ", &KsDeviceTable::drawSolidVertexZ, true, false, true, false, true},
    {"FacetTranslucent", &KsDeviceTable::drawSolidFacetTranslucent, false, true, false, false, false},
    {"FacetTranslucentZ", &KsDeviceTable::drawSolidFacetTranslucentZ, true, true, false, true, true},
    {"VertexTranslucent", &KsDeviceTable::drawSolidVertexTranslucent, false, true, true, false, false},
    {"VertexTranslucentZ", &KsDeviceTable::drawSolidVertexTranslucentZ, true, true, true, true, true},
};


// 16.16 slope with a 64-bit product and truncation toward zero: dx 3, dy 2 gives 98304 (1.5), and
// dx -3 gives -98304.
int32_t refSlope(int32_t dx, int32_t dy) { return static_cast<int32_t>(int64_t{dx} * 65536 / dy); }
// Halving floors while other divisors truncate: d -3, n 2 gives -2, where -3 / 2 would give -1.
int64_t refD(int64_t d, int32_t n) {
    return n == 2 ? static_cast<int64_t>(std::floor(static_cast<double>(d) / 2.0)) : d / n;
}
// Keeps the low 32 bits as a signed value, so steps that overflow wrap as the rasteriser's 32-bit
// sums do.
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
// Keeps the low 16 bits, sign-extended: 0x18000 becomes -32768.
int32_t half(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
int32_t plus(int32_t start, int64_t count, int32_t step) {   // start + count x step, mod 2^32
    return wrap(int64_t{start} + count * step);
}

// Shade rows the 16-bit Gouraud pixels read: inside the 32 levels, past the last level, and
// wrapped below level 0.
int64_t gShadeRows[3];

// x and y are whole pixels; value is the 8.8 light, or at 8 bits the palette index times 256 plus
// light.
struct RefVertex {
    int32_t x, y, depth, value;
};

struct Segment {
    // rows is how many rows the segment fills, and y0 is the first of them.
    int32_t rows, y0;
    int32_t lx, ls, rx, rs;     // edge x before the segment's first step, and steps
    int32_t z, zr, v, vr;       // left-edge interpolants before the first step, and steps
};

// Splits the triangle into one or two segments walked from the top vertex, works out one z step
// and one light step per pixel that serve every row, then fills. Like the rasteriser, it draws
// only triangles whose left edge lies left of the right edge.
void referenceTriangle(Picture& pic, const KsPolygon& poly, const RefVertex& p0, const RefVertex& p1,
                       const RefVertex& p2, const Routine& r, int32_t originX, int32_t originY) {
    const RefVertex *t, *l, *rv;
    // Ties go to p0 and then to p2. The choice only rotates (p0, p1, p2), so l is always the
    // vertex after t and rv the one before it.
    if (p1.y >= p0.y && p2.y >= p0.y) t = &p0, l = &p1, rv = &p2;
    else if (p1.y < p0.y && p1.y < p2.y) t = &p1, l = &p2, rv = &p0;
    else t = &p2, l = &p0, rv = &p1;
    const int32_t dyL = l->y - t->y, dyR = rv->y - t->y;
    // Per-row z step in 16.16 along an edge; depth differences are scaled by 65536 before the
    // divide.
    auto zRow = [](const RefVertex& a, const RefVertex& b, int32_t n) {
        return wrap(refD(int64_t{b.depth - a.depth} * 65536, n));
    };
    // Per-row light step, cut to 16 bits like the light accumulators.
    auto vRow = [](const RefVertex& a, const RefVertex& b, int32_t n) { return half(refD(b.value - a.value, n)); };
    std::vector<Segment> segs;
    int32_t zp = 0, vp = 0;
    // Flat top: l shares t's row and must lie left of it. The single segment runs both edges down
    // to rv, and the pixel steps come from the top edge's width.
    if (dyL == 0) {
        if (t->x <= l->x || dyR == 0) return;
        const int32_t dx = t->x - l->x;
        segs.push_back({dyR, t->y, l->x << 16, refSlope(rv->x - l->x, dyR), t->x << 16,
                        refSlope(rv->x - t->x, dyR), l->depth << 16, zRow(*l, *rv, dyR), l->value,
                        vRow(*l, *rv, dyR)});
        zp = wrap(refD(int64_t{t->depth - l->depth} * 65536, dx));
        vp = half(refD(t->value - l->value, dx));
    } else if (dyR == 0) {
        if (rv->x <= t->x) return;
        const int32_t dx = rv->x - t->x;
        segs.push_back({dyL, t->y, t->x << 16, refSlope(l->x - t->x, dyL), rv->x << 16,
                        refSlope(l->x - rv->x, dyL), t->depth << 16, zRow(*t, *l, dyL), t->value,
                        vRow(*t, *l, dyL)});
        zp = wrap(int64_t{rv->depth - t->depth} * 65536 / dx);
        vp = half(refD(rv->value - t->value, dx));
    } else {
        // Both edges start at t; edge is how much wider the span grows per row, in 16.16.
        const int32_t ls = refSlope(l->x - t->x, dyL), rs = refSlope(rv->x - t->x, dyR);
        // A zero or negative edge means the triangle faces away or has no area, so nothing is
        // drawn.
        const int32_t edge = rs - ls;
        if (edge <= 0) return;
        Segment first{std::min(dyL, dyR), t->y, t->x << 16, ls, t->x << 16, rs,
                      t->depth << 16, zRow(*t, *l, dyL), t->value, vRow(*t, *l, dyL)};
        // How much faster z climbs along the right edge than the left per row. This is the z
        // gained across the extra width each row adds.
        const int32_t dz = wrap(int64_t{zRow(*t, *rv, dyR)} - first.zr);   // 32-bit difference
        // k is the per-row widening in 1/1024ths of a pixel. Spans widening less than 1/1024 take
        // the row difference as the step.
        const int32_t k = edge >> 6;
        // Per-pixel z = dz / k × 1024. Example: edge 2 pixels (k 2048), dz 4 << 16 gives 128 ×
        // 1024 = 2.0 per pixel.
        zp = dz == 0 ? 0 : k == 0 ? dz : wrap(int64_t{dz / k} * 1024);
        const int64_t dv = refD(rv->value - t->value, dyR) - first.vr;
        // Per-pixel light = dv / edge in 16.16, cut to 16 bits. Example: dv 8, edge 2 << 16 gives
        // 4 per pixel.
        vp = dv == 0 ? 0 : half(wrap(dv * 65536) / edge);
        segs.push_back(first);
        // The second segment starts where the first stops, with every value taken in closed form
        // after n rows.
        const int32_t n = first.rows;
        Segment second = first;
        second.rows = std::abs(dyL - dyR);
        second.y0 = t->y + n;
        second.z = plus(first.z, n, first.zr);
        second.v = plus(first.v, n, first.vr);
        second.lx = plus(first.lx, n, first.ls);
        second.rx = plus(first.rx, n, first.rs);
        // The left edge reaches l first, so its x restarts exactly at l toward rv. z and light
        // keep their accumulated values and take new steps toward rv.
        if (dyL < dyR) {
            second.lx = l->x << 16;
            second.ls = refSlope(rv->x - l->x, dyR - dyL);
            second.zr = zRow(*l, *rv, dyR - dyL);
            second.vr = vRow(*l, *rv, dyR - dyL);
        } else if (dyL > dyR) {
            second.rx = rv->x << 16;
            second.rs = refSlope(l->x - rv->x, dyL - dyR);
        }
        // Equal dyL and dyR leave no second segment.
        if (second.rows > 0) segs.push_back(second);
    }
    const auto colour = static_cast<uint32_t>(poly.material.color);
    for (const Segment& s : segs) {
        for (int32_t i = 0; i < s.rows; ++i) {
            const int32_t y = s.y0 + i;
            // Each row reads the edges after one more step; xl is the first pixel drawn and xr one
            // past the last.
            const int32_t xl = plus(s.lx, i + 1, s.ls) >> 16, xr = plus(s.rx, i + 1, s.rs) >> 16;
            // The dither indexes the seed tables by the viewport origin plus y and x, each taken
            // mod 8. The row seed's low byte is mixed into the start of each span, and each step
            // right applies seed ^= seed >> 6.
            const uint32_t rowSeed = KsDitherSeedsY[(originY & 7) + (y & 7)];
            uint32_t seed = KsDitherSeedsX[(originX & 7) + (xl & 7)] ^ (rowSeed & 0xFF);
            for (int32_t x = xl; x < xr; ++x, seed ^= seed >> 6) {
                // A pixel outside the raster ends this triangle with a failure rather than writing
                // past the picture.
                ASSERT_TRUE(x >= 0 && x < pic.width && y >= 0 && y < pic.height) << x << "," << y;
                const uint32_t d = seed & 0xFF;
                const int32_t zAcc = plus(plus(s.z, i + 1, s.zr), x - xl, zp);
                // Otherwise the entry is the top 16 bits: accumulator 0x12348000 gives 0x1234.
                const uint16_t zPixel = static_cast<uint16_t>(zAcc < 0 ? 0 : zAcc >> 16);   // held at farthest
                const uint32_t v = static_cast<uint32_t>(plus(plus(s.v, i + 1, s.vr), x - xl, vp));
                // The door drops a pixel when its dither byte is at least the opacity, before the
                // z test, so a shut pixel leaves its z entry alone. Opacity 0 shuts every pixel.
                if (r.door && d >= poly.material.opacity) continue;
                if (r.z) {
                    const bool nearer = pic.depth == 8 ? r.nearer8 : r.nearer16;
                    if (nearer ? zPixel <= pic.zAt(x, y) : zPixel < pic.zAt(x, y)) continue;
                    pic.zAt(x, y) = zPixel;
                }
                // The dither adds up to 255/256 of a level before truncating, so light rounds to
                // one of two neighbouring rows. Light 0x1234 gives row 0x13 when d ≥ 0xCC, and
                // 0x12 otherwise.
                const uint32_t row = ((v + d) & 0xFFFF) >> 8;
                // Counts the rows into three buckets, matching shade16's handling: 0..31 in the
                // table, 32..127 past it, 128..255 wrapped below 0.
                if (pic.depth == 16 && r.vertex) ++gShadeRows[row < 32 ? 0 : row < 128 ? 1 : 2];
                if (pic.depth == 8) {
                    // At 8 bits the row is the palette entry, colour plus light. Flat pixels take
                    // facetColor's low byte.
                    pic.at(x, y) = r.vertex ? row : uint32_t(poly.facetColor) & 0xFF;
                } else {
                    // 16-bit flat light is facetColor minus colour, held to 0..31, so stray levels
                    // give the end rows.
                    const int32_t level = std::clamp(poly.facetColor - poly.material.color, 0, 31);
                    pic.at(x, y) = r.vertex ? lit16(int32_t(row), colour) : lit16(level, colour);
                }
            }
        }
    }
}

// Fans the polygon from vertex 0, drawing the last triangle first. With fewer than three vertices
// the loop does not run, so nothing is drawn.
void referenceDraw(Picture& pic, const KsPolygon& poly, const Routine& r, int32_t originX, int32_t originY) {
    auto vertex = [&](int32_t i) {
        const KsVertex& v = *poly.vertices[i];
        // luminance is 16.16 levels, so >> 8 gives 8.8. At 8 bits the colour's low byte is added
        // as the whole-level part, in the index's low 16 bits.
        const uint32_t index = (uint32_t(poly.material.color) << 8) + uint32_t(v.luminance >> 8);
        const int32_t value = pic.depth == 8 ? int32_t(index & 0xFFFF) : (v.luminance >> 8) & 0xFFFF;
        // Screen positions are 16.16; the walk starts from their whole pixels.
        return RefVertex{v.sx >> 16, v.sy >> 16, v.depth, value};
    };
    for (int32_t n = poly.vertexCount - 2; n >= 1; --n) {
        referenceTriangle(pic, poly, vertex(0), vertex(n), vertex(n + 1), r, originX, originY);
    }
}

//------------------------------------------------------------------------------------------

class RasterSolid : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        // Clears error state left by earlier tests before the device is opened.
        KsGetAndClearError();
        // Each parameter opens the device at that depth; the open must return -1.
        ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    }
    void TearDown() override { ksCloseTestRasterDevice(); }
    int32_t depth() const { return GetParam(); }
};

// Inclusive range: draw(random, 3, 6) is 3 + random() % 4.
uint32_t draw(std::mt19937& random, uint32_t below, uint32_t above) {   // below .. above
    return below + random() % (above - below + 1);
}

// Every routine against the reference, over seeded polygons of 3 to 6 vertices with random
// colours, light, depths, opacities, viewport origins and z-buffer contents.
TEST_P(RasterSolid, RoutinesMatchTheReference) {
    // Both span forms: the wide vector unit's, where the machine has it, and the plain one.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide spans" : "plain spans");
        // Each pass chooses the span form used by every routine drawn in it.
        ks::useWideSpans(wide);
        constexpr int32_t kW = 61, kH = 47;
        KsTestCamera cam(kW, kH);
        ASSERT_TRUE(cam.created());
        std::mt19937 random(7);
        // Light levels a routine normally sees: 23 per ramp at 8 bits, 32 at 16.
        const int32_t levels = depth() == 8 ? 23 : 32;
        for (const Routine& r : kRoutines) {
            SCOPED_TRACE(r.name);
            for (int32_t i = 0; i < 300; ++i) {
                // Every 50 polygons the origin, pixels and z entries are drawn afresh; between
                // those refills polygons land on earlier ones, so depth tests meet real contents.
                if (i % 50 == 0) {
                    cam.setViewportOrigin(int32_t(draw(random, 0, 15)), int32_t(draw(random, 0, 15)));
                    for (int32_t y = 0; y < kH; ++y) {
                        for (int32_t x = 0; x < kW; ++x) {
                            cam.setPixel(x, y, random());
                            cam.setZ(x, y, static_cast<uint16_t>(draw(random, 0, 32767)));
                        }
                    }
                }
                KsTestPolygon poly(int32_t(draw(random, 3, 6)));
                // Every tenth polygon gets light and facet levels outside the ramp to exercise
                // wrapping and clamping.
                const bool stray = i % 10 == 9;   // light outside the levels lighting writes
                for (int32_t k = 0; k < poly.count(); ++k) {
                    KsVertex& v = poly.vertex(k);
                    v.sx = int32_t(draw(random, 0, kW << 16));
                    v.sy = int32_t(draw(random, 0, kH << 16));
                    v.depth = int32_t(draw(random, 64, 32703));
                    // Some polygons put one vertex at depth 0.
                    if (i % 7 == 3 && k == i % poly.count()) v.depth = 0;   // the far end of the range
                    // Stray light runs from 8 levels below 0 to 40 above.
                    v.luminance = stray ? int32_t(draw(random, 0, 48 << 16)) - (8 << 16)
                                        : int32_t(draw(random, 0, uint32_t(levels - 1) << 16));
                }
                const int32_t level = stray ? int32_t(draw(random, 0, 40)) - 4 : int32_t(draw(random, 0, levels - 1));
                if (depth() == 8) {
                    // The low byte starts one of ten 23-entry ramps (1, 24, ..., 208). The random
                    // upper bits check that only the low byte reaches the pixel.
                    poly->material.color = int32_t(random() & 0xFFFFFF00u) | int32_t(1 + 23 * draw(random, 0, 9));
                } else {
                    poly->material.color = int32_t(random() & 0xFFFF);
                }
                // Unsigned addition so a stray negative level wraps rather than overflowing signed
                // arithmetic.
                poly->facetColor = int32_t(uint32_t(poly->material.color) + uint32_t(level));
                const uint32_t o = draw(random, 0, 9);
                // Opacity 0 and 255 each come up about one time in ten; otherwise a random byte.
                poly->material.opacity = static_cast<uint8_t>(o == 0 ? 0 : o == 1 ? 255 : random());

                // The reference starts from the camera's current pixels and z entries, so its door
                // and depth tests see what the routine sees.
                Picture expected = snapshot(cam);
                referenceDraw(expected, *poly, r, cam.camera.viewportX, cam.camera.viewportY);
                (KsDevice.*r.slot)(poly.get());
                ASSERT_TRUE(drawnAsExpected(cam, expected)) << "polygon " << i;
            }
        }
    }
    // Leaves wide spans on for the tests that follow.
    ks::useWideSpans(true);
}

// Two triangles at the same depth, one after the other: the at-least rule lets the second
// show, the nearer rule keeps the first.
TEST_P(RasterSolid, EqualDepthsFollowEachRoutinesRule) {
    KsTestCamera cam(24, 24);
    ASSERT_TRUE(cam.created());
    for (const Routine& r : kRoutines) {
        if (!r.z) continue;
        SCOPED_TRACE(r.name);
        const bool nearer = depth() == 8 ? r.nearer8 : r.nearer16;
        cam.fill(0);
        // Clearing z to 0 lets the first triangle pass under either rule, since its depth 5000 is
        // larger.
        cam.fillZ(0);
        KsTestPolygon poly{{12, 1}, {1, 22}, {22, 20}};
        for (int32_t k = 0; k < 3; ++k) {
            poly.vertex(k).depth = 5000;
            poly.vertex(k).luminance = 4 << 16;
        }
        auto paint = [&](int32_t ramp) {
            // The two paints use different ramps, so a pixel that is drawn over changes value.
            poly->material.color = depth() == 8 ? 1 + 23 * ramp : ramp == 2 ? 0x0841 : 0xFFFF;
            poly->facetColor = poly->material.color + 4;
            (KsDevice.*r.slot)(poly.get());
        };
        paint(2);
        const Picture first = snapshot(cam);
        paint(5);
        const Picture second = snapshot(cam);
        int32_t drawn = 0;
        for (size_t i = 0; i < first.pixels.size(); ++i) {
            // Pixels the first paint left at 0 are outside the triangle, or were shut when a
            // translucent routine's opacity shuts them.
            if (first.pixels[i] == 0) continue;   // not covered (or shut by the door)
            ++drawn;
            if (nearer) {
                ASSERT_EQ(second.pixels[i], first.pixels[i]) << i;
            } else {
                ASSERT_NE(second.pixels[i], first.pixels[i]) << i;
            }
        }
        // Guards against a rule that passes only because almost nothing was drawn.
        EXPECT_GT(drawn, 100);
    }
}

class RasterSolidAtOneDepth : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { ksCloseTestRasterDevice(); }
};

TEST_F(RasterSolidAtOneDepth, SixteenBitFacetColours) {
    ASSERT_EQ(ksOpenTestRasterDevice(16), -1);
    KsTestCamera cam(8, 8);
    ASSERT_TRUE(cam.created());
    struct Case {
        int32_t colour, level;
        uint32_t pixel;
    };
    // Worked case: level 23 of channel 31 is (2×23×31+23)/46 = 31, so 0xFFFF gives 0xFFDF. Level 0
    // rounds each channel to 0, held at 1, giving 0x0841. For 0xF800 at level 24, red stays 31 and
    // green and blue are held at 1: 0xF841.
    const Case cases[] = {{0xFFFF, 23, 0xFFDF}, {0xFFFF, 0, 0x0841}, {0x1234, 0, 0x0841},
                          {0x0000, 31, 0xFFDF}, {0x8410, 31, 0xFFDF}, {0xF800, 24, 0xF841},
                          {0xFFFF, 99, 0xFFDF}, {0xFFFF, -7, 0x0841}};   // stray levels held
    for (const Case& c : cases) {
        KsTestPolygon poly{{0, 0}, {0, 8}, {8, 8}};
        poly->material.color = c.colour;
        poly->facetColor = c.colour + c.level;
        cam.fill(0);
        KsDevice.drawSolidFacet(poly.get());
        // (0, 5) lies inside the triangle's left edge.
        EXPECT_EQ(cam.pixel(0, 5), c.pixel) << std::hex << c.colour << " " << std::dec << c.level;
    }
}

// 16-bit Gouraud light between the two ends of the table: interpolation plus dither carries a
// pixel of each of these triangles past the last level or below level 0 (rows 32 and 255 at
// viewport origin 0, 0). Those read the padded rows (the last level, and level 0), never past
// the table.
TEST_F(RasterSolidAtOneDepth, GouraudShadeRowsStayInsideTheTable) {
    ASSERT_EQ(ksOpenTestRasterDevice(16), -1);
    KsTestCamera cam(61, 47);
    ASSERT_TRUE(cam.created());
    struct Corner {
        int32_t x, y, luminance;
    };
    // Light level 31 in 16.16.
    constexpr int32_t kTop = 31 << 16;
    const Corner cases[][3] = {
        {{25, 30, kTop}, {41, 33, 0}, {43, 3, 0}},            // below level 0
        {{10, 34, kTop}, {29, 37, 0x100}, {59, 6, 0x100}},
        {{61, 1, kTop}, {29, 33, 0x100}, {61, 47, kTop}},     // past level 31
        {{57, 32, kTop}, {4, 0, kTop}, {7, 29, 0}},
        {{6, 10, kTop}, {1, 26, 0x100}, {5, 32, kTop}},
    };
    // referenceDraw adds to these counters, so they are zeroed before the walks this test checks.
    gShadeRows[0] = gShadeRows[1] = gShadeRows[2] = 0;
    for (const Routine& r : kRoutines) {
        if (!r.vertex) continue;
        SCOPED_TRACE(r.name);
        for (const auto& corners : cases) {
            KsTestPolygon poly(3);
            for (int32_t k = 0; k < 3; ++k) {
                poly.place(k, corners[k].x, corners[k].y);
                poly.vertex(k).luminance = corners[k].luminance;
                poly.vertex(k).depth = 1000;
            }
            // White puts 31 in every channel, so each pixel shows the row it read.
            poly->material.color = 0xFFFF;
            cam.fill(0);
            cam.fillZ(0);
            Picture expected = snapshot(cam);
            referenceDraw(expected, *poly, r, 0, 0);
            (KsDevice.*r.slot)(poly.get());
            const Picture got = snapshot(cam);
            ASSERT_EQ(got.pixels, expected.pixels) << corners[0].x << "," << corners[0].y;
            ASSERT_EQ(got.z, expected.z) << corners[0].x << "," << corners[0].y;
        }
    }
    // Without these two counts the test would not reach the ends of the table it is meant to
    // check.
    EXPECT_GT(gShadeRows[1], 0);    // past level 31
    EXPECT_GT(gShadeRows[2], 0);    // below level 0
    EXPECT_TRUE(cam.guardsIntact());
}

// The dither byte of each pixel of a polygon, read back through the screen door (a pixel is
// drawn for the 255 - d opacities above d).
std::vector<int32_t> ditherBytes(KsTestCamera& cam, KsTestPolygon& poly) {
    // Pixels outside the polygon are never drawn and end at 255, which means nothing there.
    std::vector<int32_t> drawn(static_cast<size_t>(cam.width() * cam.height()), 0);
    const KsMaterial material = poly->material;
    const int32_t facetColor = poly->facetColor;
    // A pixel shows for each opacity above its dither byte d, so it is drawn 255 - d times over
    // the 256 passes. d 0 is drawn 255 times; d 255 never.
    for (int32_t opacity = 0; opacity < 256; ++opacity) {
        cam.fill(0);
        poly->material.opacity = static_cast<uint8_t>(opacity);
        // Colour 1 makes every drawn pixel non-zero on the zero fill at either depth.
        poly->facetColor = poly->material.color = 1;
        KsDevice.drawSolidFacetTranslucent(poly.get());
        for (int32_t y = 0; y < cam.height(); ++y) {
            for (int32_t x = 0; x < cam.width(); ++x) drawn[size_t(y * cam.width() + x)] += cam.pixel(x, y) != 0;
        }
    }
    // Restores the caller's material and facet colour, which the sweep overwrote.
    poly->material = material;
    poly->facetColor = facetColor;
    for (int32_t& n : drawn) n = 255 - n;
    return drawn;
}

TEST_F(RasterSolidAtOneDepth, EightBitGouraudDithersBetweenNeighbouringEntries) {
    ASSERT_EQ(ksOpenTestRasterDevice(8), -1);
    KsTestCamera cam(20, 20);
    ASSERT_TRUE(cam.created());
    KsTestPolygon poly{{10, 0}, {0, 18}, {19, 17}};
    // luminance 0x3400 gives light 0x34, so with colour 0x12 every pixel's index is 0x1234.
    for (int32_t k = 0; k < 3; ++k) poly.vertex(k).luminance = 0x3400;   // index 0x1234
    poly->material.color = 0x12;
    const std::vector<int32_t> d = ditherBytes(cam, poly);
    cam.fill(0);
    KsDevice.drawSolidVertex(poly.get());
    int32_t low = 0, high = 0;
    for (int32_t y = 0; y < 20; ++y) {
        for (int32_t x = 0; x < 20; ++x) {
            const uint32_t p = cam.pixel(x, y);
            if (p == 0) continue;
            const int32_t dither = d[size_t(y * 20 + x)];
            // 0x34 + d stays below 0x100 exactly when d < 0xCC, so those pixels read entry 0x12
            // and the rest 0x13.
            ASSERT_EQ(p, dither < 0xCC ? 0x12u : 0x13u) << x << "," << y;
            (p == 0x12 ? low : high)++;
        }
    }
    // 0xCC is 204 of the 256 dither values, so the lower entry should be the more common.
    EXPECT_GT(low, high);   // about 0xCC / 256 of the pixels
    EXPECT_GT(high, 0);
}

TEST_P(RasterSolid, ScreenDoorDrawsItsShareOfPixelsTheSameEveryFrame) {
    KsTestCamera cam(32, 32);
    ASSERT_TRUE(cam.created());
    KsTestPolygon poly{{16, 0}, {0, 31}, {31, 30}};
    poly->material.color = depth() == 8 ? 24 : 0x7BEF;
    poly->facetColor = poly->material.color + 5;
    poly->material.opacity = 0;
    cam.fill(0);
    KsDevice.drawSolidFacetTranslucent(poly.get());
    // Opacity 0 shuts the door on every pixel.
    EXPECT_EQ(snapshot(cam).pixels, std::vector<uint32_t>(32 * 32, 0));

    const std::vector<int32_t> d = ditherBytes(cam, poly);
    // At 128 a pixel shows exactly when its dither byte is below 128.
    poly->material.opacity = 128;
    cam.fill(0);
    KsDevice.drawSolidFacetTranslucent(poly.get());
    const Picture frame = snapshot(cam);
    int32_t drawn = 0, covered = 0;
    KsTestPolygon solid{{16, 0}, {0, 31}, {31, 30}};
    solid->material.color = solid->facetColor = 1;
    cam.fill(0);
    // A solid draw of the same triangle marks which pixels the polygon covers.
    KsDevice.drawSolidFacet(solid.get());
    for (int32_t i = 0; i < 32 * 32; ++i) {
        if (cam.pixel(i % 32, i / 32) == 0) continue;
        ++covered;
        const bool shows = frame.pixels[size_t(i)] != 0;
        ASSERT_EQ(shows, d[size_t(i)] < 128) << i;
        drawn += shows;
    }
    // Opacity 128 should show about half the covered pixels; the bounds allow a third either side.
    EXPECT_GT(drawn, covered / 3);
    EXPECT_LT(drawn, 2 * covered / 3);
    cam.fill(0);
    KsDevice.drawSolidFacetTranslucent(poly.get());
    // The door depends only on position, so redrawing gives the same pixels.
    EXPECT_EQ(snapshot(cam).pixels, frame.pixels);   // the next frame: the same pixels
}

// A translucent z pixel shut by the door leaves its z entry alone, so a nearer polygon drawn
// later behind the door still shows there.
TEST_P(RasterSolid, ShutDoorLeavesDepthAlone) {
    KsTestCamera cam(32, 32);
    ASSERT_TRUE(cam.created());
    cam.fill(0);
    cam.fillZ(0);
    KsTestPolygon poly{{16, 0}, {0, 31}, {31, 30}};
    // Depth 9000 is above the cleared z of 0, so every covered pixel passes the z test and only
    // the door decides.
    for (int32_t k = 0; k < 3; ++k) poly.vertex(k).depth = 9000;
    poly->material.color = poly->facetColor = depth() == 8 ? 24 : 0x7BEF;
    poly->material.opacity = 100;
    KsDevice.drawSolidFacetTranslucentZ(poly.get());
    int32_t shut = 0;
    for (int32_t y = 0; y < 32; ++y) {
        for (int32_t x = 0; x < 32; ++x) {
            const bool shows = cam.pixel(x, y) != 0;
            // A drawn pixel stores 9000; a shut or uncovered one keeps 0.
            ASSERT_EQ(cam.z(x, y), shows ? 9000 : 0) << x << "," << y;
            shut += !shows;
        }
    }
    // Opacity 100 shows about 100 of 256 dither values, so most pixels stay shut or uncovered.
    EXPECT_GT(shut, 32 * 32 / 2);
    EXPECT_TRUE(cam.guardsIntact());
}

TEST_P(RasterSolid, TooFewVerticesAndNoZBufferDrawNothing) {
    KsTestCamera cam(16, 16);
    ASSERT_TRUE(cam.created());
    cam.fill(0);
    KsTestPolygon two{{0, 0}, {9, 9}};
    KsTestPolygon none(0);
    two->facetColor = none->facetColor = 5;
    // Every routine gets a two-vertex and an empty polygon; neither may write a pixel or a guard.
    for (const Routine& r : kRoutines) {
        (KsDevice.*r.slot)(two.get());
        (KsDevice.*r.slot)(none.get());
    }
    EXPECT_EQ(snapshot(cam).pixels, std::vector<uint32_t>(16 * 16, 0));
    EXPECT_TRUE(cam.guardsIntact());
}

// A picture for people to look at: flat and Gouraud polygons, opaque and translucent, written
// under the build folder's test-output directory.
TEST_P(RasterSolid, WritesAPicture) {
    constexpr int32_t kW = 160, kH = 120;
    KsTestCamera cam(kW, kH);
    ASSERT_TRUE(cam.created());
    // Background: 1 at 8 bits, 0x2104 at 16.
    cam.camera.backColor = depth() == 8 ? 1 : 0x2104;
    const KsRect all{0, 0, kW, kH};
    KsDevice.clearRect(&cam.camera, &all);
    KsDevice.clearZRect(&all);
    // Channels run 0..1, are scaled to 0..0xFFFF, and mapped to a pixel by the device.
    auto colour = [&](double r, double g, double b) {
        const KsColor c{int32_t(r * 0xFFFF), int32_t(g * 0xFFFF), int32_t(b * 0xFFFF)};
        return KsDevice.colorToPixel(&c);
    };
    // Light levels below are scaled to the device's shade levels so the picture suits either
    // depth.
    const int32_t levels = KsDevice.shadeLevels;
    {   // flat quad
        KsTestPolygon quad{{10, 10}, {12, 70}, {70, 60}, {60, 12}};
        quad->material.color = colour(1, 0.2, 0.1);
        // The flat quad is lit two thirds up the levels.
        quad->facetColor = quad->material.color + levels * 2 / 3;
        KsDevice.drawSolidFacet(quad.get());
    }
    {   // Gouraud triangle from dark to light
        KsTestPolygon tri{{120, 8}, {80, 110}, {155, 100}};
        tri->material.color = colour(0.1, 0.4, 1);
        tri.vertex(0).luminance = (levels - 1) << 16;
        tri.vertex(1).luminance = 0;
        tri.vertex(2).luminance = (levels / 2) << 16;
        KsDevice.drawSolidVertex(tri.get());
    }
    {   // translucent Gouraud pentagon over both, with depth
        KsTestPolygon penta{{60, 40}, {30, 80}, {60, 115}, {110, 100}, {105, 50}};
        penta->material.color = colour(0.2, 1, 0.2);
        penta->material.opacity = 140;
        for (int32_t k = 0; k < 5; ++k) {
            // Vertex light k×5 wraps within the levels, so the pentagon shows several bands.
            penta.vertex(k).luminance = ((k * 5) % levels) << 16;
            // Each vertex lies deeper than the one before.
            penta.vertex(k).depth = 1000 + 500 * k;
        }
        KsDevice.drawSolidVertexTranslucentZ(penta.get());
    }
    EXPECT_TRUE(cam.guardsIntact());
    const std::string name = "raster_solids_" + std::to_string(depth());
    ASSERT_TRUE(cam.writePpm(name));
    const auto path = std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm";
    const auto header = std::string("P6\n160 120\n255\n");
    // The header is 15 bytes, and each pixel adds 3: 15 + 160×120×3 = 57615.
    EXPECT_EQ(std::filesystem::file_size(path), header.size() + kW * kH * 3);
}

// Each parameterised test runs once on an 8-bit device and once on a 16-bit one.
INSTANTIATE_TEST_SUITE_P(Depths, RasterSolid, ::testing::Values(8, 16));

}  // namespace
