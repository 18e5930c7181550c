// core/matrix.cpp: the 4x4 16.16 matrix for row vectors (p' = p x M, row 3 the translation).
// Core operations without argument checks for the library's own use, and the checked public
// operations for applications. Products truncate (floor) and sums wrap, in unsigned or 64-bit
// arithmetic; only the divides named below saturate. Column 3 is never read by the affine
// operations and is held at (0, 0, 0, 1.0) wherever they write a matrix, so the full 4x4
// operations and the array exports never see stale words there.
//
// Every operation computes into a local record first, so an output may be the same record as
// an input.
#include <cmath>
#include <cstring>
#include <numbers>

#include "core/fixed.h"
#include "core/memory.h"
#include "kestrine.h"

namespace {

using ks::highestBit;
using ks::magnitude;
using ks::mid32;
using ks::mulTrunc;
using ks::wrapAdd;
using ks::wrapNeg;
using ks::wrapSub;

constexpr KsFixed kOne = KS_FIXED_ONE;
constexpr int32_t kDegreesToRadians = 1143;   // pi / 180 in 16.16, a little below it

// Arithmetic shift right by s, or left by -s (in unsigned, where bits may leave the top).
inline int32_t shiftBy(int32_t v, int s) {
    if (s >= 0) return v >> s;
    return static_cast<int32_t>(static_cast<uint32_t>(v) << -s);
}

inline bool validMode(int32_t mode) {
    return mode == KS_COMBINE_REPLACE || mode == KS_COMBINE_PRECONCAT ||
           mode == KS_COMBINE_POSTCONCAT;
}

bool refuseMode(int32_t mode) {
    if (validMode(mode)) return false;
    KsSetError(KS_E_BAD_MODE, mode);
    return true;
}

bool refuseNull(bool isNull) {
    if (isNull) KsSetError(KS_E_NULL_ARGUMENT);
    return isNull;
}

// The unit axis of a turn about (x, y, z). The zero vector has no direction: KS_E_ZERO_VECTOR.
bool unitAxis(KsFixed x, KsFixed y, KsFixed z, KsVector* axis) {
    if (x == 0 && y == 0 && z == 0) {
        KsSetError(KS_E_ZERO_VECTOR);
        return false;
    }
    const KsVector given{x, y, z};
    ks::normalizeVector(axis, &given);
    return true;
}

void holdColumn3(KsMatrix& m) {
    m.m[0][3] = 0;
    m.m[1][3] = 0;
    m.m[2][3] = 0;
    m.m[3][3] = kOne;
}

KsMatrix identity() {
    KsMatrix m{};
    for (int i = 0; i < 4; ++i) m.m[i][i] = kOne;
    m.isIdentity = 1;
    m.changed = 1;
    return m;
}

// Writes the 16 entries and the identity flag; the record is marked changed.
void store(KsMatrix* dst, const KsMatrix& src) {
    std::memcpy(dst->m, src.m, sizeof dst->m);
    dst->isIdentity = src.isIdentity;
    dst->changed = 1;
}

// A freshly built transform N joins m by mode: replaced, N x m or m x N.
KsMatrix* combine(KsMatrix* m, const KsMatrix& n, int32_t mode) {
    switch (mode) {
        case KS_COMBINE_REPLACE: store(m, n); return m;
        case KS_COMBINE_PRECONCAT: return KsMultiplyMatrixUnchecked(&n, m, m);
        case KS_COMBINE_POSTCONCAT: return KsMultiplyMatrixUnchecked(m, &n, m);
        default: KsSetError(KS_E_BAD_MODE, mode); return nullptr;
    }
}

// The 9 entries of the 3x3 part, OR-ed as magnitudes: the range used by the scaled inverses.
uint32_t rangeOf(const KsMatrix& m, int size) {
    uint32_t f = 0;
    for (int r = 0; r < size; ++r)
        for (int c = 0; c < size; ++c) f |= magnitude(m.m[r][c]);
    return f;
}

KsVector row(const KsMatrix& m, int r) { return KsVector{m.m[r][0], m.m[r][1], m.m[r][2]}; }

void setRow(KsMatrix& m, int r, const KsVector& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

// a x b, normalised: the rebuilding step of the orthonormalisation.
KsVector unitCross(const KsVector& a, const KsVector& b) {
    KsVector v;
    KsCrossVector(&a, &b, &v);
    ks::normalizeVector(&v, &v);
    return v;
}

// Determinant of the 3x3 minor of m that leaves out row skipRow and column skipCol, expanded
// along its first row: a (ei - fh) - b (di - fg) + c (dh - eg), every product truncated.
int32_t minor3(const KsMatrix& m, int skipRow, int skipCol) {
    int rows[3], cols[3];
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != skipRow) rows[n++] = i;
    for (int i = 0, n = 0; i < 4; ++i)
        if (i != skipCol) cols[n++] = i;
    auto e = [&](int r, int c) { return m.m[rows[r]][cols[c]]; };
    const int32_t t0 = wrapSub(mulTrunc(e(1, 1), e(2, 2)), mulTrunc(e(1, 2), e(2, 1)));
    const int32_t t1 = wrapSub(mulTrunc(e(1, 0), e(2, 2)), mulTrunc(e(1, 2), e(2, 0)));
    const int32_t t2 = wrapSub(mulTrunc(e(1, 0), e(2, 1)), mulTrunc(e(1, 1), e(2, 0)));
    return wrapAdd(wrapSub(mulTrunc(e(0, 0), t0), mulTrunc(e(0, 1), t1)), mulTrunc(e(0, 2), t2));
}

}  // namespace

// ---- Core operations ----------------------------------------------------------------------

KsMatrix* KsSetMatrixIdentityUnchecked(KsMatrix* m) {
    store(m, identity());
    return m;
}

KsMatrix* KsCopyMatrixUnchecked(const KsMatrix* src, KsMatrix* dst) {
    const KsMatrix copy = *src;
    store(dst, copy);
    return dst;
}

KsMatrix* KsMarkMatrixModified(KsMatrix* m) {
    m->isIdentity = 0;
    m->changed = 1;
    return m;
}

int32_t KsIsMatrixIdentity(const KsMatrix* m) {
    if (refuseNull(m == nullptr)) return 0;
    return m->isIdentity ? 1 : 0;
}

KsMatrix* KsMultiplyMatrixUnchecked(const KsMatrix* a, const KsMatrix* b, KsMatrix* out) {
    if (a->isIdentity) return KsCopyMatrixUnchecked(b, out);
    if (b->isIdentity) return KsCopyMatrixUnchecked(a, out);
    KsMatrix product;
    KsFixedMatMulAffine(a, b, &product);
    holdColumn3(product);
    product.isIdentity = 0;
    store(out, product);
    return out;
}

KsMatrix* KsMultiplyMatrixFull(const KsMatrix* a, const KsMatrix* b, KsMatrix* out) {
    if (a->isIdentity) return KsCopyMatrixUnchecked(b, out);
    if (b->isIdentity) return KsCopyMatrixUnchecked(a, out);
    KsMatrix product;
    KsFixedMatMul4x4(a, b, &product);
    product.isIdentity = 0;
    store(out, product);
    return out;
}

KsMatrix* KsTransformMatrixUnchecked(KsMatrix* m, const KsMatrix* by, int32_t mode) {
    const KsMatrix n = *by;
    return combine(m, n, mode);
}

KsMatrix* KsTranslateMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode) {
    if (refuseMode(mode)) return nullptr;
    KsMatrix r = *m;
    const KsFixed v[3] = {x, y, z};
    switch (mode) {
        case KS_COMBINE_REPLACE:
            r = identity();
            r.m[3][0] = x;
            r.m[3][1] = y;
            r.m[3][2] = z;
            break;
        case KS_COMBINE_PRECONCAT:   // the translation acts first, along m's own axes
            for (int c = 0; c < 3; ++c) {
                const int32_t moved =
                    wrapAdd(wrapAdd(mulTrunc(x, m->m[0][c]), mulTrunc(y, m->m[1][c])), mulTrunc(z, m->m[2][c]));
                r.m[3][c] = wrapAdd(m->m[3][c], moved);
            }
            break;
        default:                     // the translation acts last, in the parent's space
            for (int c = 0; c < 3; ++c) r.m[3][c] = wrapAdd(m->m[3][c], v[c]);
            break;
    }
    r.isIdentity = 0;
    store(m, r);
    return m;
}

KsMatrix* KsScaleMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode) {
    if (refuseMode(mode)) return nullptr;
    KsMatrix r = *m;
    const KsFixed v[3] = {x, y, z};
    switch (mode) {
        case KS_COMBINE_REPLACE:
            r = identity();
            for (int i = 0; i < 3; ++i) r.m[i][i] = v[i];
            break;
        case KS_COMBINE_PRECONCAT:   // the axis rows, all four columns
            for (int i = 0; i < 3; ++i)
                for (int c = 0; c < 4; ++c) r.m[i][c] = mulTrunc(m->m[i][c], v[i]);
            break;
        default:                     // columns 0..2, the translation row included
            for (int rr = 0; rr < 4; ++rr)
                for (int c = 0; c < 3; ++c) r.m[rr][c] = mulTrunc(m->m[rr][c], v[c]);
            break;
    }
    r.isIdentity = 0;
    store(m, r);
    return m;
}

// K is the matrix with p x K = v x p for v = (x, y, z).
KsMatrix* KsCrossMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode) {
    if (refuseMode(mode)) return nullptr;
    const KsMatrix& o = *m;   // read only before r is stored
    KsMatrix r = o;
    switch (mode) {
        case KS_COMBINE_REPLACE:
            r = KsMatrix{{{0, z, wrapNeg(y), 0},
                          {wrapNeg(z), 0, x, 0},
                          {y, wrapNeg(x), 0, 0},
                          {0, 0, 0, kOne}},
                         0, 1};
            break;
        case KS_COMBINE_PRECONCAT:   // K x M: rows 0..2 rebuilt, the translation kept
            for (int c = 0; c < 3; ++c) {
                r.m[0][c] = wrapSub(mulTrunc(z, o.m[1][c]), mulTrunc(y, o.m[2][c]));
                r.m[1][c] = wrapSub(mulTrunc(x, o.m[2][c]), mulTrunc(z, o.m[0][c]));
                r.m[2][c] = wrapSub(mulTrunc(y, o.m[0][c]), mulTrunc(x, o.m[1][c]));
            }
            break;
        default:                     // M x K: every row, the translation included
            for (int rr = 0; rr < 4; ++rr) {
                r.m[rr][0] = wrapSub(mulTrunc(y, o.m[rr][2]), mulTrunc(z, o.m[rr][1]));
                r.m[rr][1] = wrapSub(mulTrunc(z, o.m[rr][0]), mulTrunc(x, o.m[rr][2]));
                r.m[rr][2] = wrapSub(mulTrunc(x, o.m[rr][1]), mulTrunc(y, o.m[rr][0]));
            }
            break;
    }
    holdColumn3(r);
    r.isIdentity = 0;
    store(m, r);
    return m;
}

// Rotation about a unit axis from a = 1 - cos and b = sin. A positive angle turns the x axis
// toward the y axis about +z.
KsMatrix* KsRotateMatrixCosSin(KsMatrix* m, const KsVector* axis, KsFixed oneMinusCos,
                               KsFixed sin, int32_t mode) {
    if (refuseMode(mode)) return nullptr;
    const KsFixed x = axis->x, y = axis->y, z = axis->z;
    const KsFixed a = oneMinusCos, b = sin;
    KsMatrix rot = identity();
    rot.isIdentity = 0;
    rot.m[0][0] = wrapSub(kOne, mulTrunc(a, wrapSub(kOne, mulTrunc(x, x))));
    rot.m[0][1] = wrapAdd(mulTrunc(a, mulTrunc(x, y)), mulTrunc(b, z));
    rot.m[0][2] = wrapSub(mulTrunc(a, mulTrunc(x, z)), mulTrunc(b, y));
    rot.m[1][0] = wrapSub(mulTrunc(a, mulTrunc(x, y)), mulTrunc(b, z));
    rot.m[1][1] = wrapSub(kOne, mulTrunc(a, wrapSub(kOne, mulTrunc(y, y))));
    rot.m[1][2] = wrapAdd(mulTrunc(a, mulTrunc(y, z)), mulTrunc(b, x));
    rot.m[2][0] = wrapAdd(mulTrunc(a, mulTrunc(x, z)), mulTrunc(b, y));
    rot.m[2][1] = wrapSub(mulTrunc(a, mulTrunc(y, z)), mulTrunc(b, x));
    rot.m[2][2] = wrapSub(kOne, mulTrunc(a, wrapSub(kOne, mulTrunc(z, z))));
    combine(m, rot, mode);
    m->isIdentity = 0;
    return m;
}

// The angle in degrees becomes radians through the 1143 constant; the radians are rounded to
// single precision before the double-precision sine and cosine.
KsMatrix* KsRotateMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed angle,
                                  int32_t mode) {
    const int32_t r = mulTrunc(angle, kDegreesToRadians);
    const double radians = static_cast<double>(static_cast<float>(r / 65536.0));
    const auto b = static_cast<KsFixed>(std::sin(radians) * 65536.0);   // |value| <= 65536
    const auto c = static_cast<KsFixed>(std::cos(radians) * 65536.0);
    const KsVector axis{x, y, z};
    return KsRotateMatrixCosSin(m, &axis, wrapSub(kOne, c), b, mode);
}

KsMatrix* KsRotateMatrixCosineUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z,
                                        KsFixed cosine, int32_t sign, int32_t mode) {
    // 1 - cos^2 is negative only for a cosine beyond +-1.0, which the checked form refuses;
    // here such a sine is taken as 0 rather than the square root of a negative number.
    const double square = wrapSub(kOne, mulTrunc(cosine, cosine)) / 65536.0;
    const double root = square > 0.0 ? std::sqrt(square) * 65536.0 : 0.0;
    KsFixed b = root >= 2147483647.0 ? INT32_MAX : static_cast<KsFixed>(root);
    if (sign < 0) b = wrapNeg(b);
    const KsVector axis{x, y, z};
    return KsRotateMatrixCosSin(m, &axis, wrapSub(kOne, cosine), b, mode);
}

// Affine inverse: the adjugate of the 3x3 part scaled by 1 / det, then the translation row
// carried through it. A zero determinant leaves the adjugate unscaled. The flags of out are
// left as they were.
KsFixed KsInvertMatrixCofactors(const KsMatrix* in, KsMatrix* out) {
    const auto& m = in->m;
    KsMatrix o = *out;
    o.m[0][0] = wrapSub(mulTrunc(m[1][1], m[2][2]), mulTrunc(m[1][2], m[2][1]));
    o.m[1][0] = wrapSub(mulTrunc(m[1][2], m[2][0]), mulTrunc(m[1][0], m[2][2]));
    o.m[2][0] = wrapSub(mulTrunc(m[1][0], m[2][1]), mulTrunc(m[1][1], m[2][0]));
    o.m[0][1] = wrapSub(mulTrunc(m[0][2], m[2][1]), mulTrunc(m[0][1], m[2][2]));
    o.m[1][1] = wrapSub(mulTrunc(m[0][0], m[2][2]), mulTrunc(m[0][2], m[2][0]));
    o.m[2][1] = wrapSub(mulTrunc(m[0][1], m[2][0]), mulTrunc(m[0][0], m[2][1]));
    o.m[0][2] = wrapSub(mulTrunc(m[0][1], m[1][2]), mulTrunc(m[0][2], m[1][1]));
    o.m[1][2] = wrapSub(mulTrunc(m[0][2], m[1][0]), mulTrunc(m[0][0], m[1][2]));
    o.m[2][2] = wrapSub(mulTrunc(m[0][0], m[1][1]), mulTrunc(m[0][1], m[1][0]));
    const KsFixed det =
        wrapAdd(wrapAdd(mulTrunc(m[0][0], o.m[0][0]), mulTrunc(m[0][1], o.m[1][0])), mulTrunc(m[0][2], o.m[2][0]));
    if (det != 0) {
        const KsFixed inv = KsFixedDiv(kOne, det);
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) o.m[r][c] = mulTrunc(o.m[r][c], inv);
    }
    for (int c = 0; c < 3; ++c) {
        const int32_t t = wrapAdd(wrapAdd(mulTrunc(m[3][0], o.m[0][c]), mulTrunc(m[3][1], o.m[1][c])),
                                  mulTrunc(m[3][2], o.m[2][c]));
        o.m[3][c] = wrapNeg(t);
    }
    holdColumn3(o);
    std::memcpy(out->m, o.m, sizeof out->m);
    return det;
}

KsMatrix* KsInvertMatrixAffine(const KsMatrix* in, KsMatrix* out) {
    if (in->isIdentity) return KsCopyMatrixUnchecked(in, out);
    KsInvertMatrixCofactors(in, out);
    out->isIdentity = 0;
    out->changed = 1;
    return out;
}

// General inverse: the transposed matrix of cofactors scaled by 1 / det (unscaled when det is
// 0). The flags of out are left as they were.
KsFixed KsInvertMatrixFullCofactors(const KsMatrix* in, KsMatrix* out) {
    KsMatrix o = *out;
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 4; ++c) {
            const int32_t minor = minor3(*in, r, c);
            o.m[c][r] = ((r + c) & 1) != 0 ? wrapNeg(minor) : minor;
        }
    }
    int32_t det = 0;
    for (int c = 0; c < 4; ++c) det = wrapAdd(det, mulTrunc(in->m[0][c], o.m[c][0]));
    if (det != 0) {
        const KsFixed inv = KsFixedDiv(kOne, det);
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 4; ++c) o.m[r][c] = mulTrunc(o.m[r][c], inv);
    }
    std::memcpy(out->m, o.m, sizeof out->m);
    return det;
}

KsMatrix* KsInvertMatrixFull(const KsMatrix* in, KsMatrix* out) {
    if (in->isIdentity) return KsCopyMatrixUnchecked(in, out);
    KsInvertMatrixFullCofactors(in, out);
    out->isIdentity = 0;
    out->changed = 1;
    return out;
}

// The entries are brought to a top bit of 16 (1.0 range) before inverting, so that the
// determinant neither overflows nor vanishes, and the result is shifted back.
KsMatrix* KsInvertMatrixFullScaled(const KsMatrix* in, KsMatrix* out) {
    const uint32_t f = rangeOf(*in, 4);
    if (f == 0) return KsCopyMatrixUnchecked(in, out);
    const int s = highestBit(f) - 16;
    KsMatrix scratch = *in;
    for (auto& r : scratch.m)
        for (auto& e : r) e = shiftBy(e, s);
    KsMatrix result = *out;
    KsInvertMatrixFull(&scratch, &result);
    for (auto& r : result.m)
        for (auto& e : r) e = shiftBy(e, s);
    store(out, result);
    return out;
}

KsMatrix* KsOrthonormalizeMatrixUnchecked(const KsMatrix* in, KsMatrix* out) {
    if (in->isIdentity) return KsCopyMatrixUnchecked(in, out);
    KsMatrix o = *in;   // row 3 is kept whole
    KsVector r0, r1, r2;
    const KsVector i0 = row(*in, 0), i1 = row(*in, 1), i2 = row(*in, 2);
    ks::normalizeVector(&r0, &i0);
    ks::normalizeVector(&r1, &i1);
    ks::normalizeVector(&r2, &i2);
    const uint32_t p = magnitude(KsFixedDot3(&r1, &r2));
    const uint32_t q = magnitude(KsFixedDot3(&r2, &r0));
    const uint32_t r = magnitude(KsFixedDot3(&r0, &r1));
    // The most nearly orthogonal pair stays; the other rows are rebuilt from it.
    if (r <= p && r <= q) {
        r2 = unitCross(r0, r1);
        r1 = unitCross(r2, r0);
    } else if (p < q) {
        r0 = unitCross(r1, r2);
        r2 = unitCross(r0, r1);
    } else {
        r1 = unitCross(r2, r0);
        r0 = unitCross(r1, r2);
        ks::normalizeVector(&r2, &r2);
        r1 = unitCross(r2, r0);
    }
    setRow(o, 0, r0);
    setRow(o, 1, r1);
    setRow(o, 2, r2);
    o.m[0][3] = 0;
    o.m[1][3] = 0;
    o.m[2][3] = 0;
    o.isIdentity = 0;
    store(out, o);
    return out;
}

// ---- Public operations --------------------------------------------------------------------

KsMatrix* KsCreateMatrix(void) {
    auto* m = ks::allocateRecord<KsMatrix>();
    if (m == nullptr) return nullptr;
    return KsSetMatrixIdentityUnchecked(m);
}

int32_t KsDestroyMatrix(KsMatrix* m) {
    if (refuseNull(m == nullptr)) return 0;
    ks::release(m);
    return -1;
}

KsMatrix* KsDuplicateMatrix(const KsMatrix* m) {
    if (refuseNull(m == nullptr)) return nullptr;
    auto* copy = ks::allocateRecord<KsMatrix>();
    if (copy == nullptr) return nullptr;
    return KsCopyMatrixUnchecked(m, copy);
}

KsMatrix* KsCopyMatrix(const KsMatrix* src, KsMatrix* dst) {
    if (refuseNull(src == nullptr || dst == nullptr)) return nullptr;
    return KsCopyMatrixUnchecked(src, dst);
}

KsMatrix* KsSetMatrixIdentity(KsMatrix* m) {
    if (refuseNull(m == nullptr)) return nullptr;
    return KsSetMatrixIdentityUnchecked(m);
}

KsMatrix* KsSetMatrixElement(KsMatrix* m, int32_t row, int32_t col, KsFixed value) {
    if (refuseNull(m == nullptr)) return nullptr;
    if (row < 0 || row > 3 || col < 0 || col > 3) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return nullptr;
    }
    m->m[row][col] = value;
    return KsMarkMatrixModified(m);
}

// Column 3 reads as the affine (0, 0, 0, 1.0) whatever is stored there.
KsFixed KsGetMatrixElement(const KsMatrix* m, int32_t row, int32_t col) {
    if (refuseNull(m == nullptr)) return 0;
    if (row < 0 || row > 3 || col < 0 || col > 3) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return 0;
    }
    if (col == 3) return row == 3 ? kOne : 0;
    return m->m[row][col];
}

KsMatrix* KsSetMatrixArray(KsMatrix* m, const int32_t values[16]) {
    if (refuseNull(m == nullptr || values == nullptr)) return nullptr;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m->m[r][c] = values[4 * r + c];
    return KsMarkMatrixModified(m);
}

int32_t* KsGetMatrixArray(const KsMatrix* m, int32_t values[16]) {
    if (refuseNull(m == nullptr || values == nullptr)) return nullptr;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) values[4 * r + c] = m->m[r][c];
    return values;
}

KsMatrix* KsSetMatrixArrayTransposed(KsMatrix* m, const int32_t values[16]) {
    if (refuseNull(m == nullptr || values == nullptr)) return nullptr;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) m->m[r][c] = values[4 * c + r];
    return KsMarkMatrixModified(m);
}

// Columns 0..2 as stored; the last column of the export is the affine (0, 0, 0, 1.0).
int32_t* KsGetMatrixArrayTransposed(const KsMatrix* m, int32_t values[16]) {
    if (refuseNull(m == nullptr || values == nullptr)) return nullptr;
    for (int c = 0; c < 3; ++c)
        for (int r = 0; r < 4; ++r) values[4 * c + r] = m->m[r][c];
    values[12] = 0;
    values[13] = 0;
    values[14] = 0;
    values[15] = kOne;
    return values;
}

KsMatrix* KsTransformMatrix(KsMatrix* m, const KsMatrix* by, int32_t mode) {
    if (refuseNull(m == nullptr || by == nullptr)) return nullptr;
    if (refuseMode(mode)) return nullptr;
    return KsTransformMatrixUnchecked(m, by, mode);
}

KsMatrix* KsMultiplyMatrix(const KsMatrix* a, const KsMatrix* b, KsMatrix* out) {
    if (refuseNull(a == nullptr || b == nullptr || out == nullptr)) return nullptr;
    return KsMultiplyMatrixUnchecked(a, b, out);
}

KsMatrix* KsOrthonormalizeMatrix(const KsMatrix* in, KsMatrix* out) {
    if (refuseNull(in == nullptr || out == nullptr)) return nullptr;
    return KsOrthonormalizeMatrixUnchecked(in, out);
}

// Affine inverse with the 3x3 part brought to a top bit of 16 first. The scratch's translation
// is shifted with it, which leaves the inverse's translation right as computed; only the axis
// rows are shifted back.
KsMatrix* KsInvertMatrix(const KsMatrix* in, KsMatrix* out) {
    if (refuseNull(in == nullptr || out == nullptr)) return nullptr;
    const uint32_t f = rangeOf(*in, 3);
    if (f == 0) return KsCopyMatrixUnchecked(in, out);
    const int s = highestBit(f) - 16;
    if (s == 0) return KsInvertMatrixAffine(in, out);
    KsMatrix scratch = *in;
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 3; ++c) scratch.m[r][c] = shiftBy(in->m[r][c], s);
    holdColumn3(scratch);
    scratch.isIdentity = 0;
    KsMatrix result = *out;
    KsInvertMatrixCofactors(&scratch, &result);
    for (int r = 0; r < 3; ++r)
        for (int c = 0; c < 3; ++c) result.m[r][c] = shiftBy(result.m[r][c], s);
    result.isIdentity = 0;
    store(out, result);
    return out;
}

KsMatrix* KsTranslateMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode) {
    if (refuseNull(m == nullptr)) return nullptr;
    return KsTranslateMatrixUnchecked(m, x, y, z, mode);
}

KsMatrix* KsScaleMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode) {
    if (refuseNull(m == nullptr)) return nullptr;
    return KsScaleMatrixUnchecked(m, x, y, z, mode);
}

KsMatrix* KsRotateMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed angle,
                         int32_t mode) {
    if (refuseNull(m == nullptr)) return nullptr;
    if (refuseMode(mode)) return nullptr;
    KsVector axis;
    if (!unitAxis(x, y, z, &axis)) return nullptr;
    return KsRotateMatrixUnchecked(m, axis.x, axis.y, axis.z, angle, mode);
}

KsMatrix* KsRotateMatrixCosine(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed cosine,
                               int32_t sign, int32_t mode) {
    if (refuseNull(m == nullptr)) return nullptr;
    if (refuseMode(mode)) return nullptr;
    KsVector axis;
    if (!unitAxis(x, y, z, &axis)) return nullptr;
    if (cosine < -kOne || cosine > kOne) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return nullptr;
    }
    return KsRotateMatrixCosineUnchecked(m, axis.x, axis.y, axis.z, cosine, sign, mode);
}

// The axis is the normalised skew part (m12 - m21, m20 - m02, m01 - m10), whose length is
// twice the sine; the trace minus one is twice the cosine.
KsMatrix* KsGetMatrixRotation(KsMatrix* m, KsVector* axis, KsFixed* angle) {
    if (refuseNull(m == nullptr || axis == nullptr || angle == nullptr)) return nullptr;
    const KsVector w{wrapSub(m->m[1][2], m->m[2][1]), wrapSub(m->m[2][0], m->m[0][2]),
                     wrapSub(m->m[0][1], m->m[1][0])};
    const KsFixed length = ks::normalizeVector(axis, &w);
    const int64_t trace = int64_t{m->m[0][0]} + m->m[1][1] + m->m[2][2] - kOne;
    const double radians = std::atan2(length / 65536.0, static_cast<double>(trace) / 65536.0);
    *angle = static_cast<KsFixed>(radians * 180.0 / std::numbers::pi * 65536.0);   // |value| <= 180.0
    return m;
}

// The sums of products go through ks::mid32Sum, which keeps them defined for entries at
// INT32_MIN (bits 16..47 of the exact sum, as everywhere else).
KsVector* KsTransformPoint(KsVector* p, const KsMatrix* m) {
    if (refuseNull(p == nullptr || m == nullptr)) return nullptr;
    const KsVector v = *p;
    int32_t out[3];
    for (int c = 0; c < 3; ++c) {
        const int32_t sum = ks::mid32Sum({int64_t{v.x} * m->m[0][c], int64_t{v.y} * m->m[1][c],
                                          int64_t{v.z} * m->m[2][c]});
        out[c] = wrapAdd(sum, m->m[3][c]);
    }
    *p = KsVector{out[0], out[1], out[2]};
    return p;
}

KsVector* KsTransformVector(KsVector* v, const KsMatrix* m) {
    if (refuseNull(v == nullptr || m == nullptr)) return nullptr;
    const KsVector u = *v;
    int32_t out[3];
    for (int c = 0; c < 3; ++c) {
        out[c] = ks::mid32Sum({int64_t{u.x} * m->m[0][c], int64_t{u.y} * m->m[1][c], int64_t{u.z} * m->m[2][c]});
    }
    *v = KsVector{out[0], out[1], out[2]};
    return v;
}
