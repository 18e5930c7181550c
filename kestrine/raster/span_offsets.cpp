// raster/span_offsets.cpp: the perspective span stepper's texels worked out pixel by pixel from
// its closed form (raster/textured.h, SpanOffsets), eight pixels at a time in double precision
// where the machine has the vector unit for it (AVX-512), so that the span loops read each
// pixel's texel offset instead of stepping two error terms per pixel. Elsewhere start() refuses
// and the span loops step: on narrower vector units the closed form costs more than stepping.
//
// Exactness: every N(m) and D(m) of the span is an integer below 2^52, so each is formed
// exactly; the reciprocal of D and the product by N put the quotient within 2^-22 of N / D for
// quotients below 2^30, so the quotient taken 2^-20 low has a ceiling that is the true one or
// one short, and the remainder N - j D (below 2^53, formed exactly by the fused multiply-add)
// tells which: above 0, one short.
#include <cstdlib>

#include "raster/textured.h"

#if defined(__x86_64__) && defined(__GNUC__)
// Some compilers' AVX-512 headers trip their own uninitialised-value warning.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"
#include <immintrin.h>
#define KS_SPAN_OFFSETS_AVX512 1
#endif

namespace {

using Fill = void (*)(const ks::SpanOffsets& f, int32_t first, int32_t count, uint16_t* out);

#if KS_SPAN_OFFSETS_AVX512
#define KS_AVX512 __attribute__((target("avx512f,avx512vl,fma")))

// Below 2^30 a quotient's rounding errors come to less than 2^-22.
constexpr double kLow = 1.0 / (1 << 20);

// The moves of one axis at the eight advances m, from N(m) = n0 + m ns, with d = D(m) and inv
// its reciprocal, held at least floor.
KS_AVX512 inline __m256i axisMoves(__m512d m, __m512d n0, __m512d ns, __m512d floor, __m512d d,
                                   __m512d inv) {
    const __m512d n = _mm512_fmadd_pd(m, ns, n0);
    __m512d j = _mm512_roundscale_pd(_mm512_fmsub_pd(n, inv, _mm512_set1_pd(kLow)),
                                     _MM_FROUND_TO_POS_INF | _MM_FROUND_NO_EXC);
    const __m512d rem = _mm512_fnmadd_pd(j, d, n);
    j = _mm512_mask_add_pd(j, _mm512_cmp_pd_mask(rem, _mm512_setzero_pd(), _CMP_GT_OQ), j,
                           _mm512_set1_pd(1.0));
    return _mm512_cvttpd_epi32(_mm512_max_pd(j, floor));
}

// Lanes past the span's last pixel compute what they compute (their D may be 0 or below): they
// are stored in the room after the span and never read.
KS_AVX512 void fillAvx512(const ks::SpanOffsets& f, int32_t first, int32_t count, uint16_t* out) {
    if (count <= 0) return;
    if (first == 0) {
        *out++ = f.first;
        first = 1;
        --count;
    }
    const __m512d d0 = _mm512_set1_pd(f.d0), ds = _mm512_set1_pd(f.ds);
    const __m512d nu0 = _mm512_set1_pd(f.nu0), nus = _mm512_set1_pd(f.nus);
    const __m512d nv0 = _mm512_set1_pd(f.nv0), nvs = _mm512_set1_pd(f.nvs);
    const __m512d fu = _mm512_set1_pd(f.fu), fv = _mm512_set1_pd(f.fv);
    // start + (j ^ sign) - sign: the start texel moved j times up (sign 0) or down (sign -1).
    const __m256i columnU = _mm256_set1_epi32(f.column - f.signU), rowV = _mm256_set1_epi32(f.row - f.signV);
    const __m256i signU = _mm256_set1_epi32(f.signU), signV = _mm256_set1_epi32(f.signV);
    const __m512d eight = _mm512_set1_pd(8.0), one = _mm512_set1_pd(1.0);
    // Pixel i is reached by advance m = i - 1.
    __m512d m = _mm512_add_pd(_mm512_set1_pd(double(first - 1)),
                              _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    for (int32_t k = 0; k < count; k += 8) {
        const __m512d d = _mm512_fmadd_pd(m, ds, d0);
        const __m512d inv = _mm512_div_pd(one, d);
        const __m256i u = _mm256_add_epi32(columnU, _mm256_xor_si256(axisMoves(m, nu0, nus, fu, d, inv), signU));
        const __m256i v = _mm256_add_epi32(rowV, _mm256_xor_si256(axisMoves(m, nv0, nvs, fv, d, inv), signV));
        // Column bits 0-6 from u, row bits 7-13 from v (and 14-15, cleared after narrowing).
        const __m256i joined = _mm256_ternarylogic_epi32(u, _mm256_slli_epi32(v, 7), _mm256_set1_epi32(127), 0xE4);
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k),
                         _mm_and_si128(_mm256_cvtepi32_epi16(joined), _mm_set1_epi16(0x3FFF)));
        m = _mm512_add_pd(m, eight);
    }
}

Fill chosen() {
    const bool wide = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                      __builtin_cpu_supports("fma");
    return wide ? fillAvx512 : nullptr;
}
#else
Fill chosen() { return nullptr; }
#endif

const Fill gFill = chosen();
bool gUse = true;

// Every N and D of a span is below 2^52 in magnitude.
constexpr int64_t kLimit = int64_t{1} << 52;

bool within(int64_t x) { return x > -kLimit && x < kLimit; }

// x0 + m step into out, false unless it is within the limit.
bool linear(int64_t x0, int64_t step, int64_t m, int64_t& out) {
    int64_t moved = 0;
    return !__builtin_mul_overflow(m, step, &moved) && !__builtin_add_overflow(x0, moved, &out) &&
           within(out);
}

}  // namespace

namespace ks {

void useSpanOffsets(bool use) { gUse = use; }
bool spanOffsetsServe() { return gFill != nullptr && gUse; }

bool SpanOffsets::start(const SpanStepper& st, int32_t len) {
    if (gFill == nullptr || !gUse || len < 2) return false;
    const int64_t last = len - 2;                   // the last advance's m
    int64_t dLast = 0;
    if (!within(st.a) || st.a <= 0 || !linear(st.a, st.s, last, dLast) || dLast <= 0) return false;
    const auto axis = [&](const StepAxis& x, double& n0, double& ns, double& floor) {
        int64_t eLast = 0;      // -N at the last advance
        if (!within(x.e) || !linear(x.e, x.b, last, eLast)) return false;
        // Every need below 2^30: |N| < 2^30 D at both ends.
        if (std::abs(x.e) >> 30 >= st.a || std::abs(eLast) >> 30 >= dLast) return false;
        int64_t need = 0;
        if (x.e < 0) need = -x.e / st.a + (-x.e % st.a != 0);
        n0 = static_cast<double>(-x.e);
        ns = -static_cast<double>(x.b);             // exact wherever it is used (len > 2)
        floor = static_cast<double>(need);
        return true;
    };
    if (!axis(st.u, nu0, nus, fu) || !axis(st.v, nv0, nvs, fv)) return false;
    d0 = static_cast<double>(st.a);
    ds = static_cast<double>(st.s);
    column = st.column();
    row = st.row();
    signU = st.upU() ? 0 : -1;
    signV = st.upV() ? 0 : -1;
    first = static_cast<uint16_t>(st.texel());
    return true;
}

void SpanOffsets::fill(int32_t from, int32_t count, uint16_t* out) const { gFill(*this, from, count, out); }

}  // namespace ks
