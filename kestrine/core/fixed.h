// core/fixed.h: the 16.16 building blocks the library's own modules share. Sums that the
// library lets wrap are done in uint32_t, where C++ defines them; products truncate (floor).
#ifndef KESTRINE_CORE_FIXED_H
#define KESTRINE_CORE_FIXED_H

#include <cstdint>
#include <initializer_list>

#include "kestrine.h"

namespace ks {

inline int32_t wrapAdd(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) + static_cast<uint32_t>(b));
}
inline int32_t wrapSub(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint32_t>(a) - static_cast<uint32_t>(b));
}
inline int32_t wrapNeg(int32_t a) { return wrapSub(0, a); }

// Truncating 16.16 product: floor(a x b / 65536), low 32 bits, no saturation.
inline int32_t mulTrunc(int32_t a, int32_t b) {
    return static_cast<int32_t>(static_cast<uint64_t>((int64_t{a} * b) >> 16));
}

// Bits 16..47 of a 64-bit sum of products.
inline int32_t mid32(int64_t sum) { return static_cast<int32_t>(static_cast<uint64_t>(sum >> 16)); }

// Bits 16..47 of a sum of exact 32 x 32-bit products. The terms are added as unsigned 64-bit
// words: a sum that passes a signed word (three or four products near 2^62, entries at
// INT32_MIN) then wraps where C++ defines it, and a wrap at bit 64 leaves bits 16..47 as they
// are, so the result is the exact sum's, bit for bit the same as a signed sum wherever that
// one fits.
inline int32_t mid32Sum(std::initializer_list<int64_t> products) {
    uint64_t sum = 0;
    for (const int64_t p : products) sum += static_cast<uint64_t>(p);
    return static_cast<int32_t>(sum >> 16);
}

// |v| as unsigned: the magnitude of INT32_MIN is 0x80000000.
inline uint32_t magnitude(int32_t v) {
    return v < 0 ? 0u - static_cast<uint32_t>(v) : static_cast<uint32_t>(v);
}

inline int highestBit(uint32_t x) { return 31 - __builtin_clz(x); }   // x must not be 0

inline int32_t saturate(int64_t v) {
    return v > INT32_MAX ? INT32_MAX : v < INT32_MIN ? INT32_MIN : static_cast<int32_t>(v);
}
inline int32_t saturatingAdd(int32_t a, int32_t b) { return saturate(int64_t{a} + b); }

// KsNormalizeVector without its checks, for the library's own use: matrices, vertex normals
// and the rest of the library's geometry work with the library closed too (the square root
// then computes its table entry on the spot), so a late destroy or a matrix built before the
// open never meets the application's refusal.
KsFixed normalizeVector(KsVector* dst, const KsVector* src);

}  // namespace ks

#endif
