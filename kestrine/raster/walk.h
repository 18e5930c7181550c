// raster/walk.h: the triangle walk shared by every solid filler below the perspective-correct
// ones, and the span policies its row loop is built from.
//
// A worker fans nothing itself: it turns the triangle (v[0], v[n], v[n + 1]) into walk
// vertices and calls ksWalkTriangle, which finds the top vertex and the two edges, sets up
// the edge slopes and the interpolants' row and pixel steps, and hands each trapezoid (one or
// two) to a row filler: a named span loop or ksRunRows with the worker's own policies.
//
// Vocabulary used unchanged in every filler:
//   X, Y    a vertex's integer position (sx >> 16, sy >> 16); fractions are ignored
//   xl, xr  span ends: pixels xl .. xr - 1 of a row (leftX >> 16, rightX >> 16)
//   d       the pixel's dither byte
//   zp      the pixel's depth: the high half of the z accumulator, 0 while that is negative
//   value   the main interpolant: an 8.8 colour index or light level in the low 16 bits, or a
//           packed texel coordinate (v signed 8.8 high, u unsigned 8.8 low)
// Every accumulator wraps modulo 2^32 (and levels modulo 2^16): all additions go through
// uint32_t, where C++ defines wrapping.
#ifndef KESTRINE_RASTER_WALK_H
#define KESTRINE_RASTER_WALK_H

#include <cassert>
#include <cstdint>
#include <cstring>

#include "kestrine.h"
#include "raster/driver.h"
#include "raster/wide.h"

// One trapezoid as a worker describes it to a row filler. The filler advances it in place,
// so the second trapezoid of a triangle starts where the first one left the edges, the
// interpolants, the destination and the row seed.
struct KsSpanState {
    int32_t leftX;              // left edge x, 16.16
    int32_t rightX;             // right edge x, 16.16
    int32_t rightStep;          // right edge x change per row
    int32_t leftStep;           // left edge x change per row
    int32_t rows;               // rows still to draw; at least 1 when a filler is called
    uint8_t* destRow;           // pixel 0 of the current row
    int32_t destStride;         // bytes from row to row
    uint16_t* zRow;             // z entry 0 of the current row (z fillers only)
    int32_t zStride;            // z entries from row to row
    uint32_t rowSeed;           // dither seed of the current row
    int32_t flatColor;          // pixel value of a flat-coloured triangle
    const uint8_t* texels;      // first texel of the texture's current frame
    const uint8_t* shadeRow;    // shade-table row of the facet light level
    int32_t value, valueRowStep, valuePixelStep;
    int32_t level, levelRowStep, levelPixelStep;   // 8.8 light of vertex-lit textures
    int32_t z, zRowStep, zPixelStep;               // depth << 16
};

namespace ks {

inline int32_t add32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t sub32(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t shl32(int32_t a, int shift) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) << shift);
}
inline int32_t low16(int32_t v) { return static_cast<int16_t>(v); }   // sign-extended

// Edge slope S(dx, dy) = (dx << 16) / dy truncated toward zero, dy >= 1. Short edges read the
// quotient table and edges of one or two rows shift; every branch gives the same value.
inline int32_t slope(int32_t dx, int32_t dy) {
    if (dy == 1) return shl32(dx, 16);
    if (dy == 2) return shl32(dx, 15);
    if (dy < 32 && dx > -32 && dx < 32) return rasterState().quotientTable[dx + 32][dy];
    const int64_t q = (int64_t{dx < 0 ? -int64_t{dx} : dx} << 16) / dy;
    return static_cast<int32_t>(static_cast<uint64_t>(dx < 0 ? -q : q));
}

// Step division D(d, n), n >= 1: halving rounds down, every other divisor truncates.
inline int32_t stepDiv(int32_t d, int32_t n) {
    if (n == 1) return d;
    if (n == 2) return d >> 1;
    return d / n;
}

// A triangle corner as the walk sees it.
struct WalkVertex {
    int32_t x, y;               // integer screen position
    int32_t depth;              // z-buffer depth, larger nearer
    int32_t value;              // 16-bit level or colour index, or packed uv
    int32_t level;              // 16-bit level beside a packed uv
};

enum class ValueKind { None, Level, PackedUV };

// What a worker interpolates besides the edges.
template <bool Depth, ValueKind Value, bool Level, bool Dither>
struct Walk {
    static constexpr bool kDepth = Depth;
    static constexpr ValueKind kValue = Value;
    static constexpr bool kLevel = Level;
    static constexpr bool kDither = Dither;
};

// Depth carries 32 bits of 16.16; the pixel steps of the three top shapes differ.
struct DepthChannel {
    static int32_t rowStep(const WalkVertex& a, const WalkVertex& b, int32_t dy) {
        return stepDiv(shl32(sub32(b.depth, a.depth), 16), dy);
    }
    static int32_t levelTopStep(const WalkVertex& t, const WalkVertex& l, int32_t dx) {
        return stepDiv(shl32(sub32(t.depth, l.depth), 16), dx);
    }
    static int32_t rightTopStep(const WalkVertex& t, const WalkVertex& r, int32_t dx) {
        return shl32(sub32(r.depth, t.depth), 16) / dx;
    }
    // From the difference of the two edges' row steps, spread over the span growth per row
    // (edge = rightStep - leftStep > 0).
    static int32_t pointedStep(const WalkVertex& t, const WalkVertex& r, int32_t dyR,
                               int32_t leftRowStep, int32_t edge) {
        const int32_t dRow = sub32(stepDiv(shl32(sub32(r.depth, t.depth), 16), dyR), leftRowStep);
        if (dRow == 0) return 0;
        const int32_t k = edge >> 6;
        return k == 0 ? dRow : shl32(dRow / k, 10);
    }
};

// A 16-bit quantity (a light level, a colour index, or one half of a packed uv: u unsigned,
// v signed). Steps keep the low 16 bits of their quotient, sign-extended.
template <bool Signed, int Shift>
struct HalfChannel {
    static int32_t of(const int32_t word) {
        const uint32_t half = static_cast<uint32_t>(word) >> Shift;
        return Signed ? static_cast<int32_t>(static_cast<int16_t>(half & 0xFFFFu))
                      : static_cast<int32_t>(half & 0xFFFFu);
    }
    static int32_t step(int32_t from, int32_t to, int32_t n) {
        return low16(stepDiv(of(to) - of(from), n));
    }
    static int32_t pointedStep(int32_t t, int32_t r, int32_t dyR, int32_t leftRowStep,
                               int32_t edge) {
        const int32_t dRow = stepDiv(of(r) - of(t), dyR) - low16(leftRowStep);
        return dRow == 0 ? 0 : low16(shl32(dRow, 16) / edge);
    }
};
using LevelHalf = HalfChannel<false, 0>;
using UHalf = HalfChannel<false, 0>;
using VHalf = HalfChannel<true, 16>;

// A packed step: v's step in the high half, u's (sign-extended) added below, so a negative
// u step borrows from v.
inline int32_t packSteps(int32_t vStep, int32_t uStep) { return add32(shl32(vStep, 16), uStep); }

// Row and pixel steps of the main value over an edge or a span, by kind.
template <ValueKind Kind>
struct ValueChannel {
    static int32_t step(int32_t from, int32_t to, int32_t n) {
        if constexpr (Kind == ValueKind::PackedUV) {
            return packSteps(VHalf::step(from, to, n), UHalf::step(from, to, n));
        } else {
            return LevelHalf::step(from, to, n);
        }
    }
    static int32_t pointedStep(int32_t t, int32_t r, int32_t dyR, int32_t leftRowStep,
                               int32_t edge) {
        if constexpr (Kind == ValueKind::PackedUV) {
            // The left row step's halves: u is the low half, v the high half once u's
            // borrow is given back.
            const int32_t uRow = low16(leftRowStep);
            const int32_t vRow = low16(sub32(leftRowStep, uRow) >> 16);
            return packSteps(VHalf::pointedStep(t, r, dyR, vRow, edge),
                             UHalf::pointedStep(t, r, dyR, uRow, edge));
        } else {
            return LevelHalf::pointedStep(t, r, dyR, leftRowStep, edge);
        }
    }
};

// Interpolants start at a vertex and take their left-edge row steps from an edge.
template <class W>
void startAt(KsSpanState& s, const WalkVertex& v) {
    if constexpr (W::kDepth) s.z = shl32(v.depth, 16);
    if constexpr (W::kValue != ValueKind::None) s.value = v.value;
    if constexpr (W::kLevel) s.level = v.level;
}

template <class W>
void rowStepsAlong(KsSpanState& s, const WalkVertex& a, const WalkVertex& b, int32_t dy) {
    if constexpr (W::kDepth) s.zRowStep = DepthChannel::rowStep(a, b, dy);
    if constexpr (W::kValue != ValueKind::None) {
        s.valueRowStep = ValueChannel<W::kValue>::step(a.value, b.value, dy);
    }
    if constexpr (W::kLevel) s.levelRowStep = LevelHalf::step(a.level, b.level, dy);
}

// Places the first row of the triangle (row y) in the raster, the z-buffer and the dither.
template <class W>
void startRows(KsSpanState& s, int32_t y) {
    const KsRasterState& r = rasterState();
    s.destRow = r.rowTable[y];
    s.destStride = r.stride;
    if constexpr (W::kDepth) {
        s.zRow = zRowAt(r, y);
        s.zStride = zRowLength(r);
    }
    if constexpr (W::kDither) s.rowSeed = r.ditherY[y & 7];
}

// Told which vertices each edge runs between, for fillers that carry more along the edges
// than the span state holds (the perspective-correct texture weights). Most need nothing.
struct NoEdges {
    template <class V>
    void left(const V&, const V&, int32_t) {}
    template <class V>
    void right(const V&, const V&, int32_t) {}
};

// Walks the triangle (p0, p1, p2) into one or two trapezoids and calls fill(s) for each.
// Counter-clockwise triangles on the y-down screen are drawn; clockwise and degenerate ones
// draw nothing. Rows run from the top vertex's row to the row above the lowest vertex.
// Before each trapezoid, edges.left(from, to, rows) and edges.right(...) name the edges that
// start (or restart at the middle vertex) there.
template <class W, class V, class Fill, class Edges = NoEdges>
void walkTriangle(const V& p0, const V& p1, const V& p2, KsSpanState& s, Fill&& fill,
                  Edges&& edges = Edges{}) {
    const V *t, *l, *r;
    if (p1.y >= p0.y && p2.y >= p0.y) {
        t = &p0, l = &p1, r = &p2;
    } else if (p1.y < p0.y && p1.y < p2.y) {
        t = &p1, l = &p2, r = &p0;
    } else {
        t = &p2, l = &p0, r = &p1;
    }
    const int32_t dyL = l->y - t->y;
    const int32_t dyR = r->y - t->y;

    if (dyL == 0) {                          // flat top, T its right end
        if (t->x <= l->x || dyR == 0) return;
        startRows<W>(s, t->y);
        s.leftX = shl32(l->x, 16);
        s.leftStep = slope(r->x - l->x, dyR);
        s.rightX = shl32(t->x, 16);
        s.rightStep = slope(r->x - t->x, dyR);
        startAt<W>(s, *l);
        rowStepsAlong<W>(s, *l, *r, dyR);
        const int32_t dx = t->x - l->x;
        if constexpr (W::kDepth) s.zPixelStep = DepthChannel::levelTopStep(*t, *l, dx);
        if constexpr (W::kValue != ValueKind::None) {
            s.valuePixelStep = ValueChannel<W::kValue>::step(l->value, t->value, dx);
        }
        if constexpr (W::kLevel) s.levelPixelStep = LevelHalf::step(l->level, t->level, dx);
        edges.left(*l, *r, dyR);
        edges.right(*t, *r, dyR);
        s.rows = dyR;
        fill(s);
        return;
    }
    if (dyR == 0) {                          // flat top, T its left end
        if (r->x <= t->x) return;
        startRows<W>(s, t->y);
        s.leftX = shl32(t->x, 16);
        s.leftStep = slope(l->x - t->x, dyL);
        s.rightX = shl32(r->x, 16);
        s.rightStep = slope(l->x - r->x, dyL);
        startAt<W>(s, *t);
        rowStepsAlong<W>(s, *t, *l, dyL);
        const int32_t dx = r->x - t->x;
        if constexpr (W::kDepth) s.zPixelStep = DepthChannel::rightTopStep(*t, *r, dx);
        if constexpr (W::kValue != ValueKind::None) {
            s.valuePixelStep = ValueChannel<W::kValue>::step(t->value, r->value, dx);
        }
        if constexpr (W::kLevel) s.levelPixelStep = LevelHalf::step(t->level, r->level, dx);
        edges.left(*t, *l, dyL);
        edges.right(*r, *l, dyL);
        s.rows = dyL;
        fill(s);
        return;
    }

    // Pointed top: both edges leave T downwards.
    const int32_t leftStep = slope(l->x - t->x, dyL);
    const int32_t rightStep = slope(r->x - t->x, dyR);
    const int32_t edge = sub32(rightStep, leftStep);
    if (edge <= 0) return;
    startRows<W>(s, t->y);
    s.leftX = s.rightX = shl32(t->x, 16);
    s.leftStep = leftStep;
    s.rightStep = rightStep;
    startAt<W>(s, *t);
    rowStepsAlong<W>(s, *t, *l, dyL);
    if constexpr (W::kDepth) {
        s.zPixelStep = DepthChannel::pointedStep(*t, *r, dyR, s.zRowStep, edge);
    }
    if constexpr (W::kValue != ValueKind::None) {
        s.valuePixelStep =
            ValueChannel<W::kValue>::pointedStep(t->value, r->value, dyR, s.valueRowStep, edge);
    }
    if constexpr (W::kLevel) {
        s.levelPixelStep = LevelHalf::pointedStep(t->level, r->level, dyR, s.levelRowStep, edge);
    }
    edges.left(*t, *l, dyL);
    edges.right(*t, *r, dyR);
    if (dyL < dyR) {
        s.rows = dyL;
        fill(s);
        // The left edge restarts exactly at L; the interpolants go on with new row steps.
        s.leftX = shl32(l->x, 16);
        s.leftStep = slope(r->x - l->x, dyR - dyL);
        rowStepsAlong<W>(s, *l, *r, dyR - dyL);
        edges.left(*l, *r, dyR - dyL);
        s.rows = dyR - dyL;
        fill(s);
    } else {
        s.rows = dyR;
        fill(s);
        if (dyL > dyR) {
            s.rightX = shl32(r->x, 16);
            s.rightStep = slope(l->x - r->x, dyL - dyR);
            edges.right(*r, *l, dyL - dyR);
            s.rows = dyL - dyR;
            fill(s);
        }
    }
}

//------------------------------------------------------------------------------------------
// Span policies. A span is drawn pixel by pixel from xl: door, then depth test, then colour
// (a colour may refuse its pixel: a transparent texel); a pixel that passes writes z first,
// then colour. Every accumulator and the dither seed step for every pixel, drawn or not.
//------------------------------------------------------------------------------------------

// Per-triangle constants the row filler reads besides the span state.
struct SpanExtras {
    const uint32_t* ditherX;    // seed window of the current camera
    uint32_t opacity;           // screen door: d < opacity draws
    const uint8_t* shadeTable;  // the shade table: 256 rows of 256 bytes (depth 8) or 32 (16)
    uint32_t red, green, blue;  // the material colour's three 5-bit channel columns
    // 16-bit Gouraud for the wide span loops: the material colour lit through shade rows 0 .. 31
    // (the rows lighting gives), or null.
    const uint32_t* litRows = nullptr;
};

inline SpanExtras extrasFromState() {
    return SpanExtras{rasterState().ditherX, 255, rasterState().shadeTable, 0, 0, 0, nullptr};
}

// The dither byte sequence of a span: the column's seed with the row seed's low byte mixed in.
template <bool Used>
struct Dither {
    uint32_t seed = 0;
    Dither(const KsSpanState& s, const SpanExtras& x, int32_t xl) {
        if constexpr (Used) seed = x.ditherX[xl & 7] ^ (s.rowSeed & 0xFFu);
    }
    uint32_t byte() const { return seed & 0xFFu; }
    void step() {
        if constexpr (Used) seed ^= seed >> 6;
    }
    void skip(uint32_t k) {     // k steps at once
        if constexpr (Used) seed = ditherSeedAfter(seed, k);
    }
};

struct NoDoor {
    static constexpr bool kDither = false;
    static bool pass(uint32_t, const SpanExtras&) { return true; }
};
struct Door {
    static constexpr bool kDither = true;
    static bool pass(uint32_t d, const SpanExtras& x) { return d < x.opacity; }
};

struct NoZ {
    static constexpr bool kUsed = false;
    NoZ(const KsSpanState&, int32_t) {}
    bool pass() const { return true; }
    void write() {}
    void step() {}
    static void stepRow(KsSpanState&) {}
    static void nextRow(KsSpanState&) {}
};

// The pixel's depth zp against the stored entry; Nearer decides between the two rules.
template <bool Nearer>
struct ZTest {
    static constexpr bool kUsed = true;
    static constexpr bool kNearer = Nearer;
    uint16_t* zr;
    uint32_t z, dz;
    ZTest(const KsSpanState& s, int32_t xl)
        : zr(s.zRow + xl), z(static_cast<uint32_t>(s.z)), dz(static_cast<uint32_t>(s.zPixelStep)) {}
    // Truncated steps can carry the accumulator a little past a vertex at depth 0; below 0
    // it is held at 0, the farthest depth, rather than wrapping round to the nearest.
    uint16_t zp() const { return static_cast<uint16_t>(static_cast<int32_t>(z) < 0 ? 0 : z >> 16); }
    bool pass() const { return Nearer ? zp() > *zr : zp() >= *zr; }
    void write() { *zr = zp(); }
    void step() {
        ++zr;
        z += dz;
    }
    static void stepRow(KsSpanState& s) { s.z = add32(s.z, s.zRowStep); }
    static void nextRow(KsSpanState& s) { s.zRow += s.zStride; }
};
using ZAtLeast = ZTest<false>;   // a later pixel at the same depth wins
using ZNearer = ZTest<true>;     // the earlier pixel at the same depth stays

// One colour for the whole triangle.
template <class Pixel>
struct Flat {
    static constexpr bool kDither = false;
    static constexpr bool kFlat = true;
    static constexpr bool kShaded = false;
    static constexpr bool kWideTexels = false;
    Pixel colour;
    Flat(const KsSpanState& s, const SpanExtras&, int32_t)
        : colour(static_cast<Pixel>(s.flatColor)) {}
    bool pixel(uint32_t, Pixel& out) const {
        out = colour;
        return true;
    }
    void step() {}
    void skip(uint32_t) {}
    static void stepRow(KsSpanState&) {}
};

// The interpolated 8.8 value with the dither byte added: its high byte.
struct ValueAccumulator {
    uint32_t acc, step;
    ValueAccumulator(const KsSpanState& s)
        : acc(static_cast<uint32_t>(s.value)), step(static_cast<uint32_t>(s.valuePixelStep)) {}
    uint32_t dithered(uint32_t d) const { return ((acc + d) & 0xFFFFu) >> 8; }
    void advance() { acc += step; }
    void advance(uint32_t k) { acc += k * step; }
};

// 8-bit Gouraud: the high byte is the palette index.
struct Gouraud8 {
    static constexpr bool kDither = true;
    static constexpr bool kFlat = false;
    static constexpr bool kShaded = true;
    static constexpr bool kWideTexels = false;
    ValueAccumulator v;
    Gouraud8(const KsSpanState& s, const SpanExtras&, int32_t) : v(s) {}
    bool pixel(uint32_t d, uint8_t& out) const {
        out = static_cast<uint8_t>(v.dithered(d));
        return true;
    }
    void step() { v.advance(); }
    void skip(uint32_t k) { v.advance(k); }
    static void stepRow(KsSpanState& s) { s.value = add32(s.value, s.valueRowStep); }
};

// A 5:6:5 colour lit channel by channel through one 32-byte shade row; green keeps its upper
// five bits, so its lowest bit comes out 0.
inline uint16_t litChannels(const uint8_t* row, uint32_t red, uint32_t green, uint32_t blue) {
    return static_cast<uint16_t>(row[red] << 11 | row[green] << 6 | row[blue]);
}
inline uint16_t litPixel(const uint8_t* row, uint32_t c) {
    return litChannels(row, (c >> 11) & 31, (c >> 6) & 31, c & 31);
}

// 16-bit Gouraud: the high byte is the shade row the material colour is lit through.
struct Gouraud16 {
    static constexpr bool kDither = true;
    static constexpr bool kFlat = false;
    static constexpr bool kShaded = true;
    static constexpr bool kWideTexels = false;
    ValueAccumulator v;
    const SpanExtras& x;
    Gouraud16(const KsSpanState& s, const SpanExtras& extras, int32_t) : v(s), x(extras) {}
    bool pixel(uint32_t d, uint16_t& out) const {
        out = litChannels(x.shadeTable + v.dithered(d) * 32, x.red, x.green, x.blue);
        return true;
    }
#if KS_HAVE_WIDE
    // The same for 16 pixels, from their shade rows (the dithered values' high bytes), in the
    // lanes of want.
    KS_WIDE __m512i wide(__m512i rows, __mmask16 want) const;
#endif
    void step() { v.advance(); }
    void skip(uint32_t k) { v.advance(k); }
    static void stepRow(KsSpanState& s) { s.value = add32(s.value, s.valueRowStep); }
};

// The texel under a packed coordinate: integer v and u, each modulo 128.
inline uint32_t texelIndex(uint32_t a) { return ((a >> 24) & 127) * 128 + ((a >> 8) & 127); }

// How a texel is lit: not at all, through the facet level's shade row, or through the row of
// the pixel's interpolated, dithered light level.
enum class TexelLight { None, Facet, Vertex };

// Bytes of one shade-table row at a pixel size.
template <class Pixel>
constexpr int32_t kShadeRowBytes = sizeof(Pixel) == 1 ? 256 : 32;

// A texel lit through one shade row: at depth 8 the row maps the palette index, at depth 16
// the three channels go through it (green's lowest bit comes out 0).
inline uint8_t lightTexel(const uint8_t* row, uint8_t t) { return row[t]; }
inline uint16_t lightTexel(const uint8_t* row, uint16_t t) { return litPixel(row, t); }

// The same through the row's lit-texel lookup (raster/driver.h) where there is one: its red
// and green OR its blue. Depth 8 has no lookup.
struct LitLookup {
    const uint16_t* row = nullptr;          // the lookup of shade row 0, or of the one row
    static LitLookup of(const uint8_t*, uint8_t) { return {}; }
    static LitLookup of(const uint8_t* shadeRow, uint16_t) { return {litLookupRow16(shadeRow)}; }
};
inline uint16_t lookUpLit(const uint16_t* row, uint16_t t) {
    return static_cast<uint16_t>(row[t >> 6] | row[kLitBlue + (t & 31)]);
}
inline uint8_t lightTexel(const uint8_t* row, const LitLookup&, uint8_t t) { return row[t]; }
inline uint16_t lightTexel(const uint8_t* row, const LitLookup& lookup, uint16_t t) {
    return lookup.row == nullptr ? litPixel(row, t) : lookUpLit(lookup.row, t);
}

// The shade row of a dithered 8.8 level: its high byte, always one of the table's 256 rows.
inline uint32_t levelRowIndex(uint32_t level, uint32_t d) { return ((level + d) & 0xFFFFu) >> 8; }

// A texel lit through the row of a dithered level, with the whole table's lookup (that of
// row 0) where there is one.
inline uint8_t lightTexelAtLevel(const uint8_t* table, const LitLookup&, uint32_t r, uint8_t t) {
    return table[r * 256 + t];
}
inline uint16_t lightTexelAtLevel(const uint8_t* table, const LitLookup& lookup, uint32_t r, uint16_t t) {
    if (lookup.row == nullptr) return litPixel(table + r * 32, t);
    return lookUpLit(lookup.row + r * kLitRowEntries, t);
}

// Texels under the packed coordinate, lit as Light says; texel 0 is transparent.
template <class Pixel, TexelLight Light>
struct Texel {
    static constexpr bool kDither = Light == TexelLight::Vertex;
    static constexpr bool kFlat = false;
    static constexpr bool kShaded = false;
    // Unlit and facet-lit texels are worked out 16 at a time by the wide span loops.
    static constexpr bool kWideTexels = Light != TexelLight::Vertex;
    static constexpr TexelLight kLight = Light;
    const Pixel* texels;
    const uint8_t* shade;       // the facet's row, or the whole table for vertex light
    LitLookup lookup;           // its lookup (16-bit lit texels)
    uint32_t acc, step_;
    uint32_t lvl = 0, lvlStep = 0;
    Texel(const KsSpanState& s, const SpanExtras& x, int32_t)
        : texels(reinterpret_cast<const Pixel*>(s.texels)),
          shade(Light == TexelLight::Vertex ? x.shadeTable : s.shadeRow),
          acc(static_cast<uint32_t>(s.value)), step_(static_cast<uint32_t>(s.valuePixelStep)) {
        if constexpr (Light != TexelLight::None) lookup = LitLookup::of(shade, Pixel{});
        if constexpr (Light == TexelLight::Vertex) {
            lvl = static_cast<uint32_t>(s.level);
            lvlStep = static_cast<uint32_t>(s.levelPixelStep);
        }
    }
    bool pixel(uint32_t d, Pixel& out) const {
        const Pixel t = texels[texelIndex(acc)];
        if (t == 0) return false;
        if constexpr (Light == TexelLight::Facet) {
            out = lightTexel(shade, lookup, t);
        } else if constexpr (Light == TexelLight::Vertex) {
            out = lightTexelAtLevel(shade, lookup, levelRowIndex(lvl, d), t);
        } else {
            out = t;
        }
        return true;
    }
    void step() {
        acc += step_;
        if constexpr (Light == TexelLight::Vertex) lvl += lvlStep;
    }
    void skip(uint32_t k) {
        acc += k * step_;
        if constexpr (Light == TexelLight::Vertex) lvl += k * lvlStep;
    }
    static void stepRow(KsSpanState& s) {
        s.value = add32(s.value, s.valueRowStep);
        if constexpr (Light == TexelLight::Vertex) s.level = add32(s.level, s.levelRowStep);
    }
};

// n >= 1 16-bit pixels of one colour, several pixels a store: stores of 8 or 4 pixels from the
// start and one more ending exactly at the span's end (overlapping the one before it), so a
// span costs few stores and no pixel-by-pixel tail. The same pixels as a pixel-by-pixel fill.
inline void fillWide16(uint16_t* dst, uint16_t colour, int32_t n) {
    const uint64_t four = colour * uint64_t{0x0001000100010001};
    if (n >= 8) {
        const uint64_t eight[2] = {four, four};
        uint16_t* const last = dst + n - 8;
        for (; dst < last; dst += 8) std::memcpy(dst, eight, sizeof eight);
        std::memcpy(last, eight, sizeof eight);
    } else if (n >= 4) {
        std::memcpy(dst, &four, sizeof four);
        std::memcpy(dst + n - 4, &four, sizeof four);
    } else if (n >= 2) {
        const auto two = static_cast<uint32_t>(four);
        std::memcpy(dst, &two, sizeof two);
        std::memcpy(dst + n - 2, &two, sizeof two);
    } else {
        *dst = colour;
    }
}

#if KS_HAVE_WIDE
// An accumulator at a span's pixels 0 .. 15, from a stepping by da (wrapping as it does).
KS_WIDE inline __m512i wideSteps(uint32_t a, uint32_t da) {
    const __m512i lanes = _mm512_set_epi32(15, 14, 13, 12, 11, 10, 9, 8, 7, 6, 5, 4, 3, 2, 1, 0);
    return _mm512_add_epi32(_mm512_set1_epi32(static_cast<int32_t>(a)),
                            _mm512_mullo_epi32(lanes, _mm512_set1_epi32(static_cast<int32_t>(da))));
}

// The dither bytes of a span's pixels 0 .. 15 from its first seed: as the seeds repeat every
// eight pixels (ditherSeedAfter), the same for every 16 pixels of the span. Lane i takes the
// seed shifted by 6 j for each j in 1 .. 5 whose bits are among i's.
KS_WIDE inline __m512i wideDitherBytes(uint32_t seed) {
    constexpr __mmask16 kLanesOf[6] = {0, 0xAAAA, 0xCCCC, 0x8888, 0xF0F0, 0xA0A0};
    __m512i d = _mm512_set1_epi32(static_cast<int32_t>(seed));
    for (uint32_t j = 1; j < 6; ++j) {
        d = _mm512_mask_xor_epi32(d, kLanesOf[j], d, _mm512_set1_epi32(static_cast<int32_t>(seed >> (6 * j))));
    }
    return _mm512_and_si512(d, _mm512_set1_epi32(0xFF));
}

// Entries of Bytes (1 or 2) bytes of a table at 16 indices, read in the lanes of want (0 in the
// others): the aligned 32-bit words holding them gathered, each entry shifted down. The words lie
// within any table whose size is a multiple of four.
template <int Bytes>
KS_WIDE inline __m512i gatherNarrow(const void* table, __m512i indices, __mmask16 want = 0xFFFF) {
    static_assert(Bytes == 1 || Bytes == 2, "entries of one or two bytes");
    const __m512i within = _mm512_set1_epi32(4 / Bytes - 1);    // the entry's place in its word
    const __m512i words = _mm512_mask_i32gather_epi32(_mm512_setzero_si512(), want,
                                                      lanes::andNot(within, indices), table, Bytes);
    return _mm512_and_si512(lanes::shr(words, lanes::shl(_mm512_and_si512(indices, within), Bytes == 1 ? 3 : 4)),
                            _mm512_set1_epi32(Bytes == 1 ? 0xFF : 0xFFFF));
}
KS_WIDE inline __m512i gatherBytes(const void* table, __m512i offsets, __mmask16 want = 0xFFFF) {
    return gatherNarrow<1>(table, offsets, want);
}
KS_WIDE inline __m512i gatherHalves(const void* table, __m512i indices, __mmask16 want = 0xFFFF) {
    return gatherNarrow<2>(table, indices, want);
}

// The texel index of 16 packed coordinates: ((a >> 24) & 127) * 128 + ((a >> 8) & 127).
KS_WIDE inline __m512i wideTexelIndex(__m512i coords) {
    return _mm512_or_si512(_mm512_and_si512(lanes::shr(coords, 17), _mm512_set1_epi32(0x3F80)),
                           _mm512_and_si512(lanes::shr(coords, 8), _mm512_set1_epi32(127)));
}

// The texels at 16 indices into a frame, read in the lanes of want, unlit or lit through a
// facet's shade row; drops from want the lanes whose texel is transparent, and with DropDark
// those whose lit colour is 0.
// A facet's shade row held in registers: at depth 8 its 256 bytes in four, at depth 16 its 32
// channel values, one to a 32-bit lane, in two.
struct WideShade {
    __m512i part[4];
};
template <class Pixel>
KS_WIDE inline WideShade wideShade(const uint8_t* shade) {
    WideShade out;
    if constexpr (sizeof(Pixel) == 1) {
        for (int32_t i = 0; i < 4; ++i) out.part[i] = _mm512_loadu_si512(shade + 64 * i);
    } else {
        for (int32_t i = 0; i < 2; ++i) {
            out.part[i] = _mm512_maskz_cvtepu8_epi32(lanes::kAll, _mm_loadu_si128(reinterpret_cast<const __m128i*>(shade + 16 * i)));
        }
        out.part[2] = out.part[3] = _mm512_setzero_si512();
    }
    return out;
}

template <class Pixel, TexelLight Light, bool DropDark = false>
KS_WIDE inline __m512i wideTexels(const Pixel* texels, const WideShade& shade, __m512i index, __mmask16& want) {
    static_assert(Light != TexelLight::Vertex, "vertex light is drawn pixel by pixel");
    __m512i t = sizeof(Pixel) == 1 ? gatherBytes(texels, index, want) : gatherHalves(texels, index, want);
    want = _mm512_mask_test_epi32_mask(want, t, t);
    if constexpr (Light == TexelLight::Facet) {
        // Through the shade row held in registers: at depth 8 its 256 bytes, each half looked up
        // by the index's low seven bits and the half chosen by its eighth; at depth 16 its 32
        // channel values, looked up by each channel's five bits (the lookup, where there is one,
        // holds the same).
        if constexpr (sizeof(Pixel) == 1) {
            const __m512i bytes = _mm512_zextsi128_si512(_mm512_maskz_cvtepi32_epi8(lanes::kAll, t));
            const __m512i low = _mm512_permutex2var_epi8(shade.part[0], bytes, shade.part[1]);
            const __m512i high = _mm512_permutex2var_epi8(shade.part[2], bytes, shade.part[3]);
            const __m512i lit = _mm512_mask_blend_epi8(_mm512_movepi8_mask(bytes), low, high);
            t = _mm512_maskz_cvtepu8_epi32(lanes::kAll, _mm512_maskz_extracti32x4_epi32(0xF, lit, 0));
        } else {
            const __m512i red = _mm512_permutex2var_epi32(shade.part[0], lanes::shr(t, 11), shade.part[1]);
            const __m512i green = _mm512_permutex2var_epi32(shade.part[0], lanes::shr(t, 6), shade.part[1]);
            const __m512i blue = _mm512_permutex2var_epi32(shade.part[0], t, shade.part[1]);
            t = _mm512_or_si512(_mm512_or_si512(lanes::shl(red, 11), lanes::shl(green, 6)), blue);
        }
    }
    if constexpr (DropDark && Light == TexelLight::Facet) want = _mm512_mask_test_epi32_mask(want, t, t);
    return t;
}

// The lanes of the pixels still in a span, left of them from the first lane.
inline __mmask16 liveLanes(int32_t left) {
    return left >= 16 ? __mmask16{0xFFFF} : static_cast<__mmask16>((1u << left) - 1);
}

// The depth test of up to 16 pixels at once: z holds their accumulators, live the lanes in the
// span. Sets zp to their depths and gives the lanes that pass.
template <bool Nearer>
KS_WIDE inline __mmask16 wideDepthPass(const uint16_t* zr, __m512i z, __mmask16 live, __m512i& zp) {
    zp = lanes::shr(lanes::max(z, _mm512_setzero_si512()), 16);
    const __m512i stored = lanes::widen16(_mm256_maskz_loadu_epi16(live, zr));
    return Nearer ? _mm512_mask_cmpgt_epu32_mask(live, zp, stored)
                  : _mm512_mask_cmpge_epu32_mask(live, zp, stored);
}

KS_WIDE inline __m512i Gouraud16::wide(__m512i rows, __mmask16 want) const {
    // Rows 0 .. 31 from the triangle's lit rows, any other through the shade table itself.
    __mmask16 far = want;
    __m512i out = _mm512_setzero_si512();
    if (x.litRows != nullptr) {
        out = _mm512_permutex2var_epi32(_mm512_loadu_si512(x.litRows), rows, _mm512_loadu_si512(x.litRows + 16));
        far = _mm512_mask_cmpge_epu32_mask(want, rows, _mm512_set1_epi32(32));
        if (far == 0) return out;
    }
    const __m512i base = lanes::shl(rows, 5);
    const __m512i red = gatherBytes(x.shadeTable, _mm512_add_epi32(base, _mm512_set1_epi32(static_cast<int32_t>(x.red))), far);
    const __m512i green = gatherBytes(x.shadeTable, _mm512_add_epi32(base, _mm512_set1_epi32(static_cast<int32_t>(x.green))), far);
    const __m512i blue = gatherBytes(x.shadeTable, _mm512_add_epi32(base, _mm512_set1_epi32(static_cast<int32_t>(x.blue))), far);
    const __m512i lit = _mm512_or_si512(_mm512_or_si512(lanes::shl(red, 11), lanes::shl(green, 6)), blue);
    return _mm512_mask_mov_epi32(out, far, lit);
}

#endif

// The row loop: edges and left-edge interpolants step before each row is drawn (the first row
// too: there is no sub-pixel prestep), then span(xl, n) for the row's span xl .. xl + n - 1 if it
// is not empty, then the row advances. Leaves the state past its rows, ready for a second
// trapezoid.
template <class Depth, class Colour, class Span>
inline void forEachRow(KsSpanState& s, Span&& span) {
    assert(s.rows >= 1);
    while (s.rows > 0) {
        s.leftX = add32(s.leftX, s.leftStep);
        s.rightX = add32(s.rightX, s.rightStep);
        Colour::stepRow(s);
        Depth::stepRow(s);
        const int32_t xl = s.leftX >> 16;
        const int32_t xr = s.rightX >> 16;
        if (xl < xr) span(xl, xr - xl);
        s.destRow += s.destStride;
        Depth::nextRow(s);
        s.rowSeed ^= s.rowSeed >> 6;
        --s.rows;
    }
}

#if KS_HAVE_WIDE
// Texel rows are drawn in two passes: first the texel indices (and depth tests) of many rows'
// pixels are worked out, then their texels are read and stored. A read waits long for its
// texels, and the rows' ends are branches the machine cannot foresee, so putting many
// independent reads together lets it overlap them. Rows never share a pixel or a z entry, so
// the order they are drawn in does not matter. Each waiting entry is 16 pixels: their texel
// indices, where they go, which of them to draw (and with depth, their depths). DropDark as for
// wideTexels.
template <class Pixel, TexelLight Light, bool Depth, bool DropDark>
struct PendingTexels {
    static constexpr int32_t kMost = 32;
    static constexpr int32_t kDepths = Depth ? kMost : 1;
    const Pixel* texels;
    WideShade shade;
    __m512i index[kMost], zp[kDepths];
    uint8_t* dst[kMost];
    uint16_t* zr[kDepths];
    __mmask16 draw[kMost];
    int32_t count = 0;

    KS_WIDE PendingTexels(const Pixel* t, const uint8_t* shadeRow) : texels(t) {
        if constexpr (Light == TexelLight::Facet) {
            shade = wideShade<Pixel>(shadeRow);
        } else {
            shade = WideShade{{_mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512(), _mm512_setzero_si512()}};
        }
    }
    [[gnu::always_inline]] KS_WIDE void add(__m512i at, uint8_t* to, __mmask16 which) {
        static_assert(!Depth, "pixels with depth are added with their depths");
        index[count] = at;
        dst[count] = to;
        draw[count] = which;
        if (++count == kMost) flush();
    }
    [[gnu::always_inline]] KS_WIDE void add(__m512i at, uint8_t* to, __mmask16 which, __m512i depths, uint16_t* zTo) {
        static_assert(Depth, "pixels without depth are added without");
        index[count] = at;
        dst[count] = to;
        draw[count] = which;
        zp[count] = depths;
        zr[count] = zTo;
        if (++count == kMost) flush();
    }
    // The texels of the waiting pixels, stored (with their depths) under the mask of those to
    // draw that are not transparent (nor, with DropDark, lit to 0).
    [[gnu::always_inline]] KS_WIDE void flush() {
        for (int32_t i = 0; i < count; ++i) {
            __mmask16 shown = draw[i];
            const __m512i out = wideTexels<Pixel, Light, DropDark>(texels, shade, index[i], shown);
            if constexpr (Depth) _mm512_mask_cvtepi32_storeu_epi16(zr[i], shown, zp[i]);
            if constexpr (sizeof(Pixel) == 1) {
                _mm512_mask_cvtepi32_storeu_epi8(dst[i], shown, out);
            } else {
                _mm512_mask_cvtepi32_storeu_epi16(dst[i], shown, out);
            }
        }
        count = 0;
    }
};

// The row loop below for unlit and facet-lit affine texels without a door on the wide vector
// unit: each span's pixels 16 at a time, depth tested at once (with depth), their texel indices
// from the interpolated coordinate, and their texels read and stored in a second pass.
template <class Pixel, class Depth, class Colour>
[[gnu::noinline]] KS_WIDE void runTexelRowsWide(KsSpanState& s, const SpanExtras& x) {
    const Colour first(s, x, 0);
    PendingTexels<Pixel, Colour::kLight, Depth::kUsed, false> pending(first.texels, first.shade);
    const auto du = static_cast<uint32_t>(s.valuePixelStep);
    const __m512i coords16 = _mm512_set1_epi32(static_cast<int32_t>(du << 4));
    const auto dz = static_cast<uint32_t>(s.zPixelStep);
    const __m512i z16 = _mm512_set1_epi32(static_cast<int32_t>(dz << 4));
    // forEachRow's steps, written out: through its callback this loop ran about a tenth slower.
    while (s.rows > 0) {
        s.leftX = add32(s.leftX, s.leftStep);
        s.rightX = add32(s.rightX, s.rightStep);
        Colour::stepRow(s);
        Depth::stepRow(s);
        const int32_t xl = s.leftX >> 16;
        const int32_t n = (s.rightX >> 16) - xl;
        auto* const dst = reinterpret_cast<Pixel*>(s.destRow) + xl;
        uint16_t* const zr = Depth::kUsed ? s.zRow + xl : nullptr;
        __m512i coords = wideSteps(static_cast<uint32_t>(s.value), du);
        __m512i z = Depth::kUsed ? wideSteps(static_cast<uint32_t>(s.z), dz) : _mm512_setzero_si512();
        for (int32_t k = 0; k < n; k += 16) {
            __m512i zp = _mm512_setzero_si512();
            __mmask16 pass = liveLanes(n - k);
            if constexpr (Depth::kUsed) {
                pass = wideDepthPass<Depth::kNearer>(zr + k, z, pass, zp);
                z = _mm512_add_epi32(z, z16);
            }
            if (pass != 0) {
                if constexpr (Depth::kUsed) {
                    pending.add(wideTexelIndex(coords), reinterpret_cast<uint8_t*>(dst + k), pass, zp, zr + k);
                } else {
                    pending.add(wideTexelIndex(coords), reinterpret_cast<uint8_t*>(dst + k), pass);
                }
            }
            coords = _mm512_add_epi32(coords, coords16);
        }
        s.destRow += s.destStride;
        Depth::nextRow(s);
        s.rowSeed ^= s.rowSeed >> 6;
        --s.rows;
    }
    pending.flush();
}

// A span of n >= 1 pixels without a door, 16 pixels a step. With depth, their depth tests come
// first, all at once (a pixel tests and writes only its own entry, so testing them all before
// drawing any changes nothing). A flat or shaded colour is then worked out for all 16 and
// stored under the mask of those that passed, depths and pixels alike; a vertex-lit texel colour
// is drawn only at those pixels, the colour and dither moved on to each in one go. (Unlit and
// facet-lit texels have a row loop of their own, runTexelRowsWide.)
template <class Pixel, class Depth, class Colour>
[[gnu::noinline]] KS_WIDE void drawSpanWide(const KsSpanState& s, const SpanExtras& x, int32_t xl,
                                            int32_t n) {
    Pixel* const dst = reinterpret_cast<Pixel*>(s.destRow) + xl;
    uint16_t* const zr = Depth::kUsed ? s.zRow + xl : nullptr;
    const auto dz = static_cast<uint32_t>(s.zPixelStep);
    __m512i z = Depth::kUsed ? wideSteps(static_cast<uint32_t>(s.z), dz) : _mm512_setzero_si512();
    const __m512i z16 = _mm512_set1_epi32(static_cast<int32_t>(dz << 4));
    Dither<Colour::kDither> dither(s, x, xl);
    Colour colour(s, x, xl);
    uint32_t at = 0;            // the pixel colour and dither stand at
    // A shaded colour's dithered value, 16 pixels at a time.
    const auto dv = static_cast<uint32_t>(s.valuePixelStep);
    __m512i value = Colour::kShaded ? wideSteps(static_cast<uint32_t>(s.value), dv) : _mm512_setzero_si512();
    const __m512i value16 = _mm512_set1_epi32(static_cast<int32_t>(dv << 4));
    const __m512i dith = Colour::kShaded ? wideDitherBytes(dither.seed) : _mm512_setzero_si512();
    for (int32_t k = 0; k < n; k += 16) {
        __m512i zp = _mm512_setzero_si512();
        __mmask16 pass = liveLanes(n - k);
        if constexpr (Depth::kUsed) {
            pass = wideDepthPass<Depth::kNearer>(zr + k, z, pass, zp);
            z = _mm512_add_epi32(z, z16);
            if constexpr (Colour::kFlat || Colour::kShaded) _mm512_mask_cvtepi32_storeu_epi16(zr + k, pass, zp);
        }
        if constexpr (Colour::kShaded) {
            const __m512i high = lanes::shr(
                _mm512_and_si512(_mm512_add_epi32(value, dith), _mm512_set1_epi32(0xFFFF)), 8);
            value = _mm512_add_epi32(value, value16);
            if constexpr (sizeof(Pixel) == 1) {
                _mm512_mask_cvtepi32_storeu_epi8(dst + k, pass, high);
            } else {
                _mm512_mask_cvtepi32_storeu_epi16(dst + k, pass, colour.wide(high, pass));
            }
        } else if constexpr (Colour::kFlat) {
            if constexpr (sizeof(Pixel) == 1) {
                _mm_mask_storeu_epi8(dst + k, pass, _mm_set1_epi8(static_cast<char>(s.flatColor)));
            } else {
                _mm256_mask_storeu_epi16(dst + k, pass, _mm256_set1_epi16(static_cast<int16_t>(s.flatColor)));
            }
        } else {
            alignas(64) uint32_t depths[16];
            _mm512_store_si512(depths, zp);
            for (uint32_t bits = pass; bits != 0; bits &= bits - 1) {
                const auto b = static_cast<uint32_t>(__builtin_ctz(bits));
                const uint32_t i = static_cast<uint32_t>(k) + b;
                colour.skip(i - at);
                dither.skip(i - at);
                at = i;
                Pixel out;
                if (colour.pixel(dither.byte(), out)) {
                    zr[i] = static_cast<uint16_t>(depths[b]);
                    dst[i] = out;
                }
            }
        }
    }
}
#endif

template <class Pixel, class Depth, class DoorRule, class Colour>
inline void drawSpan(const KsSpanState& s, const SpanExtras& x, int32_t xl, int32_t n) {
    Pixel* dst = reinterpret_cast<Pixel*>(s.destRow) + xl;
    if constexpr (Colour::kFlat && !Depth::kUsed && !DoorRule::kDither) {
        const auto colour = static_cast<Pixel>(s.flatColor);   // a flat span, written wide
        if constexpr (sizeof(Pixel) == 1) {
            std::memset(dst, colour, static_cast<size_t>(n));
        } else {
            fillWide16(dst, colour, n);
        }
        return;
    }
#if KS_HAVE_WIDE
    if constexpr ((Depth::kUsed || Colour::kShaded) && !Colour::kWideTexels && !DoorRule::kDither) {
        if (wideSpans()) {
            drawSpanWide<Pixel, Depth, Colour>(s, x, xl, n);
            return;
        }
    }
#endif
    Dither<DoorRule::kDither || Colour::kDither> dither(s, x, xl);
    Depth depth(s, xl);
    Colour colour(s, x, xl);
    do {
        const uint32_t d = dither.byte();
        Pixel out;
        if (DoorRule::pass(d, x) && depth.pass() && colour.pixel(d, out)) {
            depth.write();
            *dst = out;
        }
        ++dst;
        depth.step();
        colour.step();
        dither.step();
    } while (--n > 0);
}

// The row loop of the span policies (forEachRow), each span drawn by drawSpan or, where the
// wide vector unit serves, unlit and facet-lit texel rows by runTexelRowsWide.
template <class Pixel, class Depth, class DoorRule, class Colour>
void runRows(KsSpanState& s, const SpanExtras& x) {
#if KS_HAVE_WIDE
    if constexpr (Colour::kWideTexels && !DoorRule::kDither) {
        if (wideSpans()) {
            runTexelRowsWide<Pixel, Depth, Colour>(s, x);
            return;
        }
    }
#endif
    forEachRow<Depth, Colour>(s, [&](int32_t xl, int32_t n) { drawSpan<Pixel, Depth, DoorRule, Colour>(s, x, xl, n); });
}

}  // namespace ks

#endif
