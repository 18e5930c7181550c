// core/fixed.cpp: 16.16 arithmetic, vectors, the square-root table and the matrix-product
// kernels. Owns the square-root table (built at open, freed at close). Products truncate
// (floor) and wrap; only KsFixedMul and KsFixedDiv saturate. Wrapping sums are done in
// uint32_t, where C++ defines them.
#include <algorithm>
#include <cmath>
#include <initializer_list>
#include <cstring>

#include "core/fixed.h"
#include "core/memory.h"
#include "kestrine.h"

namespace {

using ks::highestBit;
using ks::magnitude;
using ks::mulTrunc;
using ks::wrapAdd;
using ks::wrapSub;

constexpr int32_t kSqrtEntries = 3073;   // sqrt(1 + i/1024) for i = 0..3072, as 1.23 values
uint32_t* gSqrtTable = nullptr;

uint32_t sqrtEntry(int32_t i) {
    const float x = 1.0f + static_cast<float>(i) / 1024.0f;         // exact in single precision
    const float root = static_cast<float>(std::sqrt(static_cast<double>(x)));
    return static_cast<uint32_t>(std::ldexp(static_cast<double>(root), 23));   // exact
}

// Shared by both normalisations: scales src into dst to 14 significant bits, then to unit
// length. Returns the length of the original vector. src must not be the zero vector.
KsFixed normalize(KsVector* dst, const KsVector* src) {
    const uint32_t m = magnitude(src->x) | magnitude(src->y) | magnitude(src->z);
    const int p = highestBit(m);
    const bool shiftedRight = p > 13;
    const int s = shiftedRight ? p - 13 : 13 - p;
    KsVector v = *src;
    if (shiftedRight) {
        v.x >>= s; v.y >>= s; v.z >>= s;
    } else {
        v.x = static_cast<int32_t>(static_cast<uint32_t>(v.x) << s);
        v.y = static_cast<int32_t>(static_cast<uint32_t>(v.y) << s);
        v.z = static_cast<int32_t>(static_cast<uint32_t>(v.z) << s);
    }
    const int32_t q = (v.x * v.x + v.y * v.y + v.z * v.z) >> 16;   // each |v| < 2^14: no overflow
    const KsFixed length = static_cast<KsFixed>(KsFixedSqrt(static_cast<uint32_t>(q)));
    const KsFixed inverse = KsFixedDiv(KS_FIXED_ONE, length);
    dst->x = mulTrunc(v.x, inverse);
    dst->y = mulTrunc(v.y, inverse);
    dst->z = mulTrunc(v.z, inverse);
    // A vector longer than 16.16 can hold (up to sqrt(3) x 32768.0) reports the largest length.
    if (!shiftedRight) return length >> s;
    return static_cast<KsFixed>(std::min<int64_t>(int64_t{length} << s, INT32_MAX));
}

// A null vector gives KS_E_NULL_ARGUMENT; a closed library (no square-root table)
// KS_E_NO_DEVICE, the code of every call that needs the library open.
bool refuseVector(bool missing) {
    if (missing) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return true;
    }
    if (gSqrtTable == nullptr) {
        KsSetError(KS_E_NO_DEVICE);
        return true;
    }
    return false;
}

}  // namespace

KsFixed KsFixedMul(KsFixed a, KsFixed b) {
    const int64_t p = int64_t{a} * b;
    const int64_t r = p >> 16;
    if (r >= INT32_MIN && r <= INT32_MAX) return static_cast<KsFixed>(r);
    return (a < 0) == (b < 0) ? INT32_MAX : INT32_MIN;
}

KsFixed KsFixedDiv(KsFixed a, KsFixed b) {
    if (a == 0) return 0;
    if (b == 0) return a;
    // |a| >> 15 reaching |b| means the quotient reaches 32768.0. The shift is arithmetic on
    // the 32-bit magnitude, so |0x80000000| stays negative and always saturates.
    const uint32_t absA = magnitude(a), absB = magnitude(b);
    if (static_cast<uint32_t>(static_cast<int32_t>(absA) >> 15) >= absB)
        return (a ^ b) >= 0 ? INT32_MAX : INT32_MIN;
    return static_cast<KsFixed>((int64_t{a} * 65536) / b);
}

// Without the table (before the library opens, after it closes) the entry is worked out on
// the spot the way the table was filled, so the result is the same, only slower.
uint32_t KsFixedSqrt(uint32_t x) {
    if (x == 0) return 0;
    const int h = 30 - 2 * (highestBit(x) / 2);
    const uint32_t i = ((x << h) - 0x3FF80000u) >> 20;
    const int k = h / 2;
    const uint32_t entry = gSqrtTable != nullptr ? gSqrtTable[i] : sqrtEntry(static_cast<int32_t>(i));
    return k >= 1 ? (entry + (1u << (k - 1))) >> k : entry;
}

KsFixed KsFixedDot3(const KsVector* a, const KsVector* b) {
    return ks::mid32Sum({int64_t{a->x} * b->x, int64_t{a->y} * b->y, int64_t{a->z} * b->z});
}

KsVector* KsAddVector(const KsVector* a, const KsVector* b, KsVector* out) {
    *out = {wrapAdd(a->x, b->x), wrapAdd(a->y, b->y), wrapAdd(a->z, b->z)};
    return out;
}

KsVector* KsSubVector(const KsVector* a, const KsVector* b, KsVector* out) {
    *out = {wrapSub(a->x, b->x), wrapSub(a->y, b->y), wrapSub(a->z, b->z)};
    return out;
}

KsVector* KsScaleVector(const KsVector* v, KsFixed s, KsVector* out) {
    *out = {mulTrunc(v->x, s), mulTrunc(v->y, s), mulTrunc(v->z, s)};
    return out;
}

KsVector* KsAddScaledVector(const KsVector* a, const KsVector* b, KsFixed s, KsVector* out) {
    *out = {wrapAdd(a->x, mulTrunc(b->x, s)), wrapAdd(a->y, mulTrunc(b->y, s)),
            wrapAdd(a->z, mulTrunc(b->z, s))};
    return out;
}

KsVector* KsCrossVector(const KsVector* a, const KsVector* b, KsVector* out) {
    *out = {wrapSub(mulTrunc(a->y, b->z), mulTrunc(a->z, b->y)),
            wrapSub(mulTrunc(a->z, b->x), mulTrunc(a->x, b->z)),
            wrapSub(mulTrunc(a->x, b->y), mulTrunc(a->y, b->x))};
    return out;
}

KsVector* KsReflectVector(const KsVector* a, const KsVector* n, KsVector* out) {
    const int32_t twice = wrapAdd(KsFixedDot3(a, n), KsFixedDot3(a, n));
    *out = {wrapSub(a->x, mulTrunc(n->x, twice)), wrapSub(a->y, mulTrunc(n->y, twice)),
            wrapSub(a->z, mulTrunc(n->z, twice))};
    return out;
}

// The library's own normalisation: no argument checks, and it works whether or not the
// library is open (vertex normals are recomputed when an application destroys a polygon of
// its own scene after the close).
KsFixed ks::normalizeVector(KsVector* dst, const KsVector* src) {
    if (src->x == 0 && src->y == 0 && src->z == 0) {
        *dst = *src;
        return 0;
    }
    return normalize(dst, src);
}

// The public forms need an open library, like every square-root computation offered to
// applications; before the open and after the close they are refused. A refused call leaves
// dst as the zero vector, so a caller that reads it back reads the zero-vector case.
KsFixed KsNormalizeVector(KsVector* dst, const KsVector* src) {
    if (refuseVector(dst == nullptr || src == nullptr)) {
        if (dst != nullptr) *dst = KsVector{0, 0, 0};
        return 0;
    }
    return ks::normalizeVector(dst, src);
}

KsFixed KsNormalizeVectorInPlace(KsVector* v) {
    if (refuseVector(v == nullptr)) return 0;
    return ks::normalizeVector(v, v);
}

KsVector* KsUnitVector(KsVector* v) {
    KsNormalizeVector(v, v);
    return v;
}

KsVector* KsUnitVectorInPlace(KsVector* v) {
    KsNormalizeVectorInPlace(v);
    return v;
}

// The sums are kept in unsigned words (see ks::mid32Sum): entries at INT32_MIN make products
// of 2^62, and three or four of them pass a signed 64-bit word.
void KsFixedMatMulAffine(const KsMatrix* a, const KsMatrix* b, KsMatrix* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int32_t sum = ks::mid32Sum({int64_t{a->m[r][0]} * b->m[0][c], int64_t{a->m[r][1]} * b->m[1][c],
                                              int64_t{a->m[r][2]} * b->m[2][c]});
            out->m[r][c] = r < 3 ? sum : wrapAdd(sum, b->m[3][c]);
        }
    }
}

void KsFixedMatMul4x4(const KsMatrix* a, const KsMatrix* b, KsMatrix* out) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            out->m[r][c] = ks::mid32Sum({int64_t{a->m[r][0]} * b->m[0][c], int64_t{a->m[r][1]} * b->m[1][c],
                                         int64_t{a->m[r][2]} * b->m[2][c], int64_t{a->m[r][3]} * b->m[3][c]});
        }
    }
}

uint32_t* KsBuildSqrtTable(void) {
    auto* table = static_cast<uint32_t*>(ks::allocate(kSqrtEntries * sizeof(uint32_t)));
    if (table == nullptr) return nullptr;
    for (int32_t i = 0; i < kSqrtEntries; ++i) table[i] = sqrtEntry(i);
    ks::release(gSqrtTable);
    gSqrtTable = table;
    return table;
}

void KsFreeSqrtTable(void) { KsDropSqrtTable(); }

uint32_t* KsDropSqrtTable(void) {
    uint32_t* const table = gSqrtTable;
    ks::release(table);
    gSqrtTable = nullptr;
    return table;
}

// ---- 32.32 helpers ------------------------------------------------------------------------

namespace {

inline uint64_t magnitude64(int64_t v) {
    return v < 0 ? 0u - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
}

inline int64_t withSign(uint64_t mag, bool negative) {
    return static_cast<int64_t>(negative ? 0u - mag : mag);
}

constexpr uint64_t kMax64 = 0x7FFFFFFFFFFFFFFFull;

}  // namespace

int64_t* KsFixed64Add(int64_t* result, int64_t a, int64_t b) {
    *result = static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
    return result;
}

int64_t* KsFixed64Sub(int64_t* result, int64_t a, int64_t b) {
    *result = static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
    return result;
}

// Operands are brought to 32 significant bits and multiplied; small operands (total shift of
// 32 or more) lose nothing that reaches the result. With a total shift below 32 an operand
// holds bits the 32-bit cut would drop, so the product is taken exactly in 128 bits and
// saturates only when it really overflows.
int64_t* KsFixed64Mul(int64_t* result, int64_t a, int64_t b) {
    if (a == 0 || b == 0) {
        *result = 0;
        return result;
    }
    const bool negative = (a < 0) != (b < 0);
    uint64_t ma = magnitude64(a), mb = magnitude64(b);
    int s = 0;
    for (uint64_t* m : {&ma, &mb}) {
        if ((*m >> 32) == 0) { *m <<= 32; s += 32; }
        if ((*m >> 32) < 0x10000u) { *m <<= 16; s += 16; }
    }
    uint64_t mag;
    if (s < 32) {
        const unsigned __int128 exact =
            (static_cast<unsigned __int128>(magnitude64(a)) * magnitude64(b)) >> 32;
        mag = exact > kMax64 ? kMax64 : static_cast<uint64_t>(exact);
    } else if (s < 96) {
        const uint64_t p = (ma >> 32) * (mb >> 32);
        mag = p >> (s - 32);
    } else {
        mag = 0;
    }
    *result = withSign(mag, negative);
    return result;
}

int64_t* KsFixed64Div(int64_t* result, int64_t a, int64_t b) {
    if (a == 0) {
        *result = 0;
        return result;
    }
    if (b == 0) {
        *result = a;
        return result;
    }
    const bool negative = (a < 0) != (b < 0);
    uint64_t ma = magnitude64(a), mb = magnitude64(b);
    const int sa = __builtin_clzll(ma), sb = __builtin_clzll(mb);
    ma <<= sa;
    mb <<= sb;
    const uint64_t A = ma >> 32, B = mb >> 32;
    const uint64_t q = ((A << 31) / B) & 0xFFFFFFFFu;   // a 32-bit quotient
    const int shift = sa - sb + 31;
    uint64_t mag;
    if (shift < 0) mag = kMax64;
    else if (shift >= 64) mag = 0;
    else mag = (q << 32) >> shift;
    if (mag > kMax64) mag = kMax64;   // a quotient of 2^31 or more with no shift left to take it
    *result = withSign(mag, negative);
    return result;
}
