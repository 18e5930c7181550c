// tests/real_vector.h: three-component vectors of doubles, for references worked out in double
// precision beside the library's 16.16 geometry.
#ifndef KESTRINE_TESTS_REAL_VECTOR_H
#define KESTRINE_TESTS_REAL_VECTOR_H

#include "kestrine.h"
#include "test_values.h"

struct D3 {
    double x, y, z;
};
inline D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
inline D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
inline D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
inline double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
inline D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
inline D3 d3(const KsVector& v) { return {fl(v.x), fl(v.y), fl(v.z)}; }

#endif
