// raster/span_offsets.cpp: the perspective span stepper's texels worked out pixel by pixel from
// its closed form (raster/textured.h, SpanOffsets), eight pixels at a time in double precision
// where the machine has the vector unit for it (AVX-512), so that the span loops read each
// pixel's texel offset instead of stepping two error terms per pixel. Elsewhere start() refuses
// and the span loops step: on narrower vector units the closed form costs more than stepping.
// The vector arithmetic and why it is exact: raster/span_offsets_wide.h.
#include <cstdlib>

#include "raster/span_offsets_wide.h"

namespace {

using Fill = void (*)(const ks::SpanOffsets& f, int32_t first, int32_t count, uint16_t* out);

#if KS_HAVE_WIDE
KS_WIDE_DOUBLES void fillWide(const ks::SpanOffsets& f, int32_t first, int32_t count, uint16_t* out) {
    if (count <= 0) return;
    if (first == 0) {
        *out++ = f.first;
        first = 1;
        --count;
    }
    // Pixel i is reached by advance m = i - 1.
    __m512d m = _mm512_add_pd(_mm512_set1_pd(double(first - 1)), _mm512_set_pd(7.0, 6.0, 5.0, 4.0, 3.0, 2.0, 1.0, 0.0));
    for (int32_t k = 0; k < count; k += 8) {
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out + k), _mm256_cvtepi32_epi16(ks::spanOffsets8(f, m)));
        m = _mm512_add_pd(m, _mm512_set1_pd(8.0));
    }
}

Fill chosen() { return ks::wideDoublesUnit() ? fillWide : nullptr; }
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
