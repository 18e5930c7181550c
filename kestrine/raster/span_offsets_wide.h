// raster/span_offsets_wide.h: the perspective stepper's closed form (ks::SpanOffsets, see
// raster/textured.h) on the part of the wide vector unit KS_WIDE_DOUBLES names, eight pixels to a
// double-precision register, for span_offsets.cpp and for span loops that keep the offsets in
// registers.
//
// Exactness: every N(m) and D(m) of the span is an integer below 2^52, so each is formed
// exactly; the reciprocal of D and the product by N put the quotient within 2^-22 of N / D for
// quotients below 2^30, so the quotient taken 2^-20 low has a ceiling that is the true one or
// one short, and the remainder N - j D (below 2^53, formed exactly by the fused multiply-add)
// tells which: above 0, one short.
#ifndef KESTRINE_RASTER_SPAN_OFFSETS_WIDE_H
#define KESTRINE_RASTER_SPAN_OFFSETS_WIDE_H

#include "raster/textured.h"
#include "raster/wide.h"

#if KS_HAVE_WIDE
namespace ks {

// The moves of one axis at the eight advances m, from N(m) = n0 + m ns, with d = D(m) and inv
// its reciprocal, held at least floor. Past the span's end the quotient may pass 2^31: the
// conversion suppresses the invalid-operation exception it would raise there.
[[gnu::always_inline]] KS_WIDE_DOUBLES inline __m256i axisMoves(__m512d m, __m512d n0, __m512d ns, __m512d floor, __m512d d, __m512d inv) {
    constexpr double kLow = 1.0 / (1 << 20);    // below 2^30 the rounding errors are below 2^-22
    const __m512d n = _mm512_fmadd_pd(m, ns, n0);
    // (Zero-masked forms with every lane kept: some compilers warn of the plain forms'
    // undefined pass-through operand.)
    constexpr __mmask8 kAll = 0xFF;
    __m512d j = _mm512_maskz_roundscale_pd(kAll, _mm512_fmsub_pd(n, inv, _mm512_set1_pd(kLow)),
                                           _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m512d rem = _mm512_fnmadd_pd(j, d, n);
    j = _mm512_mask_add_pd(j, _mm512_cmp_pd_mask(rem, _mm512_setzero_pd(), _CMP_GT_OQ), j, _mm512_set1_pd(1.0));
    return _mm512_maskz_cvtt_roundpd_epi32(kAll, _mm512_maskz_max_pd(kAll, j, floor), _MM_FROUND_NO_EXC);
}

// The offsets (row x 128 + column, each wrapped into the frame) of the eight pixels reached by
// advances m (pixel i by advance i - 1; not pixel 0, whose offset is f.first). Lanes past the
// span's last pixel compute what they compute, but raise no floating-point exception (a host
// may turn traps on): their D, which may be 0 or below there, is taken as at least 1, so every
// value stays finite (every D of the span itself is a whole number at least 1, unchanged).
[[gnu::always_inline]] KS_WIDE_DOUBLES inline __m256i spanOffsets8(const SpanOffsets& f, __m512d m) {
    const __m512d d = _mm512_maskz_max_pd(0xFF, _mm512_fmadd_pd(m, _mm512_set1_pd(f.ds), _mm512_set1_pd(f.d0)),
                                          _mm512_set1_pd(1.0));
    const __m512d inv = _mm512_div_pd(_mm512_set1_pd(1.0), d);
    const __m256i movesU = axisMoves(m, _mm512_set1_pd(f.nu0), _mm512_set1_pd(f.nus), _mm512_set1_pd(f.fu), d, inv);
    const __m256i movesV = axisMoves(m, _mm512_set1_pd(f.nv0), _mm512_set1_pd(f.nvs), _mm512_set1_pd(f.fv), d, inv);
    // start + (j ^ sign) - sign: the start texel moved j times up (sign 0) or down (sign -1).
    const __m256i signU = _mm256_set1_epi32(f.signU), signV = _mm256_set1_epi32(f.signV);
    const __m256i u = _mm256_add_epi32(_mm256_set1_epi32(f.column - f.signU), _mm256_xor_si256(movesU, signU));
    const __m256i v = _mm256_add_epi32(_mm256_set1_epi32(f.row - f.signV), _mm256_xor_si256(movesV, signV));
    // Column bits 0-6 from u, row bits 7-13 from v.
    const __m256i joined = _mm256_ternarylogic_epi32(u, _mm256_slli_epi32(v, 7), _mm256_set1_epi32(127), 0xE4);
    return _mm256_and_si256(joined, _mm256_set1_epi32(0x3FFF));
}

// The offsets of pixels from .. from + 15, in 32-bit lanes; with Half only the first eight
// (the others 0), for a span that ends within them.
template <bool Half = false>
[[gnu::always_inline]] KS_WIDE_DOUBLES inline __m512i spanOffsets16(const SpanOffsets& f, int32_t from) {
    const __m512d m = _mm512_add_pd(_mm512_set1_pd(double(from - 1)),
                                    _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    __m512i out = _mm512_maskz_inserti64x4(0xFF, _mm512_setzero_si512(), spanOffsets8(f, m), 0);
    if constexpr (!Half) {
        out = _mm512_maskz_inserti64x4(0xFF, out, spanOffsets8(f, _mm512_add_pd(m, _mm512_set1_pd(8.0))), 1);
    }
    if (from == 0) out = _mm512_mask_set1_epi32(out, 1, f.first);
    return out;
}

}  // namespace ks
#endif

#endif
