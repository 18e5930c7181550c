// raster/textured_persp.cpp: the perspective-correct textured workers. The triangle is walked as
// every other filler walks it (raster/walk.h: the same edges, rows, covered pixels, depth,
// light and dither); what differs is the texel coordinate. Each vertex gets a weight inverse
// to its camera depth, both edges carry the weight W and the products U = u W and V = v W,
// four divisions a row give the coordinates at the span's two ends, and an error-term stepper
// walks the texel between them, so that each pixel shows the texel nearest its
// perspective-correct coordinate without a division per pixel. Where the machine has a wide
// vector unit the span loops read each pixel's texel from the stepper's closed form instead
// (raster/span_offsets.cpp), the same texels worked out several pixels at a time.
//
// Made safe where the plain arithmetic is not: weights and edge products are 64-bit (camera
// depths of any size), the stepper never advances past the span's last pixel and keeps both
// end weights at least 1 (so it always stops), and the texel read wraps column and row into
// the frame (coordinates of any size).
#include <bit>
#include <optional>

// Pairing the error term and growth of a stepper axis into one vector register (which the
// compiler may otherwise do at -O2) keeps the span loops' stepper in memory and makes them
// markedly slower.
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC optimize("no-tree-slp-vectorize")
#endif

#include "raster/span_offsets_wide.h"
#include "raster/textured.h"
#include "raster/walk.h"

namespace {
bool gPlainSpans = false;
}  // namespace

namespace ks {

void usePlainSpanLoops(bool plain) { gPlainSpans = plain; }
bool plainSpanLoops() { return gPlainSpans; }

void perspectiveWeights(const int32_t cz[3], int64_t w[3]) {
    int64_t d[3];
    for (int32_t i = 0; i < 3; ++i) d[i] = cz[i] > 0 ? cz[i] >> 8 : 0;   // 8.8 depths
    w[0] = d[1] * d[2];
    w[1] = d[2] * d[0];
    w[2] = d[0] * d[1];
    const auto all = static_cast<uint64_t>(w[0] | w[1] | w[2]);
    const int32_t top = all <= 1 ? 0 : static_cast<int32_t>(std::bit_width(all)) - 1;
    for (int32_t i = 0; i < 3; ++i) {
        w[i] = top < 30 ? w[i] << (30 - top) : w[i] >> (top - 30);
        if (w[i] < 65536) w[i] = 65536;
    }
}

void perspectiveSpanTexels(int32_t len, int32_t ul, int32_t vl, int32_t ur, int32_t vr,
                           int64_t Wl, int64_t Wr, int32_t* columns, int32_t* rows, bool directed) {
    SpanStepper st;
    st.start(len, ul, vl, ur, vr, Wl, Wr);
    withDirections(st, [&]<bool UpU, bool UpV>() {
        for (int32_t k = 0; k < len; ++k) {
            columns[k] = st.column();
            rows[k] = st.row();
            if (k + 1 == len) break;
            if (directed) {
                st.advanceTowards<UpU, UpV>();
            } else {
                st.advance();
            }
        }
    });
}

}  // namespace ks

namespace {

using ks::SpanExtras;
using ks::TexelLight;
using ks::ValueKind;

// A corner: the walk's values (value is the 8.8 light level), its weight and coordinates.
struct Corner : ks::WalkVertex {
    int64_t w;
    int32_t u, v;       // 8.8 texels: u unsigned, v signed
};

// One edge's weight and weighted coordinates, stepped a row at a time from its upper vertex.
struct Edge {
    int64_t w, u, v, dw, du, dv;
    void start(const Corner& p, const Corner& q, int32_t rows) {
        const int64_t pu = p.u * (p.w >> 16), pv = p.v * (p.w >> 16);
        const int64_t qu = q.u * (q.w >> 16), qv = q.v * (q.w >> 16);
        w = p.w;
        u = pu;
        v = pv;
        dw = (q.w - p.w) / rows;
        du = (qu - pu) / rows;
        dv = (qv - pv) / rows;
    }
    void step() {
        w += dw;
        u += du;
        v += dv;
    }
    // A weighted coordinate divided out: 8.8 texels, truncated. The weight stays between its
    // end values, so it is at least 65536 and the divisor at least 1.
    int32_t coordinate(int64_t weighted) const { return divide(weighted, w); }
    static int32_t divide(int64_t weighted, int64_t w) {
        const int64_t divisor = w >> 16 > 0 ? w >> 16 : 1;
        if (weighted == static_cast<int32_t>(weighted) && divisor <= INT32_MAX) {
            return static_cast<int32_t>(weighted) / static_cast<int32_t>(divisor);   // the usual case
        }
        const int64_t q = weighted / divisor;
        return static_cast<int32_t>(q < -(int64_t{1} << 30) ? -(int64_t{1} << 30)
                                    : q > (int64_t{1} << 30) ? int64_t{1} << 30 : q);
    }
};

struct Edges {
    Edge l, r;
    void left(const Corner& p, const Corner& q, int32_t rows) { l.start(p, q, rows); }
    void right(const Corner& p, const Corner& q, int32_t rows) { r.start(p, q, rows); }
};

// Per-triangle constants besides the span state.
struct Triangle {
    SpanExtras x;
    const uint8_t* texels;
    const uint8_t* shade;       // the facet's row, or the whole table for vertex light
    ks::LitLookup lookup;       // its lookup (16-bit lit texels)
    bool plain;                 // spans drawn in the plain form (usePlainSpanLoops)
};

// Hidden runs at least this long skip the stepper in one go.
constexpr int32_t kSkipRun = 6;

// The stepper count pixels on, out of line and by value, so that the span loops keep theirs in
// registers.
template <bool UpU, bool UpV, bool MoveU, bool MoveV>
[[gnu::noinline]] ks::SpanStepper skipped(ks::SpanStepper st, int32_t count) {
    st.skipTowards<UpU, UpV, MoveU, MoveV>(count);
    return st;
}

// A pixel that passed its depth test and door: texel t (dither byte d, level lvl) lit as the
// light kind says, drawn with its depth unless it or its lit colour is 0.
template <class Pixel, TexelLight Light, bool Lookup, class Depth>
inline void drawTexel(Pixel t, uint32_t d, uint32_t lvl, const uint8_t* shade,
                      const uint16_t* lookup, Depth& depth, Pixel* dst) {
    if (t == 0) return;
    if constexpr (Light == TexelLight::Vertex) {
        const uint32_t r = ks::levelRowIndex(lvl, d);
        if constexpr (Lookup) {
            t = ks::lookUpLit(lookup + r * ks::kLitRowEntries, t);
        } else {
            t = ks::lightTexel(shade + r * ks::kShadeRowBytes<Pixel>, t);
        }
    } else if constexpr (Light == TexelLight::Facet) {
        if constexpr (Lookup) {
            t = ks::lookUpLit(lookup, t);
        } else {
            t = ks::lightTexel(shade, t);
        }
        if (t == 0) return;
    }
    depth.write();
    *dst = t;
}

// The pixels of one span of n >= 1 from dst. Plain draws them pixel by pixel in the order the
// rules give (kept for tests to compare the faster form with): per pixel the texel under the
// stepper (facet light looks the lit colour up as the texel is read; a lit colour or texel of
// 0 is not drawn), the door, the depth; a pixel that passes writes depth, then colour. The
// dither, depth, level and stepper advance after every pixel but the last, drawn or not.
// Everything the pixels read stays in locals for the span; Lookup says whether 16-bit texels
// are lit through the lit-texel lookup (row 0's, or the facet row's) or channel by channel,
// UpU and UpV are the stepper's directions, MoveU and MoveV whether each axis moves at all.
//
// The faster form gives the same pixels, the pixel's depth and door tested before its texel is
// read and lit: the texel read has no effect, so only pixels that can be drawn pay for it. A
// pixel behind the z-buffer starts a run of hidden pixels, found by their depths alone; a run
// that ends the span ends it, and past any other the stepper skips (long runs in one go). In
// a scene drawn in no order most pixels are hidden, most of them in long runs.
template <class Pixel, TexelLight Light, class Depth, class DoorRule, bool Lookup, bool UpU, bool UpV,
          bool MoveU, bool MoveV, bool Plain>
inline void spanPixels(ks::SpanStepper st, Pixel* dst, const Pixel* const texels,
                       const uint8_t* const shade, const uint16_t* const lookup,
                       ks::Dither<DoorRule::kDither || Light == TexelLight::Vertex> dither,
                       Depth depth, uint32_t lvl, const uint32_t lvlStep, const uint32_t opacity,
                       int32_t n) {
    if constexpr (Plain) {
        const ks::SpanExtras door{nullptr, opacity, nullptr, 0, 0, 0};
        auto facetLit = [=](Pixel t) -> Pixel {
            if constexpr (Lookup) {
                return ks::lookUpLit(lookup, t);
            } else {
                return ks::lightTexel(shade, t);
            }
        };
        auto levelLit = [=](uint32_t r, Pixel t) -> Pixel {
            if constexpr (Lookup) {
                return ks::lookUpLit(lookup + r * ks::kLitRowEntries, t);
            } else {
                return ks::lightTexel(shade + r * ks::kShadeRowBytes<Pixel>, t);
            }
        };
        for (;;) {
            const uint32_t d = dither.byte();
            Pixel t = texels[st.texel()];
            if constexpr (Light == TexelLight::Facet) {
                if (t != 0) t = facetLit(t);
            }
            if (t != 0 && DoorRule::pass(d, door) && depth.pass()) {
                depth.write();
                if constexpr (Light == TexelLight::Vertex) {
                    *dst = levelLit(ks::levelRowIndex(lvl, d), t);
                } else {
                    *dst = t;
                }
            }
            if (--n == 0) break;
            ++dst;
            depth.step();
            dither.step();
            lvl += lvlStep;
            st.advanceTowards<UpU, UpV>();
        }
    } else {
        const ks::SpanExtras door{nullptr, opacity, nullptr, 0, 0, 0};
        for (;;) {
            if (!depth.pass()) {
                int32_t run = 1;
                Depth probe = depth;
                probe.step();
                while (run < n && !probe.pass()) {
                    probe.step();
                    ++run;
                }
                if (run == n) return;
                n -= run;
                dst += run;
                depth = probe;
                for (int32_t k = 0; k < run; ++k) dither.step();
                lvl += static_cast<uint32_t>(run) * lvlStep;
                if (run >= kSkipRun) {
                    st = skipped<UpU, UpV, MoveU, MoveV>(st, run);
                } else {
                    for (int32_t k = 0; k < run; ++k) st.advanceTowards<UpU, UpV, MoveU, MoveV>();
                }
                continue;
            }
            const uint32_t d = dither.byte();
            if (DoorRule::pass(d, door)) {
                drawTexel<Pixel, Light, Lookup>(texels[st.texel()], d, lvl, shade, lookup, depth, dst);
            }
            if (--n == 0) break;
            ++dst;
            depth.step();
            dither.step();
            lvl += lvlStep;
            st.advanceTowards<UpU, UpV, MoveU, MoveV>();
        }
    }
}

// Span loops that read each pixel's texel offset from the stepper's closed form
// (ks::SpanOffsets) instead of stepping, worked out a stretch of pixels at a time.
constexpr int32_t kStretch = 128;
constexpr int32_t kLongestAhead = 1024;    // the longest row worked out ahead

// One span's pixels from its first, drawn as spanPixels draws them, stretch by stretch: what
// the pixels read held here, the dither, depth and level stepped along.
template <class Pixel, TexelLight Light, class Depth, class DoorRule, bool Lookup>
struct SpanWriter {
    Pixel* dst;
    const Pixel* texels;
    const uint8_t* shade;
    const uint16_t* lookup;
    ks::Dither<DoorRule::kDither || Light == TexelLight::Vertex> dither;
    Depth depth;
    uint32_t lvl, lvlStep;
    ks::SpanExtras door;
    SpanWriter(const KsSpanState& s, const Triangle& tri, int32_t xl)
        : dst(reinterpret_cast<Pixel*>(s.destRow) + xl),
          texels(reinterpret_cast<const Pixel*>(tri.texels)),
          shade(tri.shade),
          lookup(tri.lookup.row),
          dither(s, tri.x, xl),
          depth(s, xl),
          lvl(static_cast<uint32_t>(s.value)),
          lvlStep(static_cast<uint32_t>(s.valuePixelStep)),
          door{nullptr, tri.x.opacity, nullptr, 0, 0, 0} {}

    // count pixels whose offsets at[] holds. With depth they are worked out (from offsets,
    // pixel from on in the span) only once a pixel passes its depth test, so that a hidden
    // stretch costs no more than its depth tests.
    void stretch(const ks::SpanOffsets& offsets, int32_t from, uint16_t* at, int32_t count) {
        bool ready = !Depth::kUsed;
        for (int32_t k = 0; k < count; ++k, ++dst) {
            if (depth.pass()) {
                const uint32_t d = dither.byte();
                if (DoorRule::pass(d, door)) {
                    if (!ready) {
                        offsets.fill(from + k, count - k, at + k);
                        ready = true;
                    }
                    drawTexel<Pixel, Light, Lookup>(texels[at[k]], d, lvl, shade, lookup, depth, dst);
                }
            }
            depth.step();
            dither.step();
            lvl += lvlStep;
        }
    }
};

template <class Pixel, TexelLight Light, class Depth, class DoorRule, bool Lookup>
void spanStretches(const KsSpanState& s, const Triangle& tri, const ks::SpanOffsets& offsets,
                   int32_t xl, int32_t n) {
    SpanWriter<Pixel, Light, Depth, DoorRule, Lookup> w(s, tri, xl);
    alignas(16) uint16_t at[kStretch + 8];
    for (int32_t from = 0; from < n; from += kStretch) {
        const int32_t count = n - from < kStretch ? n - from : kStretch;
        if constexpr (!Depth::kUsed) offsets.fill(from, count, at);
        w.stretch(offsets, from, at, count);
    }
}

// Calls f.template operator()<MoveU, MoveV>() with whether each axis of the stepper moves in a
// span of n pixels as constants: a still axis (a row along a floor seen straight on, say) is
// not stepped.
// Spans with depth keep both axes (their loops, with the hidden runs, are quicker so).
template <bool Depth, class F>
inline void moving(const ks::SpanStepper& st, int32_t n, F&& f) {
    if constexpr (Depth) {
        f.template operator()<true, true>();
        return;
    }
    const bool u = !st.u.still(n), v = !st.v.still(n);
    if (u && v) {
        f.template operator()<true, true>();
    } else if (u) {
        f.template operator()<true, false>();
    } else if (v) {
        f.template operator()<false, true>();
    } else {
        f.template operator()<false, false>();
    }
}

// The stepper of a span of n pixels, set up from both edges' coordinates.
inline ks::SpanStepper spanStepper(const Edges& e, int32_t n) {
    ks::SpanStepper st;
    st.start(n, e.l.coordinate(e.l.u), e.l.coordinate(e.l.v), e.r.coordinate(e.r.u),
             e.r.coordinate(e.r.v), e.l.w, e.r.w);
    return st;
}

// One span of n >= 1 pixels from xl, st its stepper (spanStepper); closedForm false where the
// closed form already refused it.
template <class Pixel, TexelLight Light, class Depth, class DoorRule>
inline void drawSpan(const KsSpanState& s, const Triangle& tri, ks::SpanStepper st, int32_t xl,
                     int32_t n, bool closedForm = true) {
    const auto* texels = reinterpret_cast<const Pixel*>(tri.texels);
    Pixel* dst = reinterpret_cast<Pixel*>(s.destRow) + xl;
    const ks::Dither<DoorRule::kDither || Light == TexelLight::Vertex> dither(s, tri.x, xl);
    const Depth depth(s, xl);
    const auto lvl = static_cast<uint32_t>(s.value);
    const auto lvlStep = static_cast<uint32_t>(s.valuePixelStep);
    constexpr bool kMayLookUp = sizeof(Pixel) == 2 && Light != TexelLight::None;
    // A span with depth whose first pixel is hidden steps, skipping its hidden runs: where
    // spans are mostly hidden that costs less than working out their offsets.
    if (ks::SpanOffsets offsets;
        closedForm && (!Depth::kUsed || depth.pass()) && !tri.plain && offsets.start(st, n)) {
        if (kMayLookUp && tri.lookup.row != nullptr) {
            spanStretches<Pixel, Light, Depth, DoorRule, kMayLookUp>(s, tri, offsets, xl, n);
        } else {
            spanStretches<Pixel, Light, Depth, DoorRule, false>(s, tri, offsets, xl, n);
        }
        return;
    }
    ks::withDirections(st, [&]<bool UpU, bool UpV>() {
        // Without a door or depth the two forms are one.
        constexpr bool kTwoForms = Depth::kUsed || DoorRule::kDither;
        if (kTwoForms && tri.plain) {
            if (kMayLookUp && tri.lookup.row != nullptr) {
                spanPixels<Pixel, Light, Depth, DoorRule, kMayLookUp, UpU, UpV, true, true, true>(
                    st, dst, texels, tri.shade, tri.lookup.row, dither, depth, lvl, lvlStep, tri.x.opacity, n);
            } else {
                spanPixels<Pixel, Light, Depth, DoorRule, false, UpU, UpV, true, true, true>(
                    st, dst, texels, tri.shade, nullptr, dither, depth, lvl, lvlStep, tri.x.opacity, n);
            }
        } else if (kMayLookUp && tri.lookup.row != nullptr) {
            moving<Depth::kUsed>(st, n, [&]<bool MoveU, bool MoveV>() {
                spanPixels<Pixel, Light, Depth, DoorRule, kMayLookUp, UpU, UpV, MoveU, MoveV, false>(
                    st, dst, texels, tri.shade, tri.lookup.row, dither, depth, lvl, lvlStep, tri.x.opacity, n);
            });
        } else {
            moving<Depth::kUsed>(st, n, [&]<bool MoveU, bool MoveV>() {
                spanPixels<Pixel, Light, Depth, DoorRule, false, UpU, UpV, MoveU, MoveV, false>(
                    st, dst, texels, tri.shade, nullptr, dither, depth, lvl, lvlStep, tri.x.opacity, n);
            });
        }
    });
}

#if KS_HAVE_WIDE
// Up to eight rows of a trapezoid taken together on the wide vector unit: where each row's span
// and edge values are, and the stepper's closed form for each row's span, worked out for all
// eight at once in 64-bit lanes (the four divisions of the span ends, the stepper's start and
// the closed form's checks), where every value is small enough that the lanes give exactly what
// SpanStepper::start and SpanOffsets::start give. A row outside those bounds is set up one at a
// time as before (and may still be served by the closed form there, or stepped).
struct RowBatch {
    static constexpr int32_t kRows = 8;
    int32_t count;
    alignas(32) int32_t xl[kRows], n[kRows];     // each row's span (n = 0: none)
    uint8_t* dest;                              // the first row's pixel 0
    uint16_t* zRow = nullptr;                   // and its z entry 0 (with depth)
    int32_t z[kRows];                           // each row's depth accumulator (with depth)
    alignas(64) int64_t lw[kRows], lu[kRows], lv[kRows], rw[kRows], ru[kRows], rv[kRows];
    // What the lanes give: the rows they set up, and each one's closed form.
    __mmask8 ready;
    alignas(64) double d0[kRows], ds[kRows], nu0[kRows], nus[kRows], nv0[kRows], nvs[kRows], fu[kRows],
        fv[kRows];
    alignas(64) int64_t column[kRows], row[kRows];
    __mmask8 upU, upV;

    ks::SpanOffsets offsets(int32_t i) const {
        ks::SpanOffsets f;
        f.d0 = d0[i];
        f.ds = ds[i];
        f.nu0 = nu0[i];
        f.nus = nus[i];
        f.nv0 = nv0[i];
        f.nvs = nvs[i];
        f.fu = fu[i];
        f.fv = fv[i];
        f.column = static_cast<int32_t>(column[i]);
        f.row = static_cast<int32_t>(row[i]);
        f.signU = (upU >> i & 1) != 0 ? 0 : -1;
        f.signV = (upV >> i & 1) != 0 ? 0 : -1;
        f.first = static_cast<uint16_t>((f.row & 127) << 7 | (f.column & 127));
        return f;
    }
    // The stepper of row i, set up on its own.
    ks::SpanStepper stepper(int32_t i) const {
        ks::SpanStepper st;
        st.start(n[i], Edge::divide(lu[i], lw[i]), Edge::divide(lv[i], lw[i]), Edge::divide(ru[i], rw[i]),
                 Edge::divide(rv[i], rw[i]), lw[i], rw[i]);
        return st;
    }
    // Row i's pixel 0.
    uint8_t* rowPixels(const KsSpanState& s, int32_t i) const { return dest + static_cast<ptrdiff_t>(s.destStride) * i; }
    // The span state standing at row i, for drawing it on its own (rows without a door or vertex
    // light read nothing else of it that changes from row to row).
    KsSpanState state(const KsSpanState& s, int32_t i) const {
        KsSpanState t = s;
        t.destRow = rowPixels(s, i);
        if (zRow != nullptr) {
            t.zRow = zRow + static_cast<ptrdiff_t>(s.zStride) * i;
            t.z = z[i];
        }
        return t;
    }
};

namespace lanes64 {
constexpr __mmask8 kAll = 0xFF;
KS_WIDE inline __m512i set(int64_t x) { return _mm512_set1_epi64(x); }
KS_WIDE inline __m512i mul(__m512i a, __m512i b) { return _mm512_mullo_epi64(a, b); }
KS_WIDE inline __m512i sra(__m512i a, unsigned n) { return _mm512_maskz_srai_epi64(kAll, a, n); }
KS_WIDE inline __m512i sra(__m512i a, __m512i n) { return _mm512_maskz_srav_epi64(kAll, a, n); }
KS_WIDE inline __m512i shl(__m512i a, unsigned n) { return _mm512_maskz_slli_epi64(kAll, a, n); }
KS_WIDE inline __m512i abs(__m512i a) { return _mm512_maskz_abs_epi64(kAll, a); }
KS_WIDE inline __m512i max(__m512i a, __m512i b) { return _mm512_maskz_max_epi64(kAll, a, b); }
KS_WIDE inline __m512i min(__m512i a, __m512i b) { return _mm512_maskz_min_epi64(kAll, a, b); }
KS_WIDE inline __m512d toDouble(__m512i a) { return _mm512_maskz_cvtepi64_pd(kAll, a); }
// The lanes' bounds, gathered as vectors and tested once at the end (testing each as a mask would
// chain every test on the one before): any bit of over set, or a negative sign, fails a lane.
struct Bounds {
    __m512i over, sign;
    KS_WIDE Bounds() : over(_mm512_setzero_si512()), sign(_mm512_setzero_si512()) {}
    KS_WIDE void below(__m512i x, unsigned bits) {     // |x| < 2^bits
        over = _mm512_or_si512(over, _mm512_maskz_srli_epi64(kAll, abs(x), bits));
    }
    KS_WIDE void atLeast(__m512i x, __m512i y) {       // x >= y, both well within 64 bits
        sign = _mm512_or_si512(sign, _mm512_sub_epi64(x, y));
    }
    KS_WIDE void less(__m512i x, __m512i y) { atLeast(y, _mm512_add_epi64(x, set(1))); }
    KS_WIDE __mmask8 lanes() const {
        return _mm512_testn_epi64_mask(over, over) & _mm512_cmpge_epi64_mask(sign, _mm512_setzero_si512());
    }
};
// A weighted coordinate divided by its weight as Edge::divide divides it, in the lanes where the
// weighted value fits 32 bits (its usual case; the quotient of a double division of numbers
// below 2^53, truncated, is exact); the others fail bounds.
KS_WIDE inline __m512i divide(__m512i weighted, __m512i w, Bounds& bounds) {
    const __m512i divisor = max(sra(w, 16), set(1));
    bounds.below(weighted, 31);
    bounds.below(divisor, 31);
    // Held within 2^62 before it becomes an integer: a lane that fails bounds (a row past the
    // batch's, a weighted value past 53 bits) must not raise an invalid-operation trap.
    constexpr double kHeld = 4611686018427387904.0;   // 2^62
    const __m512d q = _mm512_maskz_max_pd(kAll, _mm512_maskz_min_pd(kAll, _mm512_div_pd(toDouble(weighted), toDouble(divisor)),
                                                                     _mm512_set1_pd(kHeld)),
                                          _mm512_set1_pd(-kHeld));
    const __m512i out = _mm512_maskz_cvttpd_epi64(kAll, q);
    bounds.below(out, 30);
    return out;
}
}  // namespace lanes64

// One axis of the stepper's start (StepAxis::start) and its closed-form values
// (SpanOffsets::start) in the lanes, failing bounds where values would not stay small.
struct AxisLanes {
    __m512d n0, ns, floor;
    __mmask8 up;
};
KS_WIDE inline AxisLanes axisLanes(__m512i lo, __m512i hi, __m512i c, __m512i wl, __m512i wr, __m512i s,
                                   __m512i len, __m512i last, __m512i a, __m512i dLast, lanes64::Bounds& bounds) {
    using namespace lanes64;
    AxisLanes out;
    out.up = _mm512_cmpgt_epi64_mask(hi, lo);
    const __m512i hc = _mm512_sub_epi64(hi, c), cl = _mm512_sub_epi64(c, lo);
    const __m512i half = sra(s, 1);
    const __m512i spread = _mm512_add_epi64(mul(hc, wr), mul(cl, wl));
    const __m512i b = _mm512_mask_sub_epi64(_mm512_add_epi64(half, spread), out.up, half, spread);
    const __m512i toEdge = _mm512_mask_mov_epi64(_mm512_sub_epi64(set(128), cl), out.up, _mm512_add_epi64(cl, set(128)));
    const __m512i e = _mm512_add_epi64(b, mul(mul(toEdge, wl), len));
    bounds.below(e, 51);
    bounds.below(b, 36);
    const __m512i eLast = _mm512_add_epi64(e, mul(b, last));
    // Every need below 2^30: |N| < 2^30 D at both ends.
    bounds.less(sra(abs(e), 30), a);
    bounds.less(sra(abs(eLast), 30), dLast);
    const __m512d n0 = toDouble(_mm512_sub_epi64(_mm512_setzero_si512(), e));
    // max(0, need(0)): ceil(-e / a) of numbers below 2^53, exact from the rounded quotient. A
    // lane whose a is below 1 fails bounds; it divides by 1, so that it raises no trap.
    const __m512d need = _mm512_maskz_roundscale_pd(kAll, _mm512_div_pd(n0, toDouble(max(a, set(1)))),
                                                   _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    out.n0 = n0;
    out.ns = toDouble(_mm512_sub_epi64(_mm512_setzero_si512(), b));
    out.floor = _mm512_maskz_max_pd(kAll, need, _mm512_setzero_pd());
    return out;
}

// The value of an accumulator at the batch's rows 1 .. 8 on, from x stepping by dx (wrapping as
// it does); x is then moved on count rows.
KS_WIDE inline __m512i rowsOn(int64_t& x, int64_t dx, int32_t count) {
    const __m512i lanes = _mm512_set_epi64(8, 7, 6, 5, 4, 3, 2, 1);
    const __m512i out = _mm512_add_epi64(_mm512_set1_epi64(x), _mm512_mullo_epi64(lanes, _mm512_set1_epi64(dx)));
    x = static_cast<int64_t>(static_cast<uint64_t>(x) + static_cast<uint64_t>(dx) * static_cast<uint64_t>(count));
    return out;
}

// The next rows of the trapezoid (up to eight) into b, set up in the lanes where the bounds hold
// (b.ready and the closed form of those rows), the state and edges left past them as eachRow
// leaves them. Every accumulator is stepped in closed form: start plus rows times step, wrapping
// as the steps wrap, the dither row seed by ks::ditherSeedAfter.
template <class Depth>
KS_WIDE inline void setUpRows(KsSpanState& st, Edges& e, RowBatch& b) {
    using namespace lanes64;
    const int32_t count = st.rows < RowBatch::kRows ? st.rows : RowBatch::kRows;
    b.count = count;
    b.dest = st.destRow;
    if constexpr (Depth::kUsed) {
        b.zRow = st.zRow;
        for (int32_t i = 0; i < count; ++i) {
            st.z = ks::add32(st.z, st.zRowStep);
            b.z[i] = st.z;
        }
        st.zRow += static_cast<ptrdiff_t>(st.zStride) * count;
    }
    // The span ends: the edges' x, 16.16, stepped before each row.
    const __m256i lanes = _mm256_set_epi32(8, 7, 6, 5, 4, 3, 2, 1);
    const __m256i xl = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(st.leftX), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(st.leftStep))), 16);
    const __m256i xr = _mm256_srai_epi32(
        _mm256_add_epi32(_mm256_set1_epi32(st.rightX), _mm256_mullo_epi32(lanes, _mm256_set1_epi32(st.rightStep))), 16);
    const __mmask8 rows = static_cast<__mmask8>((1u << count) - 1);
    const __m256i n = _mm256_maskz_sub_epi32(rows & _mm256_cmpgt_epi32_mask(xr, xl), xr, xl);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.xl), xl);
    _mm256_store_si256(reinterpret_cast<__m256i*>(b.n), n);
    const auto moved = static_cast<uint32_t>(count);
    st.leftX = static_cast<int32_t>(static_cast<uint32_t>(st.leftX) + moved * static_cast<uint32_t>(st.leftStep));
    st.rightX = static_cast<int32_t>(static_cast<uint32_t>(st.rightX) + moved * static_cast<uint32_t>(st.rightStep));
    st.destRow += static_cast<ptrdiff_t>(st.destStride) * count;
    st.rowSeed = ks::ditherSeedAfter(st.rowSeed, moved);
    st.rows -= count;
    // The edges' weights and weighted coordinates at each row.
    const __m512i lw = rowsOn(e.l.w, e.l.dw, count), rw = rowsOn(e.r.w, e.r.dw, count);
    const __m512i lu = rowsOn(e.l.u, e.l.du, count), lv = rowsOn(e.l.v, e.l.dv, count);
    const __m512i ru = rowsOn(e.r.u, e.r.du, count), rv = rowsOn(e.r.v, e.r.dv, count);
    _mm512_store_si512(b.lw, lw);
    _mm512_store_si512(b.lu, lu);
    _mm512_store_si512(b.lv, lv);
    _mm512_store_si512(b.rw, rw);
    _mm512_store_si512(b.ru, ru);
    _mm512_store_si512(b.rv, rv);

    const __m512i len = _mm512_maskz_cvtepi32_epi64(kAll, n);
    Bounds bounds;
    bounds.atLeast(len, set(2));
    bounds.below(len, 15);
    const __m512i ul = divide(lu, lw, bounds), vl = divide(lv, lw, bounds);
    const __m512i ur = divide(ru, rw, bounds), vr = divide(rv, rw, bounds);
    // SpanStepper::start: the nearest texel, the weights' scale (2^-18 unless the lesser end
    // weight is below 2^18; below 2^16 the row is left to the plain set-up), A and S.
    const __m512i col = sra(_mm512_add_epi64(ul, set(128)), 8), row = sra(_mm512_add_epi64(vl, set(128)), 8);
    const __m512i least = min(lw, rw);
    bounds.atLeast(least, set(1 << 16));
    bounds.below(max(lw, rw), 31);
    __m512i shift = _mm512_mask_mov_epi64(set(16), _mm512_cmpge_epi64_mask(least, set(1 << 17)), set(17));
    shift = _mm512_mask_mov_epi64(shift, _mm512_cmpge_epi64_mask(least, set(1 << 18)), set(18));
    const __m512i wl = sra(lw, shift), wr = sra(rw, shift);
    const __m512i s = shl(sra(_mm512_sub_epi64(rw, lw), shift), 8);
    const __m512i a = _mm512_add_epi64(s, shl(mul(wl, len), 8));
    // SpanOffsets::start: D at the first and last advance above 0 and below 2^52.
    const __m512i last = _mm512_sub_epi64(len, set(2));
    bounds.below(a, 51);
    bounds.below(s, 36);
    bounds.atLeast(a, set(1));
    const __m512i dLast = _mm512_add_epi64(a, mul(s, last));
    bounds.atLeast(dLast, set(1));
    const AxisLanes u = axisLanes(ul, ur, shl(col, 8), wl, wr, s, len, last, a, dLast, bounds);
    const AxisLanes v = axisLanes(vl, vr, shl(row, 8), wl, wr, s, len, last, a, dLast, bounds);
    b.ready = bounds.lanes();
    _mm512_store_pd(b.d0, toDouble(a));
    _mm512_store_pd(b.ds, toDouble(s));
    _mm512_store_pd(b.nu0, u.n0);
    _mm512_store_pd(b.nus, u.ns);
    _mm512_store_pd(b.fu, u.floor);
    _mm512_store_pd(b.nv0, v.n0);
    _mm512_store_pd(b.nvs, v.ns);
    _mm512_store_pd(b.fv, v.floor);
    _mm512_store_si512(b.column, col);
    _mm512_store_si512(b.row, row);
    b.upU = u.up;
    b.upV = v.up;
}

// Pixels waiting for their texels (ks::PendingTexels): the texel offsets of many rows' pixels are
// worked out before any of their texels is read.
template <class Pixel, TexelLight Light, class Depth>
using Pending = ks::PendingTexels<Pixel, Light, Depth::kUsed, true>;

// Row i of the batch, a span of n >= 1 pixels without a door or vertex light, into pending. With
// depth, the depths of 16 pixels are tested at once before anything else (a pixel tests and
// writes only its own entry, so the order changes nothing), so that a span hidden throughout
// costs its depth tests alone. The closed form gives the texel offsets of each 16 pixels with
// any to draw. A row the lanes did not set up is set up on its own and drawn straight away as
// drawSpan draws it.
template <class Pixel, TexelLight Light, class Depth>
KS_WIDE inline void takeBatchRow(const KsSpanState& s, const Triangle& tri, const RowBatch& b, int32_t i,
                                 Pending<Pixel, Light, Depth>& pending) {
    const int32_t n = b.n[i];
    const bool ready = (b.ready >> i & 1) != 0;
    auto* const dst = reinterpret_cast<Pixel*>(b.rowPixels(s, i)) + b.xl[i];
    if constexpr (!Depth::kUsed) {
        if (!ready) {
            drawSpan<Pixel, Light, Depth, ks::NoDoor>(b.state(s, i), tri, b.stepper(i), b.xl[i], n);
            return;
        }
        const ks::SpanOffsets offsets = b.offsets(i);
        for (int32_t k = 0; k < n; k += 16) {
            // (The last eight lanes are worked out only where the span reaches them.)
            const __m512i index = n - k > 8 ? ks::spanOffsets16(offsets, k) : ks::spanOffsets16<true>(offsets, k);
            pending.add(index, reinterpret_cast<uint8_t*>(dst + k), ks::liveLanes(n - k));
        }
    } else {
        uint16_t* const zr = b.zRow + static_cast<ptrdiff_t>(s.zStride) * i + b.xl[i];
        const auto dz = static_cast<uint32_t>(s.zPixelStep);
        __m512i z = ks::wideSteps(static_cast<uint32_t>(b.z[i]), dz);
        const __m512i z16 = _mm512_set1_epi32(static_cast<int32_t>(dz << 4));
        __m512i zp;
        int32_t k = 0;
        __mmask16 pass = ks::wideDepthPass<Depth::kNearer>(zr, z, ks::liveLanes(n), zp);
        while (pass == 0) {
            k += 16;
            if (k >= n) return;
            z = _mm512_add_epi32(z, z16);
            pass = ks::wideDepthPass<Depth::kNearer>(zr + k, z, ks::liveLanes(n - k), zp);
        }
        ks::SpanOffsets offsets;
        if (ready) {
            offsets = b.offsets(i);
        } else if (const ks::SpanStepper st = b.stepper(i); !offsets.start(st, n)) {
            drawSpan<Pixel, Light, Depth, ks::NoDoor>(b.state(s, i), tri, st, b.xl[i], n, false);
            return;
        }
        for (;;) {
            if (pass != 0) {
                const __m512i index = n - k > 8 ? ks::spanOffsets16(offsets, k) : ks::spanOffsets16<true>(offsets, k);
                pending.add(index, reinterpret_cast<uint8_t*>(dst + k), pass, zp, zr + k);
            }
            k += 16;
            if (k >= n) return;
            z = _mm512_add_epi32(z, z16);
            pass = ks::wideDepthPass<Depth::kNearer>(zr + k, z, ks::liveLanes(n - k), zp);
        }
    }
}

// The rows of a trapezoid eight at a time, leaving the state as eachRow leaves it.
template <class Pixel, TexelLight Light, class Depth>
[[gnu::noinline]] KS_WIDE void runRowsWide(KsSpanState& s, const Triangle& tri, Edges& e) {
    static_assert(Light != TexelLight::Vertex, "rows with vertex light step their level");
    RowBatch b;
    Pending<Pixel, Light, Depth> pending(reinterpret_cast<const Pixel*>(tri.texels), tri.shade);
    while (s.rows > 0) {
        setUpRows<Depth>(s, e, b);
        for (int32_t i = 0; i < b.count; ++i) {
            if (b.n[i] > 0) takeBatchRow<Pixel, Light, Depth>(s, tri, b, i, pending);
        }
    }
    pending.flush();
}
#endif

// The row loop of raster/walk.h with both edges' weights stepped beside the edges: span(xl, n)
// for each row's span of n >= 1 pixels from xl, the state standing at that row.
template <TexelLight Light, class Depth, class Span>
void eachRow(KsSpanState& s, Edges& e, Span&& span) {
    while (s.rows > 0) {
        s.leftX = ks::add32(s.leftX, s.leftStep);
        s.rightX = ks::add32(s.rightX, s.rightStep);
        if constexpr (Light == TexelLight::Vertex) s.value = ks::add32(s.value, s.valueRowStep);
        Depth::stepRow(s);
        e.l.step();
        e.r.step();
        const int32_t xl = s.leftX >> 16;
        const int32_t xr = s.rightX >> 16;
        if (xl < xr) span(xl, xr - xl);
        s.destRow += s.destStride;
        Depth::nextRow(s);
        s.rowSeed ^= s.rowSeed >> 6;
        --s.rows;
    }
}

// The rows without depth where the closed form serves: each row's texel offsets are worked out
// before the row above it is drawn, so that their arithmetic runs beside that row's pixels
// instead of ahead of its own (rows never share a pixel, so the order they are drawn in does
// not matter). A row the closed form refuses, or one longer than kLongestAhead, is drawn
// straight away as drawSpan draws it.
template <class Pixel, TexelLight Light, class Depth, class DoorRule, bool Lookup>
void runRowsAhead(KsSpanState& s, const Triangle& tri, Edges& e) {
    static_assert(!Depth::kUsed, "rows with depth fill their offsets when a pixel shows");
    using Writer = SpanWriter<Pixel, Light, Depth, DoorRule, Lookup>;
    struct Row {
        ks::SpanOffsets offsets;
        std::optional<Writer> writer;
        int32_t n;
        alignas(16) uint16_t at[kLongestAhead + 8];
    } rows[2];
    Row* waiting = nullptr;
    int32_t next = 0;
    const auto flush = [&] {
        if (waiting != nullptr) waiting->writer->stretch(waiting->offsets, 0, waiting->at, waiting->n);
    };
    eachRow<Light, Depth>(s, e, [&](int32_t xl, int32_t n) {
        const ks::SpanStepper st = spanStepper(e, n);
        Row& row = rows[next];
        if (n > kLongestAhead || !row.offsets.start(st, n)) {
            drawSpan<Pixel, Light, Depth, DoorRule>(s, tri, st, xl, n, n > kLongestAhead);
            return;
        }
        row.offsets.fill(0, n, row.at);
        row.n = n;
        row.writer.emplace(s, tri, xl);
        flush();
        waiting = &row;
        next ^= 1;
    });
    flush();
}

template <class Pixel, TexelLight Light, class Depth, class DoorRule>
void runRows(KsSpanState& s, const Triangle& tri, Edges& e) {
#if KS_HAVE_WIDE
    if constexpr (!DoorRule::kDither && Light != TexelLight::Vertex) {
        if (!tri.plain && ks::wideSpans() && ks::spanOffsetsServe()) {
            runRowsWide<Pixel, Light, Depth>(s, tri, e);
            return;
        }
    }
#endif
    if constexpr (!Depth::kUsed) {
        if (!tri.plain && ks::spanOffsetsServe()) {
            if (sizeof(Pixel) == 2 && Light != TexelLight::None && tri.lookup.row != nullptr) {
                runRowsAhead<Pixel, Light, Depth, DoorRule, sizeof(Pixel) == 2 && Light != TexelLight::None>(s, tri, e);
            } else {
                runRowsAhead<Pixel, Light, Depth, DoorRule, false>(s, tri, e);
            }
            return;
        }
    }
    eachRow<Light, Depth>(s, e, [&](int32_t xl, int32_t n) {
        drawSpan<Pixel, Light, Depth, DoorRule>(s, tri, spanStepper(e, n), xl, n);
    });
}

template <class Pixel, TexelLight Light, class Depth, class DoorRule>
void fillTriangle(KsPolygon* p, int32_t n) {
    Triangle tri;
    tri.texels = ks::frameTexels(p->material.texture);
    if (tri.texels == nullptr) return;
    tri.x = ks::extrasFromState();
    tri.x.opacity = p->material.opacity;
    tri.plain = gPlainSpans;
    tri.shade = Light == TexelLight::Facet ? ks::facetShadeRow(*p) : tri.x.shadeTable;
    if constexpr (Light != TexelLight::None) tri.lookup = ks::LitLookup::of(tri.shade, Pixel{});
    constexpr bool kVertexLight = Light == TexelLight::Vertex;
    using W = ks::Walk<Depth::kUsed, kVertexLight ? ValueKind::Level : ValueKind::None, false,
                       kVertexLight || DoorRule::kDither>;
    const KsVertex* v[3] = {p->vertices[0], p->vertices[n], p->vertices[n + 1]};
    const int32_t cz[3] = {v[0]->cz, v[1]->cz, v[2]->cz};
    int64_t w[3];
    ks::perspectiveWeights(cz, w);
    Corner c[3];
    for (int32_t i = 0; i < 3; ++i) {
        c[i].x = v[i]->sx >> 16;
        c[i].y = v[i]->sy >> 16;
        c[i].depth = v[i]->depth;
        c[i].value = (v[i]->luminance >> 8) & 0xFFFF;
        c[i].level = 0;
        c[i].w = w[i];
        c[i].u = static_cast<int32_t>(v[i]->uv & 0xFFFFu);
        c[i].v = static_cast<int16_t>(v[i]->uv >> 16);
    }
    KsSpanState s{};
    Edges edges{};
    ks::walkTriangle<W>(
        c[0], c[1], c[2], s,
        [&](KsSpanState& t) { runRows<Pixel, Light, Depth, DoorRule>(t, tri, edges); }, edges);
}

using ks::Door;
using ks::NoDoor;
using ks::NoZ;
using ks::ZNearer;
constexpr TexelLight kUnlit = TexelLight::None;
constexpr TexelLight kFacet = TexelLight::Facet;
constexpr TexelLight kVertex = TexelLight::Vertex;

}  // namespace

void KsFillTriangleTexForeshorten8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenFacetLit8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLit8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, ZNearer, Door>(p, n);
}
void KsFillTriangleTexForeshortenTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, ZNearer, Door>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, ZNearer, Door>(p, n);
}
void KsFillTriangleTexForeshorten16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenFacetLit16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLit16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenVertexLitTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, ZNearer, Door>(p, n);
}
void KsFillTriangleTexForeshortenTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, NoZ, Door>(p, n);
}
void KsFillTriangleTexForeshortenTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, ZNearer, Door>(p, n);
}
void KsFillTriangleTexForeshortenFacetLitTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, ZNearer, Door>(p, n);
}
