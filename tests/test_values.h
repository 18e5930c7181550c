// tests/test_values.h: value helpers shared by the tests: 16.16 literals from reals and back,
// and record comparisons.
#ifndef KESTRINE_TESTS_TEST_VALUES_H
#define KESTRINE_TESTS_TEST_VALUES_H

#include <cmath>

#include "kestrine.h"

// A real as 16.16, truncated toward zero as a cast does.
inline KsFixed fx(double v) { return static_cast<KsFixed>(v * 65536.0); }
// A real as 16.16, rounded to the nearest step.
inline KsFixed fxRounded(double v) { return static_cast<KsFixed>(std::lround(v * 65536.0)); }
// A 16.16 value as a real.
inline double fl(KsFixed v) { return v / 65536.0; }

inline bool operator==(const KsRect& a, const KsRect& b) {
    return a.x == b.x && a.y == b.y && a.width == b.width && a.height == b.height;
}

#endif
