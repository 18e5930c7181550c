// tests/raster_textured_test.cpp: the textured solids, affine and perspective-correct, checked
// against a plain per-pixel reference written from the walk's and the stepper's rules, against
// a double-precision perspective interpolation, and on the worked cases of their texels,
// lighting, doors, depth rules and filler-table columns.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <filesystem>
#include <initializer_list>
#include <random>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "raster/textured.h"
#include "raster/wide.h"
#include "raster_reference.h"
#include "test_raster_device.h"

namespace {

//------------------------------------------------------------------------------------------
// A texture record built directly on an exactly sized pixel block (so that a read past it is
// caught by the address sanitizer), frames stacked vertically.
//------------------------------------------------------------------------------------------
class TestTexture {
public:
    TestTexture(int32_t depth, int32_t frames) : bytes_(depth / 8), pixels_(size_t(frames) * 128 * 128 * size_t(depth / 8)) {
        image_ = KsImage{pixels_.data(), 128, 128 * frames, depth, 128 * bytes_, nullptr, 0, nullptr, nullptr};
        texture_.image = &image_;
        texture_.frameCount = frames;
        texture_.frameStep = 1;
        setFrame(0);
    }
    // Random texels, about one in `zeroes` transparent.
    void randomise(std::mt19937& random, uint32_t zeroes) {
        for (int32_t f = 0; f < texture_.frameCount; ++f) {
            for (int32_t r = 0; r < 128; ++r) {
                for (int32_t c = 0; c < 128; ++c) set(f, r, c, random() % zeroes == 0 ? 0 : 1 + random() % (bytes_ == 1 ? 255 : 65535));
            }
        }
    }
    void set(int32_t frame, int32_t row, int32_t col, uint32_t value) {
        uint8_t* p = pixels_.data() + ((size_t(frame) * 128 + size_t(row)) * 128 + size_t(col)) * size_t(bytes_);
        if (bytes_ == 2) {
            const auto v = static_cast<uint16_t>(value);
            std::memcpy(p, &v, 2);
        } else {
            *p = static_cast<uint8_t>(value);
        }
    }
    uint32_t get(int32_t row, int32_t col) const {   // in the current frame
        const uint8_t* p = texture_.pixels + (size_t(row) * 128 + size_t(col)) * size_t(bytes_);
        if (bytes_ == 2) {
            uint16_t v;
            std::memcpy(&v, p, 2);
            return v;
        }
        return *p;
    }
    void setFrame(int32_t frame) {
        texture_.frame = frame;
        texture_.pixels = pixels_.data() + size_t(frame) * 128 * 128 * size_t(bytes_);
    }
    KsTexture* get() { return &texture_; }
    KsImage& image() { return image_; }

private:
    int32_t bytes_;
    std::vector<uint8_t> pixels_;
    KsImage image_{};
    KsTexture texture_{};
};

//------------------------------------------------------------------------------------------
// Reference: one triangle at a time, every row and pixel value in closed form (start plus
// count times step, modulo 2^32), slopes by plain division, the dither from the seed tables and
// the viewport origin, the 16-bit shade table from its integer formula, and the perspective
// stepper's texel of each pixel from the closed form of its error term.
//------------------------------------------------------------------------------------------
struct Routine {
    const char* name;
    KsRenderRoutine KsDeviceTable::*slot;
    bool z, door, vertexRow;
};

const Routine kRoutines[] = {
    {"Facet", &KsDeviceTable::drawTexturedFacet, false, false, false},
    {"FacetZ", &KsDeviceTable::drawTexturedFacetZ, true, false, false},
    {"Vertex", &KsDeviceTable::drawTexturedVertex, false, false, true},
    {"VertexZ", &KsDeviceTable::drawTexturedVertexZ, true, false, true},
    {"FacetTranslucent", &KsDeviceTable::drawTexturedFacetTranslucent, false, true, false},
    {"FacetTranslucentZ", &KsDeviceTable::drawTexturedFacetTranslucentZ, true, true, false},
    {"VertexTranslucent", &KsDeviceTable::drawTexturedVertexTranslucent, false, true, true},
    {"VertexTranslucentZ", &KsDeviceTable::drawTexturedVertexTranslucentZ, true, true, true},
};

// Which z rule a routine uses for a column at a depth.
bool nearerRule(const Routine& r, int32_t column, int32_t depth) {
    if (r.door || column >= 2) return true;
    if (column == 0) return false;
    return r.vertexRow || depth == 16;
}

// 8-bit: the driver's rows 0 .. N - 1; rows past the last level repeat it, rows from 128 on
// repeat level 0.
uint32_t lit8(int32_t row, uint32_t texel) {
    const int32_t n = KsDevice.shadeLevels;
    if (row >= n) row = row < 128 ? n - 1 : 0;
    return ks::rasterState().shadeTable[row * 256 + int32_t(texel)];
}

int32_t refSlope(int32_t dx, int32_t dy) { return static_cast<int32_t>(int64_t{dx} * 65536 / dy); }
int64_t refD(int64_t d, int32_t n) {
    return n == 2 ? static_cast<int64_t>(std::floor(static_cast<double>(d) / 2.0)) : d / n;
}
int32_t wrap(int64_t v) { return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v))); }
int32_t half(int64_t v) { return static_cast<int16_t>(static_cast<uint16_t>(static_cast<uint64_t>(v))); }
int32_t plus(int32_t start, int64_t count, int32_t step) {   // start + count x step, mod 2^32
    return wrap(int64_t{start} + count * step);
}

struct RefVertex {
    int32_t x, y, depth, level;
    int32_t u, v;          // 8.8: u unsigned, v signed
    int64_t w;             // perspective weight
    uint32_t uv;
};

struct RefEdge {
    const RefVertex *p, *q;
    int32_t rows;
};

struct Segment {
    int32_t rows, y0;
    int32_t lx, ls, rx, rs;     // edge x before the segment's first step, and steps
    int32_t z, zr, uv, uvr, l, lr;
    RefEdge left, right;
    int32_t leftDone, rightDone;   // rows the edges had run before the segment
};

int32_t uRow(const RefVertex& a, const RefVertex& b, int32_t n) { return half(refD(b.u - a.u, n)); }
int32_t vRow(const RefVertex& a, const RefVertex& b, int32_t n) { return half(refD(b.v - a.v, n)); }
int32_t lRow(const RefVertex& a, const RefVertex& b, int32_t n) { return half(refD(b.level - a.level, n)); }
int32_t zRow(const RefVertex& a, const RefVertex& b, int32_t n) { return wrap(refD(int64_t{b.depth - a.depth} * 65536, n)); }
int32_t pack(int32_t v, int32_t u) { return wrap(int64_t{v} * 65536 + u); }

// The closed form of one stepper axis: the texel coordinate (unwrapped) of each pixel.
std::vector<int32_t> stepperAxis(int32_t len, int32_t lo, int32_t hi, int64_t Wl, int64_t Wr) {
    int32_t shift = 18;
    while (shift > 0 && (std::min(Wl, Wr) >> shift) < 1) --shift;
    const int64_t wl = Wl >> shift, wr = Wr >> shift, S = ((Wr - Wl) >> shift) * 256;
    const int64_t D = S + 256 * wl * len;
    const int32_t start = (lo + 128) >> 8;
    const int64_t c = int64_t{start} * 256;
    const bool up = hi > lo;
    const int64_t B0 = up ? (S >> 1) - (hi - c) * wr - (c - lo) * wl : (S >> 1) + (hi - c) * wr + (c - lo) * wl;
    const int64_t E0 = B0 + (up ? c - lo + 128 : lo - c + 128) * wl * len;
    std::vector<int32_t> out{start};
    int64_t j = 0;
    for (int32_t k = 1; k < len; ++k) {
        // Error after j moves and m = k - 1 pixel steps: E0 + j D + m B0 + j m S.
        const int64_t m = k - 1, f0 = E0 + m * B0, a = D + m * S;
        const int64_t need = f0 >= 0 ? 0 : (-f0 + a - 1) / a;
        j = std::max(j, need);
        out.push_back(start + int32_t(up ? j : -j));
    }
    return out;
}

struct RefTriangle {
    Picture& pic;
    const KsPolygon& poly;
    const Routine& r;
    int32_t column, originX, originY;
    TestTexture& tex;
};

void referenceTriangle(const RefTriangle& c, const RefVertex& p0, const RefVertex& p1, const RefVertex& p2) {
    Picture& pic = c.pic;
    const bool persp = c.column >= 2, lit = (c.column & 1) != 0;
    const RefVertex *t, *l, *rv;
    if (p1.y >= p0.y && p2.y >= p0.y) t = &p0, l = &p1, rv = &p2;
    else if (p1.y < p0.y && p1.y < p2.y) t = &p1, l = &p2, rv = &p0;
    else t = &p2, l = &p0, rv = &p1;
    const int32_t dyL = l->y - t->y, dyR = rv->y - t->y;
    std::vector<Segment> segs;
    int32_t zp = 0, uvp = 0, lp = 0;
    auto along = [](const RefVertex& a, const RefVertex& b, int32_t n, Segment& s) {
        s.zr = zRow(a, b, n);
        s.uvr = pack(vRow(a, b, n), uRow(a, b, n));
        s.lr = lRow(a, b, n);
    };
    if (dyL == 0) {
        if (t->x <= l->x || dyR == 0) return;
        const int32_t dx = t->x - l->x;
        Segment s{dyR, t->y, l->x << 16, refSlope(rv->x - l->x, dyR), t->x << 16, refSlope(rv->x - t->x, dyR),
                  l->depth << 16, 0, int32_t(l->uv), 0, l->level, 0, {l, rv, dyR}, {t, rv, dyR}, 0, 0};
        along(*l, *rv, dyR, s);
        segs.push_back(s);
        zp = wrap(refD(int64_t{t->depth - l->depth} * 65536, dx));
        uvp = pack(half(refD(t->v - l->v, dx)), half(refD(t->u - l->u, dx)));
        lp = half(refD(t->level - l->level, dx));
    } else if (dyR == 0) {
        if (rv->x <= t->x) return;
        const int32_t dx = rv->x - t->x;
        Segment s{dyL, t->y, t->x << 16, refSlope(l->x - t->x, dyL), rv->x << 16, refSlope(l->x - rv->x, dyL),
                  t->depth << 16, 0, int32_t(t->uv), 0, t->level, 0, {t, l, dyL}, {rv, l, dyL}, 0, 0};
        along(*t, *l, dyL, s);
        segs.push_back(s);
        zp = wrap(int64_t{rv->depth - t->depth} * 65536 / dx);
        uvp = pack(half(refD(rv->v - t->v, dx)), half(refD(rv->u - t->u, dx)));
        lp = half(refD(rv->level - t->level, dx));
    } else {
        const int32_t ls = refSlope(l->x - t->x, dyL), rs = refSlope(rv->x - t->x, dyR);
        const int32_t edge = rs - ls;
        if (edge <= 0) return;
        Segment first{std::min(dyL, dyR), t->y, t->x << 16, ls, t->x << 16, rs, t->depth << 16, 0, int32_t(t->uv), 0,
                      t->level, 0, {t, l, dyL}, {t, rv, dyR}, 0, 0};
        along(*t, *l, dyL, first);
        const int32_t dz = wrap(int64_t{zRow(*t, *rv, dyR)} - first.zr);
        const int32_t k = edge >> 6;
        zp = dz == 0 ? 0 : k == 0 ? dz : wrap(int64_t{dz / k} * 1024);
        auto pixelStep = [&](int64_t dRow) { return dRow == 0 ? 0 : half(wrap(dRow * 65536) / edge); };
        const int32_t up = pixelStep(refD(rv->u - t->u, dyR) - uRow(*t, *l, dyL));
        const int32_t vp = pixelStep(refD(rv->v - t->v, dyR) - vRow(*t, *l, dyL));
        uvp = pack(vp, up);
        lp = pixelStep(refD(rv->level - t->level, dyR) - lRow(*t, *l, dyL));
        segs.push_back(first);
        const int32_t n = first.rows;
        Segment second = first;
        second.rows = std::abs(dyL - dyR);
        second.y0 = t->y + n;
        second.z = plus(first.z, n, first.zr);
        second.uv = plus(first.uv, n, first.uvr);
        second.l = plus(first.l, n, first.lr);
        second.lx = plus(first.lx, n, first.ls);
        second.rx = plus(first.rx, n, first.rs);
        second.leftDone = second.rightDone = n;
        if (dyL < dyR) {
            second.lx = l->x << 16;
            second.ls = refSlope(rv->x - l->x, dyR - dyL);
            along(*l, *rv, dyR - dyL, second);
            second.zr = zRow(*l, *rv, dyR - dyL);
            second.left = {l, rv, dyR - dyL};
            second.leftDone = 0;
        } else if (dyL > dyR) {
            second.rx = rv->x << 16;
            second.rs = refSlope(l->x - rv->x, dyL - dyR);
            second.right = {rv, l, dyL - dyR};
            second.rightDone = 0;
            second.zr = first.zr;
        }
        if (second.rows > 0) segs.push_back(second);
    }
    const auto colour = static_cast<uint32_t>(c.poly.material.color);
    const int32_t difference = wrap(int64_t{c.poly.facetColor} - colour);
    const int32_t facetLevel = pic.depth == 8 ? std::clamp(wrap(int64_t{difference} * 256) >> 8, 0, KsDevice.shadeLevels - 1)
                                              : std::clamp(difference, 0, 31);
    const bool nearer = nearerRule(c.r, c.column, pic.depth);
    for (const Segment& s : segs) {
        for (int32_t i = 0; i < s.rows; ++i) {
            const int32_t y = s.y0 + i;
            const int32_t xl = plus(s.lx, i + 1, s.ls) >> 16, xr = plus(s.rx, i + 1, s.rs) >> 16;
            const uint32_t rowSeed = KsDitherSeedsY[(c.originY & 7) + (y & 7)];
            uint32_t seed = KsDitherSeedsX[(c.originX & 7) + (xl & 7)] ^ (rowSeed & 0xFF);
            std::vector<int32_t> cols, rows;
            if (persp && xl < xr) {
                // Each edge's weight and weighted coordinates after its rows so far.
                auto end = [](const RefEdge& e, int32_t step, int32_t& u, int32_t& v) {
                    const int64_t pu = e.p->u * (e.p->w >> 16), pv = e.p->v * (e.p->w >> 16);
                    const int64_t qu = e.q->u * (e.q->w >> 16), qv = e.q->v * (e.q->w >> 16);
                    const int64_t w = e.p->w + step * ((e.q->w - e.p->w) / e.rows);
                    u = int32_t((pu + step * ((qu - pu) / e.rows)) / (w >> 16));
                    v = int32_t((pv + step * ((qv - pv) / e.rows)) / (w >> 16));
                    return w;
                };
                int32_t ul, vl, ur, vr;
                const int64_t wl = end(s.left, s.leftDone + i + 1, ul, vl);
                const int64_t wr = end(s.right, s.rightDone + i + 1, ur, vr);
                cols = stepperAxis(xr - xl, ul, ur, wl, wr);
                rows = stepperAxis(xr - xl, vl, vr, wl, wr);
            }
            for (int32_t x = xl; x < xr; ++x, seed ^= seed >> 6) {
                ASSERT_TRUE(x >= 0 && x < pic.width && y >= 0 && y < pic.height) << x << "," << y;
                const uint32_t d = seed & 0xFF;
                const int32_t zAcc = plus(plus(s.z, i + 1, s.zr), x - xl, zp);
                const uint16_t zPixel = static_cast<uint16_t>(zAcc < 0 ? 0 : zAcc >> 16);
                const auto a = static_cast<uint32_t>(plus(plus(s.uv, i + 1, s.uvr), x - xl, uvp));
                const auto level = static_cast<uint32_t>(plus(plus(s.l, i + 1, s.lr), x - xl, lp));
                uint32_t texel;
                if (persp) {
                    texel = c.tex.get(rows[size_t(x - xl)] & 127, cols[size_t(x - xl)] & 127);
                } else {
                    texel = c.tex.get(int32_t((a >> 24) & 127), int32_t((a >> 8) & 127));
                }
                uint32_t out = texel;
                if (lit && !c.r.vertexRow) out = texel == 0 ? 0 : pic.depth == 8 ? lit8(facetLevel, texel) : lit16(facetLevel, texel);
                if (out == 0) continue;
                if (c.r.door && d >= c.poly.material.opacity) continue;
                if (c.r.z) {
                    if (nearer ? zPixel <= pic.zAt(x, y) : zPixel < pic.zAt(x, y)) continue;
                    pic.zAt(x, y) = zPixel;
                }
                if (lit && c.r.vertexRow) {
                    const int32_t row = int32_t(((level + d) & 0xFFFF) >> 8);
                    out = pic.depth == 8 ? lit8(row, texel) : lit16(row, texel);
                }
                pic.at(x, y) = out;
            }
        }
    }
}

void referenceDraw(Picture& pic, const KsPolygon& poly, const Routine& r, int32_t column, TestTexture& tex,
                   int32_t originX, int32_t originY) {
    const RefTriangle c{pic, poly, r, column, originX, originY, tex};
    for (int32_t n = poly.vertexCount - 2; n >= 1; --n) {
        const KsVertex* v[3] = {poly.vertices[0], poly.vertices[n], poly.vertices[n + 1]};
        int64_t d[3], w[3];
        for (int32_t i = 0; i < 3; ++i) d[i] = v[i]->cz >> 8;
        w[0] = d[1] * d[2], w[1] = d[2] * d[0], w[2] = d[0] * d[1];
        int32_t top = 0;
        while (top < 62 && ((w[0] | w[1] | w[2]) >> (top + 1)) != 0) ++top;
        RefVertex rv[3];
        for (int32_t i = 0; i < 3; ++i) {
            w[i] = top < 30 ? w[i] << (30 - top) : w[i] >> (top - 30);
            rv[i] = {v[i]->sx >> 16, v[i]->sy >> 16, v[i]->depth, (v[i]->luminance >> 8) & 0xFFFF,
                     int32_t(v[i]->uv & 0xFFFF), int16_t(v[i]->uv >> 16), std::max<int64_t>(w[i], 65536), v[i]->uv};
        }
        referenceTriangle(c, rv[0], rv[1], rv[2]);
    }
}

//------------------------------------------------------------------------------------------

class RasterTextured : public ::testing::TestWithParam<int32_t> {
protected:
    void SetUp() override {
        KsGetAndClearError();
        ASSERT_EQ(ksOpenTestRasterDevice(GetParam()), -1);
    }
    void TearDown() override { ksCloseTestRasterDevice(); }
    int32_t depth() const { return GetParam(); }
    int32_t lightLevels() const { return depth() == 8 ? 23 : 32; }   // the test device's
};

uint32_t draw(std::mt19937& random, uint32_t below, uint32_t above) {   // below .. above
    return below + random() % (above - below + 1);
}

// Every routine and column against the reference, over seeded polygons of 3 to 6 vertices
// with random texels (some transparent), frames, coordinates (some far outside the tile),
// camera depths (some far beyond the range where 32-bit weights hold), colours, light,
// depths, opacities, viewport origins and z-buffer contents.
TEST_P(RasterTextured, RoutinesMatchTheReference) {
    // Both span forms: the wide vector unit's, where the machine has it, and the plain one.
    for (const bool wide : {true, false}) {
        SCOPED_TRACE(wide ? "wide spans" : "plain spans");
        ks::useWideSpans(wide);
        constexpr int32_t kW = 61, kH = 47;
        std::mt19937 random(11);
        TestTexture tex(depth(), 3);
        tex.randomise(random, 9);
        const int32_t levels = lightLevels();
        for (int32_t projection : {KS_PROJECTION_PERSPECTIVE, KS_PROJECTION_PARALLEL}) {
            KsTestCamera cam(kW, kH, projection);
            ASSERT_TRUE(cam.created());
            for (const Routine& r : kRoutines) {
                for (uint8_t flags = 0; flags < 4; ++flags) {
                    const int32_t column = flags & ks::rasterState().fillerColumnMask;
                    SCOPED_TRACE(std::string(r.name) + " column " + std::to_string(column));
                    for (int32_t i = 0; i < 120; ++i) {
                        if (i % 40 == 0) {
                            cam.setViewportOrigin(int32_t(draw(random, 0, 15)), int32_t(draw(random, 0, 15)));
                            for (int32_t y = 0; y < kH; ++y) {
                                for (int32_t x = 0; x < kW; ++x) {
                                    cam.setPixel(x, y, random());
                                    cam.setZ(x, y, static_cast<uint16_t>(draw(random, 0, 32767)));
                                }
                            }
                        }
                        tex.setFrame(int32_t(draw(random, 0, 2)));
                        KsTestPolygon poly(int32_t(draw(random, 3, 6)));
                        poly->material.texture = tex.get();
                        poly->material.flags = static_cast<uint8_t>(flags | (i % 2 ? KS_MATERIAL_POLYGON : 0));
                        const bool stray = i % 10 == 9;
                        for (int32_t k = 0; k < poly.count(); ++k) {
                            KsVertex& v = poly.vertex(k);
                            v.sx = int32_t(draw(random, 0, kW << 16));
                            v.sy = int32_t(draw(random, 0, kH << 16));
                            v.depth = int32_t(draw(random, 64, 32703));
                            v.luminance = stray ? int32_t(draw(random, 0, 48 << 16)) - (8 << 16)
                                                : int32_t(draw(random, 0, uint32_t(levels - 1) << 16));
                            v.uv = stray ? uint32_t(random()) : draw(random, 0x100, 0x7F00) << 16 | draw(random, 0x100, 0x7F00);
                            v.cz = i % 5 == 4 ? int32_t(draw(random, 0x1000, 30000u << 16))
                                              : int32_t(draw(random, 0xCCC, 180u << 16));
                        }
                        const int32_t level = stray ? int32_t(draw(random, 0, 40)) - 4 : int32_t(draw(random, 0, levels - 1));
                        poly->material.color = depth() == 8 ? int32_t(random() & 0xFFFFFF00u) | int32_t(1 + 23 * draw(random, 0, 9))
                                                            : int32_t(random() & 0xFFFF);
                        poly->facetColor = int32_t(uint32_t(poly->material.color) + uint32_t(level));
                        const uint32_t o = draw(random, 0, 9);
                        poly->material.opacity = static_cast<uint8_t>(o == 0 ? 0 : o == 1 ? 255 : random());

                        Picture expected = snapshot(cam);
                        referenceDraw(expected, *poly, r, column, tex, cam.camera.viewportX, cam.camera.viewportY);
                        (KsDevice.*r.slot)(poly.get());
                        ASSERT_TRUE(drawnAsExpected(cam, expected)) << "polygon " << i;
                    }
                }
            }
        }
    }
    ks::useWideSpans(true);
}

// The 16-bit lit-texel lookup holds, for every shade row and every red, green and blue, what
// the row gives channel by channel; rows of another table get no lookup.
TEST_P(RasterTextured, LitLookupHoldsTheShadeRows) {
    const uint8_t* table = ks::rasterState().shadeTable;
    if (depth() == 8) {
        EXPECT_EQ(ks::litLookupRow16(table), nullptr);
        return;
    }
    for (int32_t r = 0; r < ks::kShadeRows; ++r) {
        const uint16_t* lookup = ks::litLookupRow16(table + r * 32);
        ASSERT_NE(lookup, nullptr) << r;
        for (uint32_t bits = 0; bits < 1024; ++bits) {
            ASSERT_EQ(lookup[bits], lit16(r, bits << 6) & 0xFFE0u) << r << " " << bits;
        }
        for (int32_t b = 0; b < 32; ++b) ASSERT_EQ(lookup[ks::kLitBlue + b], shade16(r, b)) << r << " " << b;
    }
    uint8_t other[32] = {};
    EXPECT_EQ(ks::litLookupRow16(other), nullptr);
    EXPECT_EQ(ks::litLookupRow16(table + 33), nullptr);
    EXPECT_EQ(ks::litLookupRow16(table + ks::kShadeRows * 32), nullptr);
}

// Draws seeded polygons with every slot's worker for each texture mode in flags, each twice
// onto the same random picture and depths: once after first() and once after second(). Both
// must leave the same pixels and depths. With zRuns the depths come in runs of 1 to 40 pixels,
// each nearest or farthest (long runs of hidden and of open pixels), else each pixel's is drawn.
// The picture is width x height pixels.
template <class First, class Second>
void drawTwiceAlike(int32_t depth, int32_t levels, std::initializer_list<uint8_t> modes,
                    First&& first, Second&& second, bool zRuns = false, int32_t width = 97,
                    int32_t height = 61) {
    const int32_t kW = width, kH = height;
    std::mt19937 random(23);
    TestTexture tex(depth, 1);
    tex.randomise(random, 13);
    KsTestCamera cam(kW, kH, KS_PROJECTION_PERSPECTIVE);
    ASSERT_TRUE(cam.created());
    for (const Routine& r : kRoutines) {
        for (uint8_t flags : modes) {
            SCOPED_TRACE(std::string(r.name) + " flags " + std::to_string(flags));
            int32_t drawn = 0;
            for (int32_t i = 0; i < 60; ++i) {
                KsTestPolygon poly(int32_t(draw(random, 3, 5)));
                poly->material.texture = tex.get();
                poly->material.flags = flags;
                for (int32_t k = 0; k < poly.count(); ++k) {
                    KsVertex& v = poly.vertex(k);
                    v.sx = int32_t(draw(random, 0, kW << 16));
                    v.sy = int32_t(draw(random, 0, kH << 16));
                    v.depth = int32_t(draw(random, 64, 32703));
                    v.luminance = int32_t(draw(random, 0, uint32_t(levels - 1) << 16));
                    v.uv = draw(random, 0x100, 0x7F00) << 16 | draw(random, 0x100, 0x7F00);
                    v.cz = int32_t(draw(random, 0xCCC, 180u << 16));
                }
                poly->material.color = depth == 8 ? int32_t(1 + 23 * draw(random, 0, 9)) : int32_t(random() & 0xFFFF);
                poly->facetColor = poly->material.color + int32_t(draw(random, 0, uint32_t(levels - 1)));
                poly->material.opacity = static_cast<uint8_t>(random());
                uint16_t runZ = 0;
                int32_t runLeft = 0;
                for (int32_t y = 0; y < kH; ++y) {
                    for (int32_t x = 0; x < kW; ++x) {
                        cam.setPixel(x, y, random());
                        if (!zRuns) {
                            cam.setZ(x, y, static_cast<uint16_t>(draw(random, 0, 32767)));
                            continue;
                        }
                        if (runLeft-- == 0) {
                            runLeft = int32_t(draw(random, 0, 39));
                            runZ = random() % 2 ? 0 : 32767;
                        }
                        cam.setZ(x, y, runZ);
                    }
                }
                const Picture before = snapshot(cam);
                first();
                (KsDevice.*r.slot)(poly.get());
                const Picture one = snapshot(cam);
                for (int32_t y = 0; y < kH; ++y) {
                    for (int32_t x = 0; x < kW; ++x) {
                        cam.setPixel(x, y, before.pixels[size_t(y * kW + x)]);
                        cam.setZ(x, y, before.z[size_t(y * kW + x)]);
                    }
                }
                second();
                (KsDevice.*r.slot)(poly.get());
                const Picture two = snapshot(cam);
                ASSERT_EQ(two.pixels, one.pixels) << "polygon " << i;
                ASSERT_EQ(two.z, one.z) << "polygon " << i;
                drawn += two.pixels != before.pixels;
            }
            EXPECT_GT(drawn, 15);
        }
    }
}

// Every lit worker, affine and perspective-correct, draws the same pixels and depths through
// the lookup as channel by channel (the lookup dropped), on seeded polygons at both depths.
TEST_P(RasterTextured, LitLookupDrawsAsChannelByChannel) {
    drawTwiceAlike(depth(), lightLevels(),
                   {uint8_t{KS_TEXMODE_LIT}, uint8_t{KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN}},
                   [] { ks::forgetLitLookup16(); },
                   [this] { if (depth() == 16) ks::buildLitLookup16(ks::rasterState().shadeTable); });
}

// The span loops' faster forms draw as the plain pixel-by-pixel form: every perspective-correct
// worker, unlit and lit, every slot (depth rules, doors, light kinds), at both depths.
TEST_P(RasterTextured, FastSpanLoopsDrawAsPlain) {
    drawTwiceAlike(depth(), lightLevels(),
                   {uint8_t{KS_TEXMODE_FORESHORTEN}, uint8_t{KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN}},
                   [] { ks::usePlainSpanLoops(true); }, [] { ks::usePlainSpanLoops(false); });
    drawTwiceAlike(depth(), lightLevels(),
                   {uint8_t{KS_TEXMODE_FORESHORTEN}, uint8_t{KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN}},
                   [] { ks::usePlainSpanLoops(true); }, [] { ks::usePlainSpanLoops(false); }, true);
    // Spans longer than the closed form's stretches and rows.
    drawTwiceAlike(depth(), lightLevels(),
                   {uint8_t{KS_TEXMODE_FORESHORTEN}, uint8_t{KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN}},
                   [] { ks::usePlainSpanLoops(true); }, [] { ks::usePlainSpanLoops(false); }, true, 1100, 6);
    // And the stepping forms where the closed form would serve.
    drawTwiceAlike(depth(), lightLevels(),
                   {uint8_t{KS_TEXMODE_FORESHORTEN}, uint8_t{KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN}},
                   [] { ks::usePlainSpanLoops(true); },
                   [] { ks::usePlainSpanLoops(false), ks::useSpanOffsets(false); }, true);
    ks::usePlainSpanLoops(false);
    ks::useSpanOffsets(true);
}

// The table: rows in the order of the textured slots' entries, the facet and vertex rows
// sharing their unlit workers, perspective-correct workers only in columns 2 and 3.
TEST(RasterTexFillerTable, ColumnsAndRows) {
    EXPECT_EQ(KsTexFillerTable[0][0], KsFillTriangleTex8);
    EXPECT_EQ(KsTexFillerTable[2][0], KsFillTriangleTex8);
    EXPECT_EQ(KsTexFillerTable[1][1], KsFillTriangleTexFacetLitZ8);
    EXPECT_EQ(KsTexFillerTable[3][1], KsFillTriangleTexVertexLitZ8);
    EXPECT_EQ(KsTexFillerTable[4][1], KsFillTriangleTexVertexLitTranslucent8);
    EXPECT_EQ(KsTexFillerTable[7][3], KsFillTriangleTexForeshortenFacetLitTranslucentZ8);
    EXPECT_EQ(KsTexFillerTable[9][1], KsFillTriangleTexFacetLitZ16);
    EXPECT_EQ(KsTexFillerTable[13][2], KsFillTriangleTexForeshortenTranslucentZ16);
    EXPECT_EQ(KsTexFillerTable[14][3], KsFillTriangleTexForeshortenFacetLitTranslucent16);
    const KsTriangleWorker perspective[] = {
        KsFillTriangleTexForeshorten8, KsFillTriangleTexForeshortenFacetLit8, KsFillTriangleTexForeshortenZ8,
        KsFillTriangleTexForeshortenFacetLitZ8, KsFillTriangleTexForeshortenVertexLit8,
        KsFillTriangleTexForeshortenVertexLitZ8, KsFillTriangleTexForeshortenVertexLitTranslucent8,
        KsFillTriangleTexForeshortenVertexLitTranslucentZ8, KsFillTriangleTexForeshortenTranslucent8,
        KsFillTriangleTexForeshortenFacetLitTranslucent8, KsFillTriangleTexForeshortenTranslucentZ8,
        KsFillTriangleTexForeshortenFacetLitTranslucentZ8, KsFillTriangleTexForeshorten16,
        KsFillTriangleTexForeshortenFacetLit16, KsFillTriangleTexForeshortenZ16,
        KsFillTriangleTexForeshortenFacetLitZ16, KsFillTriangleTexForeshortenVertexLit16,
        KsFillTriangleTexForeshortenVertexLitZ16, KsFillTriangleTexForeshortenVertexLitTranslucent16,
        KsFillTriangleTexForeshortenVertexLitTranslucentZ16, KsFillTriangleTexForeshortenTranslucent16,
        KsFillTriangleTexForeshortenFacetLitTranslucent16, KsFillTriangleTexForeshortenTranslucentZ16,
        KsFillTriangleTexForeshortenFacetLitTranslucentZ16};
    for (int32_t row = 0; row < 16; ++row) {
        for (int32_t col = 0; col < 4; ++col) {
            const bool isPerspective = std::find(std::begin(perspective), std::end(perspective), KsTexFillerTable[row][col]) !=
                                       std::end(perspective);
            EXPECT_EQ(isPerspective, col >= 2) << row << "," << col;
        }
    }
}

// Worker of a polygon entry, found by drawing: both texture-mode bits (and the polygon marker)
// give the perspective-correct lit worker under a perspective camera and the affine lit one
// under a parallel camera, on a triangle where the two differ.
TEST_P(RasterTextured, ParallelCameraNeverSelectsPerspectiveWorkers) {
    std::mt19937 random(3);
    TestTexture tex(depth(), 1);
    tex.randomise(random, 1000);
    KsTestPolygon poly{{30, 2}, {2, 60}, {60, 50}};
    poly->material.texture = tex.get();
    poly->material.flags = KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN | KS_MATERIAL_POLYGON;
    poly->material.color = depth() == 8 ? 24 : 0x7BEF;
    poly->facetColor = poly->material.color + 10;
    const int32_t cz[] = {1 << 16, 30 << 16, 4 << 16};
    const uint32_t uv[] = {0x01000100, 0x7E000100, 0x40007E00};
    for (int32_t k = 0; k < 3; ++k) poly.vertex(k).cz = cz[k], poly.vertex(k).uv = uv[k];
    auto drawWith = [&](auto&& how) {
        KsTestCamera cam(64, 64, KS_PROJECTION_PARALLEL);
        cam.fill(0);
        how(cam);
        return snapshot(cam).pixels;
    };
    const KsTriangleWorker affine = depth() == 8 ? KsFillTriangleTexFacetLit8 : KsFillTriangleTexFacetLit16;
    const KsTriangleWorker foreshorten = depth() == 8 ? KsFillTriangleTexForeshortenFacetLit8 : KsFillTriangleTexForeshortenFacetLit16;
    const auto parallel = drawWith([&](KsTestCamera&) { KsDevice.drawTexturedFacet(poly.get()); });
    const auto perspective = drawWith([&](KsTestCamera& cam) {
        cam.camera.projection = KS_PROJECTION_PERSPECTIVE;
        cam.begin();
        KsDevice.drawTexturedFacet(poly.get());
    });
    EXPECT_EQ(parallel, drawWith([&](KsTestCamera&) { affine(poly.get(), 1); }));
    EXPECT_EQ(perspective, drawWith([&](KsTestCamera&) { foreshorten(poly.get(), 1); }));
    EXPECT_NE(parallel, perspective);
}

// A square mapped one texel a pixel: every pixel, corners included, shows exactly the texel
// under its coordinate (the rows one step below, as the walk steps its edges before a row), in
// the affine and the perspective-correct workers alike (equal depths give equal weights).
TEST_P(RasterTextured, TexelCoordinatesAtTheCornersAreExact) {
    TestTexture tex(depth(), 1);
    for (int32_t r = 0; r < 128; ++r) {
        for (int32_t c = 0; c < 128; ++c) tex.set(0, r, c, depth() == 8 ? 1 + ((r * 7 + c) % 255) : 1 + r * 128 + c);
    }
    KsTestCamera cam(80, 80);
    ASSERT_TRUE(cam.created());
    for (uint8_t flags : {0, KS_TEXMODE_FORESHORTEN}) {
        KsTestPolygon quad{{8, 8}, {8, 72}, {72, 72}, {72, 8}};
        const uint32_t uv[] = {0, 64u << 24, 64u << 24 | 64u << 8, 64u << 8};
        for (int32_t k = 0; k < 4; ++k) quad.vertex(k).uv = uv[k], quad.vertex(k).cz = 5 << 16;
        quad->material.texture = tex.get();
        quad->material.flags = flags;
        cam.fill(0);
        KsDevice.drawTexturedFacet(quad.get());
        for (int32_t y = 8; y < 72; ++y) {
            for (int32_t x = 8; x < 72; ++x) {
                ASSERT_EQ(cam.pixel(x, y), tex.get(y - 8 + 1, x - 8)) << int(flags) << " " << x << "," << y;
            }
        }
        EXPECT_EQ(cam.pixel(7, 8), 0u);
        EXPECT_EQ(cam.pixel(72, 71), 0u);
        EXPECT_EQ(cam.pixel(8, 72), 0u);
    }
    EXPECT_TRUE(cam.guardsIntact());
}

// Perspective-correct texels against a double-precision perspective interpolation of the same
// edges and spans (1 / cz weights, coordinates divided out per pixel): every pixel within one
// texel of its nearest texel, nearly every pixel exactly on it.
TEST(RasterTexturedPerspective, MatchesDoublePrecisionInterpolation) {
    ASSERT_EQ(ksOpenTestRasterDevice(16), -1);
    {
        TestTexture tex(16, 1);
        for (int32_t r = 0; r < 128; ++r) {
            for (int32_t c = 0; c < 128; ++c) tex.set(0, r, c, 1 + r * 128 + c);
        }
        KsTestCamera cam(200, 160);
        ASSERT_TRUE(cam.created());
        std::mt19937 random(5);
        int64_t pixels = 0, exact = 0;
        for (int32_t i = 0; i < 60; ++i) {
            KsTestPolygon tri(3);
            struct P { double x, y, cz, u, v; } p[3];
            for (int32_t k = 0; k < 3; ++k) {
                p[k] = {double(draw(random, 0, 200)), double(draw(random, 0, 160)), 0.3 + (random() % 10000) / 10000.0 * 60,
                        double(draw(random, 1, 126)), double(draw(random, 1, 126))};
                tri.place(k, p[k].x, p[k].y);
                tri.vertex(k).cz = KsFixed(p[k].cz * 65536);
                tri.vertex(k).uv = uint32_t(p[k].v * 256) << 16 | uint32_t(p[k].u * 256);
            }
            tri->material.texture = tex.get();
            tri->material.flags = KS_TEXMODE_FORESHORTEN;
            cam.fill(0);
            KsDevice.drawTexturedFacet(tri.get());
            // The walk's edges: top vertex, left and right neighbours, restart at the middle.
            int32_t ti = 0;
            if (!(p[1].y >= p[0].y && p[2].y >= p[0].y)) ti = (p[1].y < p[0].y && p[1].y < p[2].y) ? 1 : 2;
            const P& T = p[ti];
            const P& L = p[(ti + 1) % 3];
            const P& R = p[(ti + 2) % 3];
            // Perspective-correct value of f (u or v) at row y (edges one step below) on an edge.
            auto onEdge = [](const P& a, const P& b, double y, double P::*f, double& inv) {
                const double t = (y - a.y) / (b.y - a.y);
                inv = (1 - t) / a.cz + t / b.cz;
                return ((1 - t) * (a.*f) / a.cz + t * (b.*f) / b.cz);
            };
            for (int32_t y = 0; y < cam.height(); ++y) {
                int32_t xl = -1, xr = -1;
                for (int32_t x = 0; x < cam.width(); ++x) {
                    if (cam.pixel(x, y) != 0) {
                        if (xl < 0) xl = x;
                        xr = x + 1;
                    }
                }
                if (xl < 0) continue;
                const double yy = y + 1;
                const P* l0 = &T; const P* l1 = &L; const P* r0 = &T; const P* r1 = &R;
                if (L.y == T.y) { l0 = &L; l1 = &R; }
                if (R.y == T.y) { r0 = &R; r1 = &L; }
                if (yy > L.y && L.y > T.y) { l0 = &L; l1 = &R; }
                if (yy > R.y && R.y > T.y) { r0 = &R; r1 = &L; }
                for (double P::*f : {&P::u, &P::v}) {
                    double il, ir;
                    const double fl = onEdge(*l0, *l1, yy, f, il), fr = onEdge(*r0, *r1, yy, f, ir);
                    const int32_t len = xr - xl;
                    for (int32_t x = xl; x < xr; ++x) {
                        const double k = double(x - xl) / len;
                        const double ideal = ((1 - k) * fl + k * fr) / ((1 - k) * il + k * ir);
                        const int32_t texel = int32_t(cam.pixel(x, y)) - 1;
                        const int32_t shown = f == &P::u ? texel % 128 : texel / 128;
                        const double nearest = std::floor(ideal + 0.5);
                        ASSERT_LE(std::abs(shown - nearest), 1.0) << i << " " << x << "," << y;
                        exact += shown == nearest;
                        ++pixels;
                    }
                }
            }
        }
        EXPECT_GT(pixels, 20000);
        EXPECT_GT(double(exact), 0.97 * double(pixels));
        EXPECT_TRUE(cam.guardsIntact());
    }
    ksCloseTestRasterDevice();
}

TEST(RasterTexturedPerspective, WeightsFromCameraDepths) {
    struct Case {
        double cz[3];
        int64_t w[3];
    };
    const Case cases[] = {
        {{8, 4, 4}, {1 << 29, 1 << 30, 1 << 30}},
        {{128, 160, 128}, {5ll << 28, 1 << 30, 5ll << 28}},
        {{1 / 256.0, 1 / 256.0, 128}, {1 << 30, 1 << 30, 65536}},
        {{128, 128, 128}, {1 << 30, 1 << 30, 1 << 30}},
        {{0.001, 0.002, 0.003}, {65536, 65536, 65536}},
        // Beyond the depths 32-bit products hold: the 64-bit weights keep their ratios.
        {{4000, 2000, 1000}, {512000000, 1024000000, 2048000000}},
    };
    for (const Case& c : cases) {
        const int32_t cz[3] = {int32_t(c.cz[0] * 65536), int32_t(c.cz[1] * 65536), int32_t(c.cz[2] * 65536)};
        int64_t w[3];
        ks::perspectiveWeights(cz, w);
        for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(w[i], c.w[i]) << c.cz[0] << " " << i;
    }
}

// A random span for the stepper tests: 20,000 of them, i = 0, 1, ..., cover end weights of any
// size (a third with the right one small) and coordinates over a few hundred texels or, one
// in four, over thousands.
struct RandomSpan {
    int32_t len;
    int64_t wl, wr;
    int32_t lo, hi;
};
RandomSpan randomSpan(std::mt19937& random, int32_t i, uint32_t shortest) {
    RandomSpan r;
    r.len = int32_t(draw(random, shortest, 700));
    r.wl = 65536 + int64_t(random() % 0x7FFF0000u);
    r.wr = 65536 + int64_t(random() % (i % 3 ? 0x7FFF0000u : 0x40000u));
    const int32_t range = i % 4 == 0 ? 1 << 20 : 0x8000;
    r.lo = int32_t(random() % uint32_t(range)) - range / 8;
    r.hi = int32_t(random() % uint32_t(range)) - range / 8;
    return r;
}

// The stepper's worked spans, and its closed form (the error after j moves and m pixels is
// E0 + j D + m B0 + j m S) on random spans of any weights and coordinates: it always stops.
TEST(RasterTexturedPerspective, StepperSpans) {
    struct Case {
        int32_t len, ul, ur;
        int64_t wl, wr;
        std::vector<int32_t> columns;
    };
    const Case cases[] = {
        {4, 0x100, 0x500, 1 << 30, 1 << 30, {1, 2, 3, 4}},
        {2, 0x100, 0x200, 1 << 30, 1 << 30, {1, 1}},
        {4, 0x100, 0x900, 1 << 30, 1 << 28, {1, 2, 3, 4}},
        {4, 0x900, 0x100, 1 << 28, 1 << 30, {9, 4, 3, 2}},
        {1, 0x17F, 0x17F, 1 << 30, 1 << 30, {1}},
        {1, 0x180, 0x180, 1 << 30, 1 << 30, {2}},
        {5, 0x300, 0x300, 1 << 29, 1 << 30, {3, 3, 3, 3, 3}},
    };
    for (const Case& c : cases) {
        std::vector<int32_t> cols(static_cast<size_t>(c.len)), rows(static_cast<size_t>(c.len));
        ks::perspectiveSpanTexels(c.len, c.ul, c.ul, c.ur, c.ur, c.wl, c.wr, cols.data(), rows.data());
        EXPECT_EQ(cols, c.columns) << c.ul << " " << c.ur;
        EXPECT_EQ(rows, c.columns) << c.ul << " " << c.ur;   // v behaves as u, in rows
    }
    std::mt19937 random(9);
    for (int32_t i = 0; i < 20000; ++i) {
        const auto [len, wl, wr, ul, ur] = randomSpan(random, i, 1);
        std::vector<int32_t> cols(static_cast<size_t>(len)), rows(static_cast<size_t>(len));
        ks::perspectiveSpanTexels(len, ul, ur, ur, ul, wl, wr, cols.data(), rows.data());
        ASSERT_EQ(cols, stepperAxis(len, ul, ur, wl, wr)) << i;
        ASSERT_EQ(rows, stepperAxis(len, ur, ul, wl, wr)) << i;
        // The fillers' form with both directions fixed where it is compiled against the one
        // that reads them at every pixel.
        std::vector<int32_t> cols1(cols.size()), rows1(rows.size());
        ks::perspectiveSpanTexels(len, ul, ur, ur, ul, wl, wr, cols1.data(), rows1.data(), false);
        ASSERT_EQ(cols1, cols) << i;
        ASSERT_EQ(rows1, rows) << i;
    }
}

// Skipping pixels in one go leaves the stepper as stepping them one by one does (error terms,
// growths, A and the packed texel), on random spans of any weights and coordinates, from any
// pixel and for any count; where values would not fit it steps, which gives the same.
TEST(RasterTexturedPerspective, StepperSkipsAsItSteps) {
    std::mt19937 random(31);
    for (int32_t i = 0; i < 20000; ++i) {
        const RandomSpan span = randomSpan(random, i, 2);
        const RandomSpan other = randomSpan(random, i, 2);
        const int32_t len = span.len;
        ks::SpanStepper stepped;
        stepped.start(len, span.lo, other.lo, span.hi, other.hi, span.wl, span.wr);
        ks::withDirections(stepped, [&]<bool UpU, bool UpV>() {
            const int32_t from = int32_t(draw(random, 0, uint32_t(len - 2)));
            const int32_t count = int32_t(draw(random, 1, uint32_t(len - 1 - from)));
            for (int32_t k = 0; k < from; ++k) stepped.advanceTowards<UpU, UpV>();
            ks::SpanStepper skipped = stepped;
            skipped.skipTowards<UpU, UpV>(count);
            for (int32_t k = 0; k < count; ++k) stepped.advanceTowards<UpU, UpV>();
            ASSERT_EQ(skipped.at, stepped.at) << i << " from " << from << " count " << count;
            ASSERT_EQ(skipped.a, stepped.a) << i;
            ASSERT_EQ(skipped.u.e, stepped.u.e) << i;
            ASSERT_EQ(skipped.u.b, stepped.u.b) << i;
            ASSERT_EQ(skipped.v.e, stepped.v.e) << i;
            ASSERT_EQ(skipped.v.b, stepped.v.b) << i;
        });
    }
}

// An axis is still exactly when stepping it never moves it: random spans, half of them with
// both ends' coordinates within one texel (where the axis is mostly still, not always).
TEST(RasterTexturedPerspective, StillAxisNeverMoves) {
    std::mt19937 random(37);
    int32_t still = 0, moving = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        const int32_t len = int32_t(draw(random, 1, 700));
        const int64_t wl = 65536 + int64_t(random() % 0x7FFF0000u), wr = 65536 + int64_t(random() % (i % 3 ? 0x7FFF0000u : 0x40000u));
        const int32_t ul = int32_t(random() % 0x8000u) - 0x1000;
        const int32_t ur = i % 2 ? ((ul + 128) & ~255) - 128 + int32_t(random() % 256u) : int32_t(random() % 0x8000u) - 0x1000;
        ks::SpanStepper st;
        st.start(len, ul, ul, ur, ur, wl, wr);
        std::vector<int32_t> cols(static_cast<size_t>(len)), rows(static_cast<size_t>(len));
        ks::perspectiveSpanTexels(len, ul, ul, ur, ur, wl, wr, cols.data(), rows.data());
        const bool same = std::all_of(cols.begin(), cols.end(), [&](int32_t c) { return c == cols[0]; });
        ASSERT_EQ(st.u.still(len), same) << i;
        ASSERT_EQ(st.v.still(len), same) << i;
        (same ? still : moving) += 1;
    }
    EXPECT_GT(still, 5000);
    EXPECT_GT(moving, 5000);
}

// The closed form gives every pixel the texel stepping gives it, filled from the start or from
// any pixel on, on random spans of any weights and coordinates (at the edges' clamp among
// them); a stepper whose values leave its range is refused, and steps.
TEST(RasterTexturedPerspective, ClosedFormGivesTheSteppedTexels) {
    if (!ks::spanOffsetsServe()) GTEST_SKIP() << "the closed form has no vector unit here";
    std::mt19937 random(41);
    int32_t served = 0, refused = 0;
    for (int32_t i = 0; i < 20000; ++i) {
        RandomSpan r = randomSpan(random, i, 2);
        const RandomSpan other = randomSpan(random, i, 2);
        if (i % 50 == 0) r.lo = i % 100 == 0 ? 1 << 30 : -(1 << 30);
        ks::SpanStepper st;
        st.start(r.len, r.lo, other.lo, r.hi, other.hi, r.wl, r.wr);
        ks::SpanOffsets offsets;
        if (!offsets.start(st, r.len)) {
            ++refused;
            continue;
        }
        ++served;
        std::vector<uint16_t> at(size_t(r.len) + 8);
        const int32_t from = int32_t(draw(random, 0, uint32_t(r.len - 1)));
        offsets.fill(0, from, at.data());
        offsets.fill(from, r.len - from, at.data() + from);
        ks::withDirections(st, [&]<bool UpU, bool UpV>() {
            for (int32_t k = 0; k < r.len; ++k) {
                ASSERT_EQ(at[size_t(k)], st.texel()) << i << " pixel " << k << " of " << r.len;
                if (k + 1 < r.len) st.advanceTowards<UpU, UpV>();
            }
        });
    }
    EXPECT_GT(served, 19900);
    EXPECT_LT(refused, 100);
    ks::SpanStepper st;
    st.start(100, 0, 0, 0x4000, 0x4000, 1 << 30, 1 << 29);
    ks::SpanOffsets offsets;
    EXPECT_TRUE(offsets.start(st, 100));
    for (int64_t huge : {int64_t{1} << 52, -(int64_t{1} << 52), INT64_MIN}) {
        ks::SpanStepper far = st;
        far.u.e = huge;
        EXPECT_FALSE(offsets.start(far, 100)) << huge;
        far = st;
        far.v.b = huge / 64;            // N at the last pixel beyond the range
        EXPECT_FALSE(offsets.start(far, 100)) << huge;
    }
    ks::SpanStepper steep;                  // the lightest weights: A is small
    steep.start(100, 0, 0, 0x4000, 0x4000, 65536, 65536);
    EXPECT_TRUE(offsets.start(steep, 100));
    steep.u.e = -(steep.a << 30);           // a first move of 2^30 texels
    EXPECT_FALSE(offsets.start(steep, 100));
}

// The worked texel cases: wrapping at u = 128, a transparent texel inside a lit span, the
// 16-bit facet-lit colour.
TEST_P(RasterTextured, WorkedTexelCases) {
    TestTexture tex(depth(), 1);
    for (int32_t c = 0; c < 128; ++c) tex.set(0, 4, c, c == 2 ? 0 : depth() == 8 ? 100 + c % 100 : 0xFFFF);
    tex.set(0, 4, 127, depth() == 8 ? 77 : 0x1234);
    KsTestCamera cam(16, 8);
    ASSERT_TRUE(cam.created());
    // Row 0 of a flat-topped triangle: u from 127.5 by a half texel a pixel.
    KsTestPolygon tri{{10, 0}, {0, 0}, {5, 6}};
    tri.vertex(1).uv = 4u << 24 | 0x7F80;   // L: the span's left end
    tri.vertex(0).uv = 4u << 24 | 0x8480;   // T: ten pixels on, five texels on
    tri.vertex(2).uv = 4u << 24 | 0x7F80;
    tri->material.texture = tex.get();
    cam.fill(0);
    KsDevice.drawTexturedFacet(tri.get());
    EXPECT_EQ(cam.pixel(0, 0), tex.get(4, 127));
    EXPECT_EQ(cam.pixel(1, 0), tex.get(4, 0));
    EXPECT_EQ(cam.pixel(2, 0), tex.get(4, 0));
    EXPECT_EQ(cam.pixel(3, 0), tex.get(4, 1));
    EXPECT_EQ(cam.pixel(5, 0), 0u);   // column 2 is transparent
    EXPECT_EQ(cam.pixel(6, 0), 0u);
    EXPECT_EQ(cam.pixel(7, 0), tex.get(4, 3));
    if (depth() == 16) {   // facet-lit 0xFFFF at level 23, the transparent texel left alone
        tri->material.flags = KS_TEXMODE_LIT;
        tri->material.color = 0x0841;
        tri->facetColor = 0x0841 + 23;
        cam.fill(7);
        KsDevice.drawTexturedFacet(tri.get());
        EXPECT_EQ(cam.pixel(0, 0), lit16(23, 0x1234));
        EXPECT_EQ(cam.pixel(3, 0), 0xFFDFu);
        EXPECT_EQ(cam.pixel(5, 0), 7u);
        EXPECT_EQ(cam.pixel(7, 0), 0xFFDFu);
    }
    EXPECT_TRUE(cam.guardsIntact());
}

// Two triangles at the same depth, one after the other: the at-least rule lets the second
// show, the nearer rule keeps the first; transparent texels leave the z entry alone.
TEST_P(RasterTextured, EqualDepthsFollowEachRoutinesRule) {
    TestTexture first(depth(), 1), second(depth(), 1);
    std::mt19937 random(4);
    for (int32_t r = 0; r < 128; ++r) {
        for (int32_t c = 0; c < 128; ++c) {
            first.set(0, r, c, c % 5 == 0 ? 0 : 1 + random() % 100);
            second.set(0, r, c, 150 + random() % 100);
        }
    }
    KsTestCamera cam(24, 24);
    ASSERT_TRUE(cam.created());
    for (const Routine& r : kRoutines) {
        if (!r.z) continue;
        for (uint8_t flags = 0; flags < 4; ++flags) {
            SCOPED_TRACE(std::string(r.name) + " " + std::to_string(flags));
            const bool nearer = nearerRule(r, flags, depth());
            cam.fill(0);
            cam.fillZ(0);
            KsTestPolygon poly{{12, 1}, {1, 22}, {22, 20}};
            const uint32_t uv[] = {0x01000100, 0x30000100, 0x30003000};
            for (int32_t k = 0; k < 3; ++k) poly.vertex(k).depth = 5000, poly.vertex(k).uv = uv[k], poly.vertex(k).cz = 2 << 16;
            poly->material.flags = flags;
            poly->material.color = depth() == 8 ? 1 : 0;
            poly->facetColor = poly->material.color + 12;
            poly->material.texture = first.get();
            (KsDevice.*r.slot)(poly.get());
            const Picture one = snapshot(cam);
            poly->material.texture = second.get();
            (KsDevice.*r.slot)(poly.get());
            const Picture two = snapshot(cam);
            int32_t drawn = 0, holes = 0;
            for (size_t i = 0; i < one.pixels.size(); ++i) {
                if (one.pixels[i] == 0) {
                    ASSERT_EQ(one.z[i], 0) << i;   // nothing drawn: no depth written
                    holes += two.pixels[i] != 0;
                    continue;
                }
                ++drawn;
                ASSERT_EQ(one.z[i], 5000) << i;
                if (nearer) ASSERT_EQ(two.pixels[i], one.pixels[i]) << i;
                else ASSERT_NE(two.pixels[i], one.pixels[i]) << i;
            }
            EXPECT_GT(drawn, 80);
            EXPECT_GT(holes, 10);   // the second polygon shows through the first one's holes
        }
    }
}

// Textures the fillers cannot read safely draw nothing: none, no image, texels of another
// depth, rows of another length, a frame address off the frames of the image. A valid frame
// chosen through the texture's own frame setting is drawn.
TEST_P(RasterTextured, UnreadableTexturesDrawNothing) {
    KsTestCamera cam(32, 32);
    ASSERT_TRUE(cam.created());
    std::mt19937 random(8);
    TestTexture tex(depth(), 2);
    tex.randomise(random, 1000);
    KsTestPolygon poly{{16, 0}, {0, 31}, {31, 30}};
    poly->material.flags = KS_TEXMODE_FORESHORTEN;
    for (int32_t k = 0; k < 3; ++k) poly.vertex(k).cz = 3 << 16, poly.vertex(k).uv = 0x20002000u * uint32_t(k);
    auto drawn = [&](KsTexture* t) {
        poly->material.texture = t;
        cam.fill(0);
        cam.fillZ(0);
        for (uint8_t flags = 0; flags < 4; ++flags) {
            poly->material.flags = flags;
            for (const Routine& r : kRoutines) (KsDevice.*r.slot)(poly.get());
        }
        EXPECT_TRUE(cam.guardsIntact());
        int32_t n = 0;
        for (int32_t y = 0; y < 32; ++y) {
            for (int32_t x = 0; x < 32; ++x) n += cam.pixel(x, y) != 0;
        }
        return n;
    };
    EXPECT_GT(drawn(tex.get()), 300);
    EXPECT_EQ(drawn(nullptr), 0);
    KsTexture copy = *tex.get();
    copy.pixels += 128 * 128 * (depth() / 8);        // frame 1: still a whole frame
    EXPECT_GT(drawn(&copy), 300);
    copy.pixels += 128 * 128 * (depth() / 8);        // past the last frame
    EXPECT_EQ(drawn(&copy), 0);
    copy.pixels = tex.get()->pixels + 128;           // inside the image, off the frames
    EXPECT_EQ(drawn(&copy), 0);
    copy = *tex.get();
    copy.image = nullptr;
    EXPECT_EQ(drawn(&copy), 0);
    KsImage other = tex.image();
    copy = *tex.get();
    copy.image = &other;
    other.depth = depth() == 8 ? 16 : 8;             // texels of the other size
    EXPECT_EQ(drawn(&copy), 0);
    other.depth = 24;
    EXPECT_EQ(drawn(&copy), 0);
    other.depth = depth();
    other.stride *= 2;                               // rows of 256 texels
    EXPECT_EQ(drawn(&copy), 0);
}

// A picture for people to look at: the benchmark texture (or a pattern when it is absent)
// on an affine quad, a perspective-correct floor, a lit triangle and a translucent one.
TEST_P(RasterTextured, WritesAPicture) {
    constexpr int32_t kW = 200, kH = 150;
    KsTestCamera cam(kW, kH);
    ASSERT_TRUE(cam.created());
    TestTexture tex(depth(), 1);
    for (int32_t r = 0; r < 128; ++r) {
        for (int32_t c = 0; c < 128; ++c) {
            const bool check = ((r / 16) + (c / 16)) % 2 == 0;
            const KsColor colour{check ? 0xFFFF : 0x2000, (r * 0x1FF) & 0xFFFF, (c * 0x1FF) & 0xFFFF};
            tex.set(0, r, c, uint32_t(KsDevice.colorToPixel(&colour)));
        }
    }
    cam.camera.backColor = depth() == 8 ? 1 : 0x2104;
    const KsRect all{0, 0, kW, kH};
    KsDevice.clearRect(&cam.camera, &all);
    KsDevice.clearZRect(&all);
    {   // perspective-correct floor running away from the eye
        KsTestPolygon floor{{40, 60}, {0, 149}, {199, 149}, {160, 60}};
        const uint32_t uv[] = {0x00000000, 0x7F000000, 0x7F007F00, 0x00007F00};
        const double cz[] = {20, 1.5, 1.5, 20};
        for (int32_t k = 0; k < 4; ++k) {
            floor.vertex(k).uv = uv[k];
            floor.vertex(k).cz = KsFixed(cz[k] * 65536);
            floor.vertex(k).depth = int32_t(32703 / cz[k]);
        }
        floor->material.texture = tex.get();
        floor->material.flags = KS_TEXMODE_FORESHORTEN;
        KsDevice.drawTexturedFacetZ(floor.get());
    }
    {   // affine quad, vertex lit
        KsTestPolygon quad{{10, 5}, {12, 55}, {70, 50}, {60, 8}};
        const uint32_t uv[] = {0x00000000, 0x7F000000, 0x7F007F00, 0x00007F00};
        for (int32_t k = 0; k < 4; ++k) {
            quad.vertex(k).uv = uv[k];
            quad.vertex(k).luminance = (k * 8 % KsDevice.shadeLevels) << 16;
            quad.vertex(k).depth = 30000;
        }
        quad->material.texture = tex.get();
        quad->material.flags = KS_TEXMODE_LIT;
        KsDevice.drawTexturedVertexZ(quad.get());
    }
    {   // translucent facet-lit triangle over the floor
        KsTestPolygon tri{{150, 10}, {100, 120}, {195, 100}};
        const uint32_t uv[] = {0x00004000, 0x7F000000, 0x7F007F00};
        for (int32_t k = 0; k < 3; ++k) tri.vertex(k).uv = uv[k], tri.vertex(k).depth = 31000;
        tri->material.texture = tex.get();
        tri->material.flags = KS_TEXMODE_LIT;
        tri->material.opacity = 150;
        tri->material.color = depth() == 8 ? 1 : 0;
        tri->facetColor = tri->material.color + KsDevice.shadeLevels - 3;
        KsDevice.drawTexturedFacetTranslucentZ(tri.get());
    }
    EXPECT_TRUE(cam.guardsIntact());
    const std::string name = "raster_textured_" + std::to_string(depth());
    ASSERT_TRUE(cam.writePpm(name));
    const auto path = std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm";
    EXPECT_EQ(std::filesystem::file_size(path), std::string("P6\n200 150\n255\n").size() + kW * kH * 3);
}

INSTANTIATE_TEST_SUITE_P(Depths, RasterTextured, ::testing::Values(8, 16));

}  // namespace
