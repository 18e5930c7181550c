// raster/wide.h: the span loops' use of the wide vector unit (AVX-512), chosen when the program
// starts. Code for it is compiled for that unit alone (KS_WIDE) and reached only where
// wideSpans() says the machine has it; everywhere else the plain loops draw the same pixels.
#ifndef KESTRINE_RASTER_WIDE_H
#define KESTRINE_RASTER_WIDE_H

#include <cstdint>

#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#define KS_HAVE_WIDE 1
#define KS_WIDE __attribute__((target("avx512f,avx512bw,avx512vl,avx512dq,avx512vbmi,bmi,bmi2,fma")))
// The part of the unit the perspective stepper's closed form needs (raster/span_offsets_wide.h),
// which some machines have without the rest.
#define KS_WIDE_DOUBLES __attribute__((target("avx512f,avx512vl,fma")))
#else
#define KS_HAVE_WIDE 0
#define KS_WIDE
#define KS_WIDE_DOUBLES
#endif

namespace ks {

namespace detail {
extern bool gWideOn;            // the machine has the unit and it is not turned off
}  // namespace detail

// Whether the machine has the unit, and the part of it KS_WIDE_DOUBLES names (each worked out
// once, on first use).
bool wideUnit();
bool wideDoublesUnit();

// Whether the span loops may use the wide vector unit.
inline bool wideSpans() { return detail::gWideOn; }
// Off: the plain loops draw everything (for tests comparing the two); on: wide where the
// machine has the unit.
void useWideSpans(bool use);

// The dither seed k steps on, each step s ^= s >> 6. Over the bits of a 32-bit word the step is
// I + S with S the shift by 6, and S^6 = 0, so k steps are the sum of the C(k, j) S^j with
// C(k, j) odd, that is with j's bits among k's; as (I + S)^8 = I + S^8 = I, the seeds repeat
// every eight steps.
inline uint32_t ditherSeedAfter(uint32_t seed, uint32_t k) {
    uint32_t out = seed;
    for (uint32_t j = 1; j < 6; ++j) {
        if ((j & k) == j) out ^= seed >> (6 * j);
    }
    return out;
}

#if KS_HAVE_WIDE
// Lane-wise operations on sixteen 32-bit lanes, written in their zero-masked forms with every
// lane kept: the same instructions as the plain intrinsics, whose undefined pass-through operand
// some compilers warn of.
namespace lanes {
constexpr __mmask16 kAll = 0xFFFF;
KS_WIDE inline __m512i shl(__m512i a, unsigned n) { return _mm512_maskz_slli_epi32(kAll, a, n); }
KS_WIDE inline __m512i shr(__m512i a, unsigned n) { return _mm512_maskz_srli_epi32(kAll, a, n); }
KS_WIDE inline __m512i shr(__m512i a, __m512i n) { return _mm512_maskz_srlv_epi32(kAll, a, n); }
KS_WIDE inline __m512i andNot(__m512i a, __m512i b) { return _mm512_maskz_andnot_epi32(kAll, a, b); }
KS_WIDE inline __m512i max(__m512i a, __m512i b) { return _mm512_maskz_max_epi32(kAll, a, b); }
KS_WIDE inline __m512i widen16(__m256i a) { return _mm512_maskz_cvtepu16_epi32(kAll, a); }
}  // namespace lanes
#endif

}  // namespace ks

#endif
