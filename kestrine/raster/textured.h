// raster/textured.h: the textured triangle workers, affine (raster/textured.cpp) and
// perspective-correct (raster/textured_persp.cpp), the two 16-bit lit texture span loops, and the
// texture filler table the textured polygon entries choose their worker from.
//
// A worker (polygon, n) fills the triangle (v[0], v[n], v[n + 1]) with the texels of the
// material texture's current frame, read when the triangle starts. Texel 0 is transparent.
#ifndef KESTRINE_RASTER_TEXTURED_H
#define KESTRINE_RASTER_TEXTURED_H

#include <cstdint>

#include "kestrine.h"
#include "raster/walk.h"

using KsTriangleWorker = void (*)(KsPolygon* p, int32_t n);

// [row][column]: rows 0-7 serve the 8-bit textured slots, 8-15 the 16-bit ones (facet, facet z,
// vertex, vertex z, vertex translucent, vertex translucent z, facet translucent, facet
// translucent z); the column is the material's texture-mode bits AND the raster state's filler
// column mask (0 unlit, 1 lit, 2 perspective-correct unlit, 3 perspective-correct lit), so a
// parallel camera (mask 1) never reaches columns 2 and 3.
extern const KsTriangleWorker KsTexFillerTable[16][4];

// Affine: the packed texel coordinate interpolated linearly along the walk.
void KsFillTriangleTex8(KsPolygon* p, int32_t n);
void KsFillTriangleTexZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLit8(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLit8(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTex16(KsPolygon* p, int32_t n);
void KsFillTriangleTexZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLit16(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLit16(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexTranslucentZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexFacetLitTranslucentZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexVertexLitTranslucentZ16(KsPolygon* p, int32_t n);

// Span loops of the two 16-bit opaque lit workers without z (every row of a trapezoid).
void KsFillSpansTexFacetLit16(KsSpanState* s);    // texel lit through shadeRow
void KsFillSpansTexVertexLit16(KsSpanState* s);   // texel lit through the dithered level's row

// Perspective-correct: weights by inverse camera depth, texel coordinates divided out at both
// span ends, an error-term stepper in between. Z members use the nearer rule.
void KsFillTriangleTexForeshorten8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLit8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLit8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshorten16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLit16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLit16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenVertexLitTranslucentZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenTranslucentZ16(KsPolygon* p, int32_t n);
void KsFillTriangleTexForeshortenFacetLitTranslucentZ16(KsPolygon* p, int32_t n);

namespace ks {

constexpr int32_t kTextureSide = 128;   // a frame is 128 x 128 texels, row after row

// The first texel of the material texture's current frame, or null when the texture cannot be
// read safely at the raster's depth: no texture, no image or pixels, texels of another size,
// rows other than 128 texels, or a current-frame address that is not a whole frame of the image.
const uint8_t* frameTexels(const KsTexture* texture);

// The shade row of a polygon's facet light level: the level is facetColor - colour (at depth 8
// its low 24 bits, sign-extended), held within the levels lighting gives.
const uint8_t* facetShadeRow(const KsPolygon& p);

// Perspective weights of three vertices from their camera depths (16.16): each proportional to
// the inverse of its own depth, the largest with bit 30 as its highest bit, none below 65536.
void perspectiveWeights(const int32_t cz[3], int64_t w[3]);

// One axis of the perspective span stepper. The pointer moves one texel (u) or one texel row
// (v) whenever the error term says that the true coordinate passed the boundary half-way to
// the next texel centre: E < 0 exactly then. B is E's growth from one pixel to the next, and
// grows by S with each move; a move adds A (shared by both axes, see SpanStepper).
struct StepAxis {
    int64_t e, b;
    int64_t step;               // one move of the packed position: +-1 (u) or +-2^32 (v)
    // Set up for a span of len pixels from lo (weight wl) to hi (weight wr), 8.8 texels, with
    // c the start texel's centre; unit is a move towards larger coordinates.
    void start(int32_t lo, int32_t hi, int64_t c, int64_t wl, int64_t wr, int64_t S, int32_t len,
               int64_t unit) {
        if (hi > lo) {
            step = unit;
            b = (S >> 1) - (hi - c) * wr - (c - lo) * wl;
            e = b + (c - lo + 128) * wl * len;
        } else {
            step = -unit;
            b = (S >> 1) + (hi - c) * wr + (c - lo) * wl;
            e = b + (lo - c + 128) * wl * len;
        }
    }
    // The change of the packed position before the next pixel, with a, s the stepper's A and
    // S. The first move is taken without a jump (a pixel moves once about as often as not); A
    // stays positive between two pixels of a span (both end weights are at least 1), so the
    // loop for further moves ends.
    int64_t advance(int64_t a, int64_t s) {
        const int64_t once = e >> 63;           // all ones when E < 0
        e += a & once;
        b += s & once;
        int64_t moved = step & once;
        while (e < 0) {
            moved += step;
            e += a;
            b += s;
        }
        e += b;
        return moved;
    }
    // The same for an axis whose direction is known, Up towards larger coordinates: the moves
    // counted in texels (or rows), +1 or -1 each.
    template <bool Up>
    int64_t movesTowards(int64_t a, int64_t s) {
        const int64_t once = e >> 63;
        e += a & once;
        b += s & once;
        int64_t moved = Up ? -once : once;
        while (e < 0) {
            moved += Up ? 1 : -1;
            e += a;
            b += s;
        }
        e += b;
        return moved;
    }
    // Where the axis stands dm + 1 pixels on (dm >= 0), worked out in one go: from here the
    // error after j more moves and m more pixels is e + j a + m b + j m s, the moves taken
    // before the last of those pixels are the fewest that bring e + dm b + j (a + dm s) to 0 or
    // above (none when that is already so: the fewest needed at a pixel only grow or only
    // shrink along a span, and the stepper never moves back), and the last pixel adds b as it
    // stands after them. a is the stepper's A here. False, leaving nothing changed, where a
    // value would not fit 64 bits; the caller steps pixel by pixel then.
    // True when the axis makes no move in a span of len pixels: without moves its error term
    // before the m-th step is e + m b, linear in m, so it stays at least 0 before all len - 1
    // steps exactly when it is so before the first and the last.
    bool still(int32_t len) const {
        using Wide = __int128;
        return len < 2 || (e >= 0 && Wide{e} + Wide{len - 2} * b >= 0);
    }
    struct Landing {
        int64_t e, b, moves;
    };
    bool land(int64_t a, int64_t s, int64_t dm, Landing& out) const {
        using Wide = __int128;
        const Wide f = Wide{e} + Wide{dm} * b;
        const Wide g = Wide{a} + Wide{dm} * s;      // A at the last of the pixels: above 0
        int64_t j = 0;
        if (f < 0) {
            if (f <= Wide{INT64_MIN} || g > Wide{INT64_MAX}) return false;
            j = (-static_cast<int64_t>(f) - 1) / static_cast<int64_t>(g) + 1;
        }
        const Wide b2 = Wide{b} + Wide{j} * s;
        const Wide e2 = f + Wide{j} * g + b2;
        if (b2 < Wide{INT64_MIN} || b2 > Wide{INT64_MAX} || e2 < Wide{INT64_MIN} || e2 > Wide{INT64_MAX}) {
            return false;
        }
        out = {static_cast<int64_t>(e2), static_cast<int64_t>(b2), j};
        return true;
    }
};

// Both axes of one span and the texel they point at. A starts at D = S + 256 x wl x len and
// grows by S a pixel on both axes alike, so one copy serves both. The column and row are kept
// unwrapped, so that the error terms measure from the true start texel, packed in one word:
// the row in the high half, the column offset by 2^31 in the low half (a column move never
// carries into the row while the column stays a 32-bit value). The texel read wraps each into
// the frame, as the affine fillers' addressing does, so no coordinate leaves it.
struct SpanStepper {
    static constexpr uint64_t kColumnBias = uint64_t{1} << 31;
    StepAxis u, v;
    int64_t a, s;
    uint64_t at;                // the packed row and column
    void start(int32_t len, int32_t ul, int32_t vl, int32_t ur, int32_t vr, int64_t Wl,
               int64_t Wr) {
        const int32_t col = (ul + 128) >> 8;    // nearest texel; half-way takes the upper one
        const int32_t row = (vl + 128) >> 8;
        at = uint64_t{static_cast<uint32_t>(row)} << 32 |
             (uint64_t{static_cast<uint32_t>(col)} + kColumnBias) % (uint64_t{1} << 32);
        // The weights are stepped at 2^-18 of their size unless an end weight is below 2^18:
        // then at the finest scale that keeps both ends at least 1, so the error terms keep
        // moving (the edges never give a weight below 65536).
        const int64_t least = Wl < Wr ? Wl : Wr;
        int shift = 18;
        while (shift > 0 && (least >> shift) < 1) --shift;
        const int64_t wl = Wl >> shift, wr = Wr >> shift;
        s = ((Wr - Wl) >> shift) * 256;
        a = s + 256 * wl * len;
        u.start(ul, ur, int64_t{col} * 256, wl, wr, s, len, 1);
        v.start(vl, vr, int64_t{row} * 256, wl, wr, s, len, int64_t{1} << 32);
    }
    void advance() {
        at += static_cast<uint64_t>(u.advance(a, s));
        at += static_cast<uint64_t>(v.advance(a, s));
        a += s;
    }
    // advance() with the directions the span's ends gave both axes (upU(), upV()) known where
    // it is compiled: no direction to hold, the same moves.
    bool upU() const { return u.step > 0; }
    bool upV() const { return v.step > 0; }
    // MoveU or MoveV false leaves that axis as it is: for a span where it is still (never
    // moves), its error terms are then not kept.
    template <bool UpU, bool UpV, bool MoveU = true, bool MoveV = true>
    void advanceTowards() {
        if constexpr (MoveU) at += static_cast<uint64_t>(u.movesTowards<UpU>(a, s));
        if constexpr (MoveV) at += static_cast<uint64_t>(v.movesTowards<UpV>(a, s)) << 32;
        a += s;
    }
    // count >= 1 pixels on: the same state as count calls of advanceTowards<UpU, UpV>(), the
    // pixels after the first taken in one go (StepAxis::land) where all values fit.
    template <bool UpU, bool UpV, bool MoveU = true, bool MoveV = true>
    void skipTowards(int32_t count) {
        advanceTowards<UpU, UpV, MoveU, MoveV>();
        if (count == 1) return;
        const int64_t dm = count - 2;
        StepAxis::Landing lu{u.e, u.b, 0}, lv{v.e, v.b, 0};
        using Wide = __int128;
        const Wide a2 = Wide{a} + Wide{dm + 1} * s;
        if (a2 > Wide{INT64_MAX} || a2 < Wide{INT64_MIN} || (MoveU && !u.land(a, s, dm, lu)) ||
            (MoveV && !v.land(a, s, dm, lv))) {
            for (int32_t k = 1; k < count; ++k) advanceTowards<UpU, UpV, MoveU, MoveV>();
            return;
        }
        u.e = lu.e;
        u.b = lu.b;
        v.e = lv.e;
        v.b = lv.b;
        a = static_cast<int64_t>(a2);
        at += static_cast<uint64_t>(UpU ? lu.moves : -lu.moves);
        at += static_cast<uint64_t>(UpV ? lv.moves : -lv.moves) << 32;
    }
    int32_t column() const { return static_cast<int32_t>(static_cast<uint32_t>(at) - static_cast<uint32_t>(kColumnBias)); }
    int32_t row() const { return static_cast<int32_t>(static_cast<uint32_t>(at >> 32)); }
    uint32_t texel() const { return static_cast<uint32_t>((at >> 25 & 0x3F80) | (at & 127)); }
};

// The stepper's texels in closed form, pixel by pixel, for the span loops. After m + 1
// advances an axis has made the fewest moves j >= 0 that bring its error term to 0 or above
// at every advance so far; with E, B the axis's values and A, S the shared ones as start()
// leaves them, that is j = max(0, need(0), need(m)) where need(m) = ceil(N(m) / D(m)),
// N(m) = -(E + m B) and D(m) = A + m S > 0 (need is monotonic along a span, as N / D is: the
// sign of its slope is that of E S - A B). Where every N and D of the span is below 2^52 and
// every need below 2^30, the quotient is worked out in double precision and put right with an
// exact remainder, several pixels at a time: the same texels as stepping, without stepping.
struct SpanOffsets {
    double d0, ds;              // D(0) and S
    double nu0, nus, nv0, nvs;  // N(0) and -B of each axis
    double fu, fv;              // max(0, need(0)) of each axis
    int32_t column, row;        // the start texel
    int32_t signU, signV;       // 0 for an axis moving up, -1 for one moving down
    uint16_t first;             // pixel 0's offset
    // Set up for the span of len pixels the stepper was just started for; false where the
    // values are out of that range or the machine has no vector unit for it (the caller steps).
    bool start(const SpanStepper& st, int32_t len);
    // The offsets (row x 128 + column, each wrapped into the frame) of pixels from ..
    // from + count - 1, into out, which has room for count + 7.
    void fill(int32_t from, int32_t count, uint16_t* out) const;
};

// Off: start() always refuses, so that the span loops step (for tests comparing the two).
void useSpanOffsets(bool use);
// Whether start() can accept any span here (the vector unit is there and not turned off).
bool spanOffsetsServe();

// The stepper of one span: the texel (column, row; not wrapped) of each of len pixels, for the
// span ends ul, vl (weight Wl) and ur, vr (weight Wr) as the edges give them, stepped as the
// fillers step it (advanceTowards) or, with directed false, by advance(). For tests.
void perspectiveSpanTexels(int32_t len, int32_t ul, int32_t vl, int32_t ur, int32_t vr,
                           int64_t Wl, int64_t Wr, int32_t* columns, int32_t* rows,
                           bool directed = true);

// With plain set, the span loops that have a faster form draw pixel by pixel in the plain form
// instead: the same pixels, for tests comparing the two. Off unless a test sets it.
void usePlainSpanLoops(bool plain);
bool plainSpanLoops();

// Calls f.template operator()<UpU, UpV>() with the stepper's two directions as constants.
template <class F>
decltype(auto) withDirections(const SpanStepper& st, F&& f) {
    if (st.upU()) {
        return st.upV() ? f.template operator()<true, true>() : f.template operator()<true, false>();
    }
    return st.upV() ? f.template operator()<false, true>() : f.template operator()<false, false>();
}

}  // namespace ks

#endif
