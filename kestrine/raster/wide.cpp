// raster/wide.cpp: whether the span loops may use the wide vector unit (raster/wide.h).
#include "raster/wide.h"

namespace {

// True only when the CPU reports every feature that KS_WIDE compiles for; without KS_HAVE_WIDE
// there is no query and the answer is false.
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

bool wideUnit() {
    // A function-local static, so the feature query runs once, on the first call, and later calls
    // return the stored answer.
    static const bool has = machineHasWideUnit();
    return has;
}

bool wideDoublesUnit() {
#if KS_HAVE_WIDE
    static const bool has = __builtin_cpu_supports("avx512f") && __builtin_cpu_supports("avx512vl") &&
                            __builtin_cpu_supports("fma");
    return has;
#else
    return false;
#endif
}

namespace detail {
// Set during static initialisation, so the wide loops start on wherever the machine has the unit.
bool gWideOn = wideUnit();
}  // namespace detail

// ANDing with wideUnit() means turning the loops on never enables them on a machine without the
// unit.
void useWideSpans(bool use) { detail::gWideOn = use && wideUnit(); }

}  // namespace ks
