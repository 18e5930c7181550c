// raster/wide.cpp: whether the span loops may use the wide vector unit (raster/wide.h).
#include "raster/wide.h"

namespace {

bool machineHasWideUnit() {
#if KS_HAVE_WIDE
    return __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512bw") &&
           __builtin_cpu_supports("avx512vl") && __builtin_cpu_supports("avx512dq") &&
           __builtin_cpu_supports("avx512vbmi") &&
           __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2") &&
           __builtin_cpu_supports("fma");
#else
    return false;
#endif
}

}  // namespace

namespace ks {
namespace detail {
const bool gWideUnit = machineHasWideUnit();
bool gWideOn = gWideUnit;
}  // namespace detail

void useWideSpans(bool use) { detail::gWideOn = use && detail::gWideUnit; }

}  // namespace ks
