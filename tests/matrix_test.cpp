// Matrices: the worked examples, the combine modes against an exact double reference, the
// rotation and inverse identities with stated tolerances, and the argument checks.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <string>
#include <vector>

#include "core/memory.h"
#include "kestrine.h"
#include "library_fixture.h"

namespace {

// The helpers below read entries as 16.16 fixed point: the value times 65536.
constexpr KsFixed kOne = KS_FIXED_ONE;

using D4 = std::array<std::array<double, 4>, 4>;

// Dividing by 65536 is exact, because every 32-bit entry fits in a double's mantissa.
D4 toDouble(const KsMatrix& m) {
    D4 d{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c) d[r][c] = m.m[r][c] / 65536.0;
    return d;
}

// A plain row-by-column product a × b. Translations sit in row 3, so points are row vectors
// multiplied on the left.
D4 product(const D4& a, const D4& b) {
    D4 p{};
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            for (int k = 0; k < 4; ++k) p[r][c] += a[r][k] * b[k][c];
    return p;
}

D4 identityD() {
    D4 d{};
    for (int i = 0; i < 4; ++i) d[i][i] = 1.0;
    return d;
}

// Each value is rounded to the nearest 1/65536, so 0.25 becomes 16384 and 1 becomes 65536. Rows or
// columns left out stay 0, including m[3][3].
KsMatrix fromRows(std::initializer_list<std::initializer_list<double>> rows) {
    KsMatrix m{};
    int r = 0;
    for (const auto& row : rows) {
        int c = 0;
        for (double v : row) m.m[r][c++] = static_cast<KsFixed>(std::lround(v * 65536.0));
        ++r;
    }
    // The flag is cleared even if the values form an identity, and changed stays 0 from the value
    // initialisation.
    m.isIdentity = 0;
    return m;
}

// Largest difference between two matrices over the rows and columns given.
double maxDiff(const D4& a, const D4& b, int rows = 4, int cols = 4) {
    double d = 0;
    for (int r = 0; r < rows; ++r)
        for (int c = 0; c < cols; ++c) d = std::max(d, std::fabs(a[r][c] - b[r][c]));
    return d;
}

class MatrixTest : public KsLibraryTest {
protected:
    // Built with the unchecked setter on a local, so no null check or error is involved.
    KsMatrix identity() {
        KsMatrix m;
        KsSetMatrixIdentityUnchecked(&m);
        return m;
    }
};

// A fixed affine matrix with integer entries: every product of the modes below is exact.
KsMatrix sampleMatrix() {
    // Row 3 is the translation (5, -3, 7) and column 3 is (0, 0, 0, 1). The matrix is therefore
    // affine.
    return fromRows({{2, 1, 0, 0}, {-1, 3, 2, 0}, {0, -2, 1, 0}, {5, -3, 7, 1}});
}

// POSTCONCAT applies the new transform after the existing one, so the translation row (1, 2, 3, 1)
// times a scale of 2 gives (2, 4, 6). PRECONCAT applies it before, which leaves the translation
// and scales only the 3x3 diagonal.
TEST_F(MatrixTest, WorkedExamplesTranslateThenScale) {
    KsMatrix m = identity();
    KsTranslateMatrix(&m, 1 * kOne, 2 * kOne, 3 * kOne, KS_COMBINE_POSTCONCAT);
    KsMatrix post = m, pre = m;
    KsScaleMatrix(&post, 2 * kOne, 2 * kOne, 2 * kOne, KS_COMBINE_POSTCONCAT);
    EXPECT_EQ(post.m[3][0], 2 * kOne);
    EXPECT_EQ(post.m[3][1], 4 * kOne);
    EXPECT_EQ(post.m[3][2], 6 * kOne);
    KsScaleMatrix(&pre, 2 * kOne, 2 * kOne, 2 * kOne, KS_COMBINE_PRECONCAT);
    EXPECT_EQ(pre.m[3][0], 1 * kOne);
    EXPECT_EQ(pre.m[3][1], 2 * kOne);
    EXPECT_EQ(pre.m[3][2], 3 * kOne);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(pre.m[i][i], 2 * kOne);
    EXPECT_EQ(KsGetError(), 0);
}

// 90 degrees becomes 90 × 1143 = 102870, which is 1.56967 radians against pi / 2 = 1.57080. The
// 0.00112 shortfall is the cosine, and 0.00112 × 65536 ≈ 73.7, truncated to 73.
TEST_F(MatrixTest, WorkedExampleRotation90AboutZ) {
    KsMatrix m = identity();
    ASSERT_EQ(KsRotateMatrix(&m, 0, 0, kOne, 90 * kOne, KS_COMBINE_REPLACE), &m);
    // 1143 / 65536 is a little below pi / 180: sine 65535, cosine 73.
    EXPECT_EQ(m.m[0][0], 73);
    EXPECT_EQ(m.m[0][1], 65535);
    EXPECT_EQ(m.m[0][2], 0);
    EXPECT_EQ(m.m[1][0], -65535);
    EXPECT_EQ(m.m[1][1], 73);
    EXPECT_EQ(m.m[2][2], kOne);
    EXPECT_EQ(m.m[3][3], kOne);
    EXPECT_EQ(m.isIdentity, 0);
    // A point is a row vector, so (1, 0, 0) maps onto row 0, which holds the cosine and the sine.
    KsVector p{kOne, 0, 0};
    KsTransformPoint(&p, &m);
    EXPECT_EQ(p.x, 73);
    EXPECT_EQ(p.y, 65535);
    EXPECT_EQ(p.z, 0);
    // The turn falls a little short: it reads back as 89.936 degrees, and a full turn misses
    // the identity by 294 / 65536 (0.26 degrees).
    KsVector axis;
    KsFixed angle = 0;
    ASSERT_EQ(KsGetMatrixRotation(&m, &axis, &angle), &m);
    EXPECT_NEAR(angle / 65536.0, 89.936, 0.0005);
    // 360 × 1143 / 65536 = 6.27869 radians, which is 0.0045 short of 2 pi. The sine is then
    // -0.0045 × 65536 ≈ -294.8, truncated to -294.
    ASSERT_EQ(KsRotateMatrix(&m, 0, 0, kOne, 360 * kOne, KS_COMBINE_REPLACE), &m);
    EXPECT_EQ(m.m[0][0], 65535);
    EXPECT_EQ(m.m[0][1], -294);
    EXPECT_EQ(m.m[1][0], 294);
    EXPECT_EQ(m.m[1][1], 65535);
}

// M maps x to 4x + 8, so its inverse maps x to x / 4 - 2. The diagonal becomes 0x4000, which is
// 0.25, and the translation becomes -2.
TEST_F(MatrixTest, WorkedExampleInverseOfScaleAndTranslation) {
    KsMatrix m = identity();
    KsScaleMatrix(&m, 4 * kOne, 4 * kOne, 4 * kOne, KS_COMBINE_REPLACE);
    KsTranslateMatrix(&m, 8 * kOne, 0, 0, KS_COMBINE_POSTCONCAT);
    KsMatrix inv;
    ASSERT_EQ(KsInvertMatrix(&m, &inv), &inv);
    for (int i = 0; i < 3; ++i) EXPECT_EQ(inv.m[i][i], 0x4000);
    EXPECT_EQ(inv.m[3][0], -2 * kOne);
    EXPECT_EQ(inv.m[3][1], 0);
    EXPECT_EQ(inv.m[3][2], 0);
    EXPECT_EQ(inv.isIdentity, 0);
    // The inverse marks its output as changed.
    EXPECT_EQ(inv.changed, 1);
}

// A product with an identity operand copies the other operand, and the output flag follows the
// inputs' flags. A product of two identities is flagged 1.
TEST_F(MatrixTest, IdentityShortcutsCarryTheFlag) {
    KsMatrix a = identity();
    KsMatrix b = sampleMatrix();
    KsMatrix out{};
    ASSERT_EQ(KsMultiplyMatrix(&a, &b, &out), &out);
    EXPECT_EQ(std::memcmp(out.m, b.m, sizeof b.m), 0);
    EXPECT_EQ(out.isIdentity, 0);
    KsMatrix c = identity();
    // This product gives the output a cleared flag first, so the 1 that follows must come from the
    // inputs and not from a leftover.
    KsMultiplyMatrix(&b, &a, &out);
    KsMultiplyMatrix(&a, &c, &out);
    EXPECT_EQ(out.isIdentity, 1);
    // Replacing translate and scale give identity values but not the flag.
    KsTranslateMatrix(&out, 0, 0, 0, KS_COMBINE_REPLACE);
    // KsIsMatrixIdentity reports the flag, not the values. The scale-by-1 replace below therefore
    // reads 0 although its entries form an identity.
    EXPECT_EQ(out.isIdentity, 0);
    KsCopyMatrix(&a, &out);
    EXPECT_EQ(out.isIdentity, 1);
    KsScaleMatrix(&out, kOne, kOne, kOne, KS_COMBINE_REPLACE);
    EXPECT_EQ(out.isIdentity, 0);
    EXPECT_EQ(KsIsMatrixIdentity(&out), 0);
    EXPECT_EQ(KsIsMatrixIdentity(&a), 1);
}

// Each mode against N x M or M x N in double precision: the integer-valued inputs make every
// truncated product exact, so the results must agree exactly.
TEST_F(MatrixTest, CombineModesMatchExactReference) {
    // For (x, y, z) = (2, -3, 1) the cross matrix has rows (0, z, -y), (-z, 0, x) and (y, -x, 0),
    // which is what crossN holds.
    const KsFixed x = 2 * kOne, y = -3 * kOne, z = 1 * kOne;
    const D4 translateN = toDouble(fromRows({{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {2, -3, 1, 1}}));
    const D4 scaleN = toDouble(fromRows({{2, 0, 0, 0}, {0, -3, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}}));
    const D4 crossN = toDouble(fromRows({{0, 1, 3, 0}, {-1, 0, 2, 0}, {-3, -2, 0, 0}, {0, 0, 0, 1}}));
    struct Case {
        const char* name;
        std::function<KsMatrix*(KsMatrix*, int32_t)> op;
        D4 n;
    };
    const std::vector<Case> cases = {
        {"translate", [&](KsMatrix* m, int32_t mode) { return KsTranslateMatrix(m, x, y, z, mode); }, translateN},
        {"scale", [&](KsMatrix* m, int32_t mode) { return KsScaleMatrix(m, x, y, z, mode); }, scaleN},
        {"cross", [&](KsMatrix* m, int32_t mode) { return KsCrossMatrixUnchecked(m, x, y, z, mode); }, crossN},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const KsMatrix start = sampleMatrix();
        const D4 m = toDouble(start);
        // Indexed by mode - 1: REPLACE (1) gives N, PRECONCAT (2) gives N × M, and POSTCONCAT (3)
        // gives M × N.
        const D4 expected[3] = {c.n, product(c.n, m), product(m, c.n)};
        for (int32_t mode = 1; mode <= 3; ++mode) {
            SCOPED_TRACE(mode);
            KsMatrix r = start;
            // Clearing changed lets the check below prove that the operation sets it.
            r.changed = 0;
            ASSERT_EQ(c.op(&r, mode), &r);
            EXPECT_EQ(maxDiff(toDouble(r), expected[mode - 1]), 0.0);
            EXPECT_EQ(r.changed, 1);
            EXPECT_EQ(r.isIdentity, 0);
        }
        // Modes outside 1 to 3 must fail with KS_E_BAD_MODE. The whole-struct memcmp also covers
        // the flags, so nothing at all may be written.
        for (int32_t mode : {0, 4, -1}) {
            KsMatrix r = start;
            EXPECT_EQ(c.op(&r, mode), nullptr);
            EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
            EXPECT_EQ(std::memcmp(&r, &start, sizeof r), 0);
        }
    }
}

// The expected results come from KsMultiplyMatrix, so this checks that each mode orders the
// product the same way multiply does.
TEST_F(MatrixTest, TransformMatrixModes) {
    const KsMatrix m0 = sampleMatrix();
    KsMatrix by = identity();
    KsRotateMatrix(&by, kOne, kOne, 0, 40 * kOne, KS_COMBINE_REPLACE);
    KsTranslateMatrix(&by, kOne, 2 * kOne, 0, KS_COMBINE_POSTCONCAT);
    KsMatrix expect[3];
    expect[0] = by;
    KsMultiplyMatrix(&by, &m0, &expect[1]);
    KsMultiplyMatrix(&m0, &by, &expect[2]);
    for (int32_t mode = 1; mode <= 3; ++mode) {
        KsMatrix m = m0;
        ASSERT_EQ(KsTransformMatrix(&m, &by, mode), &m);
        EXPECT_EQ(std::memcmp(m.m, expect[mode - 1].m, sizeof m.m), 0) << mode;
    }
    KsMatrix m = m0;
    EXPECT_EQ(KsTransformMatrix(&m, &by, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    EXPECT_EQ(std::memcmp(&m, &m0, sizeof m), 0);
}

// The rotation formula against a double rotation about the same axis and the same (single-
// precision) radians: the entries agree within 4 units of the last place.
TEST_F(MatrixTest, RotationMatchesDoubleReference) {
    struct Axis { double x, y, z; };
    for (const Axis& ax : {Axis{0, 0, 1}, Axis{1, 0, 0}, Axis{1, 2, 3}, Axis{-2, 0.5, 1}}) {
        for (double degrees : {-135.0, -30.0, 12.5, 45.0, 90.0, 170.0}) {
            SCOPED_TRACE(std::to_string(ax.x) + "," + std::to_string(ax.y) + "," +
                         std::to_string(ax.z) + " " + std::to_string(degrees));
            // The cast truncates toward zero, the same as the library's own input would be.
            const KsFixed angle = static_cast<KsFixed>(degrees * 65536.0);
            KsMatrix m = identity();
            ASSERT_NE(KsRotateMatrix(&m, static_cast<KsFixed>(ax.x * kOne), static_cast<KsFixed>(ax.y * kOne),
                                     static_cast<KsFixed>(ax.z * kOne), angle, KS_COMBINE_REPLACE),
                      nullptr);
            const double len = std::sqrt(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z);
            const double x = ax.x / len, y = ax.y / len, z = ax.z / len;
            // This reproduces the degrees-to-radians step: the angle times 1143, shifted right by
            // 16.
            const int64_t r = (int64_t{angle} * 1143) >> 16;
            // Rounding to float matches the single-precision radians that the comparison is built
            // on.
            const double t = static_cast<float>(r / 65536.0);
            const double c = std::cos(t), s = std::sin(t), a = 1 - c;
            // The axis-angle rotation written for row vectors. It is the transpose of the
            // column-vector form, so row 0 ends in a·x·z - s·y.
            const D4 ref = {{{c + a * x * x, a * x * y + s * z, a * x * z - s * y, 0},
                             {a * x * y - s * z, c + a * y * y, a * y * z + s * x, 0},
                             {a * x * z + s * y, a * y * z - s * x, c + a * z * z, 0},
                             {0, 0, 0, 1}}};
            // The axis is normalised through the square-root table (about 1/2048), which
            // bounds the agreement for skew axes.
            const bool tableAxis = ax.x * ax.y != 0 || ax.y * ax.z != 0 || ax.x * ax.z != 0;
            // Axes with a single non-zero component normalise exactly and get 4/65536 ≈ 6.1e-5.
            // Any axis with two or more non-zero components gets the looser 2e-3.
            EXPECT_LE(maxDiff(toDouble(m), ref), tableAxis ? 2e-3 : 4 / 65536.0);
        }
    }
}

TEST_F(MatrixTest, RotationByCosine) {
    KsMatrix m = identity();
    ASSERT_EQ(KsRotateMatrixCosine(&m, 0, 0, kOne, kOne / 2, 1, KS_COMBINE_REPLACE), &m);
    EXPECT_EQ(m.m[0][0], kOne / 2);
    EXPECT_EQ(m.m[0][1], 56755);   // sqrt(0.75) = 0.8660254
    EXPECT_EQ(m.m[1][0], -56755);
    ASSERT_EQ(KsRotateMatrixCosine(&m, 0, 0, kOne, kOne / 2, -1, KS_COMBINE_REPLACE), &m);
    EXPECT_EQ(m.m[0][1], -56755);
    // A cosine of -1 is a half turn, with a sine of exactly 0.
    ASSERT_EQ(KsRotateMatrixCosine(&m, 0, 0, kOne, -kOne, 1, KS_COMBINE_REPLACE), &m);
    EXPECT_EQ(m.m[0][0], -kOne);
    EXPECT_EQ(m.m[0][1], 0);
    const KsMatrix before = m;
    // A cosine above 1 by a single unit is already out of range. The zero axis after it fails too,
    // and neither failure touches m.
    EXPECT_EQ(KsRotateMatrixCosine(&m, 0, 0, kOne, kOne + 1, 1, KS_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    EXPECT_EQ(KsRotateMatrixCosine(&m, 0, 0, 0, 0, 1, KS_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
}

// The post-rotated translation row (1, 0, 0, 1) picks up row 0 of the rotation, (73, 65535). The
// pre-rotated translation stays (1, 0) because the rotation's own row 3 is (0, 0, 0, 1).
TEST_F(MatrixTest, RotationComposesByMode) {
    // Rotating after a translation (mode 3) turns the translation too; before (mode 2) not.
    KsMatrix post = identity(), pre = identity();
    KsTranslateMatrix(&post, kOne, 0, 0, KS_COMBINE_REPLACE);
    KsTranslateMatrix(&pre, kOne, 0, 0, KS_COMBINE_REPLACE);
    KsRotateMatrix(&post, 0, 0, kOne, 90 * kOne, KS_COMBINE_POSTCONCAT);
    KsRotateMatrix(&pre, 0, 0, kOne, 90 * kOne, KS_COMBINE_PRECONCAT);
    EXPECT_EQ(post.m[3][0], 73);
    EXPECT_EQ(post.m[3][1], 65535);
    EXPECT_EQ(pre.m[3][0], kOne);
    EXPECT_EQ(pre.m[3][1], 0);
    EXPECT_EQ(pre.m[0][1], 65535);
}

// M x inverse(M) against the identity, computed in double from the fixed-point entries.
// Tolerances: 3x3 part 2e-3 (relative to the scale product), translation 2e-3 x (1 + |t|).
TEST_F(MatrixTest, InverseTimesMatrixIsIdentity) {
    struct Case {
        const char* name;
        double axis[3], degrees, scale[3], t[3];
    };
    // tinyScale and largeScale are checked only through the range-scaled KsInvertMatrix, because
    // the test skips the affine and full forms for them.
    const Case cases[] = {
        {"rotation", {1, 2, 3}, 30, {1, 1, 1}, {5, -7, 2}},
        {"scale4", {0, 0, 1}, 0, {4, 4, 4}, {8, 0, 0}},
        {"tinyScale", {0, 1, 0}, 20, {0.01, 0.01, 0.01}, {1, 1, 1}},
        {"largeScale", {1, 1, 0}, 75, {100, 100, 100}, {300, -200, 50}},
        {"nonUniform", {3, -1, 2}, 140, {2, 0.5, 10}, {-40, 12, 0.25}},
        {"mirrored", {0, 0, 1}, 60, {-1, 1, 3}, {0, 0, -9}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        // This builds M = S × R × T, since every later step uses POSTCONCAT.
        KsMatrix m = identity();
        KsScaleMatrix(&m, static_cast<KsFixed>(c.scale[0] * kOne), static_cast<KsFixed>(c.scale[1] * kOne),
                      static_cast<KsFixed>(c.scale[2] * kOne), KS_COMBINE_REPLACE);
        if (c.degrees != 0)
            KsRotateMatrix(&m, static_cast<KsFixed>(c.axis[0] * kOne), static_cast<KsFixed>(c.axis[1] * kOne),
                           static_cast<KsFixed>(c.axis[2] * kOne), static_cast<KsFixed>(c.degrees * kOne),
                           KS_COMBINE_POSTCONCAT);
        KsTranslateMatrix(&m, static_cast<KsFixed>(c.t[0] * kOne), static_cast<KsFixed>(c.t[1] * kOne),
                          static_cast<KsFixed>(c.t[2] * kOne), KS_COMBINE_POSTCONCAT);
        // The translation row of M × inv is t × inv3x3 plus inv's translation, so errors in the
        // 3x3 part grow with |t|. The tolerance scales by 1 + tMax for that reason.
        const double tMax = std::max({std::fabs(c.t[0]), std::fabs(c.t[1]), std::fabs(c.t[2])});
        auto check = [&](const KsMatrix& inv, const char* which, bool affine) {
            SCOPED_TRACE(which);
            const D4 p = product(toDouble(m), toDouble(inv));
            // Rows 0 to 2 of columns 0 to 2 check the 3x3 part. Widening to 4 rows adds the
            // translation row, and the full check also covers column 3.
            EXPECT_LE(maxDiff(p, identityD(), 3, 3), 2e-3);
            EXPECT_LE(maxDiff(p, identityD(), 4, 3), 2e-3 * (1 + tMax));
            // Column 3 of an affine inverse is the affine one; the general inverse computes it.
            if (affine) {
                EXPECT_EQ(inv.m[0][3], 0);
                EXPECT_EQ(inv.m[3][3], kOne);
            } else {
                EXPECT_LE(maxDiff(p, identityD()), 2e-3 * (1 + tMax));
            }
        };
        KsMatrix inv;
        // Filling with a byte pattern makes any entry the inverse leaves unwritten fail the
        // checks, above all column 3.
        std::memset(&inv, 0x5A, sizeof inv);
        ASSERT_EQ(KsInvertMatrix(&m, &inv), &inv);
        check(inv, "range-scaled", true);
        if (std::string(c.name) != "tinyScale" && std::string(c.name) != "largeScale") {
            KsMatrix affine, general;
            KsInvertMatrixAffine(&m, &affine);
            check(affine, "affine", true);
            KsInvertMatrixFull(&m, &general);
            check(general, "full", false);
        }
    }
}

// 655 / 65536 = 0.0099945, and its cube is about 1e-6, which is 0.065 in units of 1/65536. The
// plain cofactor determinant therefore truncates to 0. The range-scaled inverse still reaches
// about 65536 / 655 ≈ 100.05.
TEST_F(MatrixTest, UnscaledInverseFailsWhereRangeScalingWorks) {
    KsMatrix m = identity();
    KsScaleMatrix(&m, 655, 655, 655, KS_COMBINE_REPLACE);   // 0.01
    KsMatrix inv;
    EXPECT_EQ(KsInvertMatrixCofactors(&m, &inv), 0);        // the determinant vanishes
    KsInvertMatrix(&m, &inv);
    EXPECT_NEAR(inv.m[0][0] / 65536.0, 65536.0 / 655, 0.1);
}

// A zero 3x3 part does not fail. The inverse copies the input values into the prefilled output
// instead.
TEST_F(MatrixTest, InverseOfZeroPartCopiesAndIdentityCopies) {
    KsMatrix m{};
    m.m[3][0] = 7 * kOne;
    m.m[3][3] = kOne;
    KsMatrix out;
    std::memset(&out, 0x33, sizeof out);
    ASSERT_EQ(KsInvertMatrix(&m, &out), &out);
    EXPECT_EQ(std::memcmp(out.m, m.m, sizeof m.m), 0);
    const KsMatrix id = identity();
    KsInvertMatrix(&id, &out);
    // Inverting an identity yields a flagged identity in both forms.
    EXPECT_EQ(out.isIdentity, 1);
    KsInvertMatrixFull(&id, &out);
    EXPECT_EQ(out.isIdentity, 1);
}

TEST_F(MatrixTest, FullInverseOfProjectiveMatrix) {
    // A matrix with a non-affine column 3 (as a perspective would have).
    const KsMatrix m = fromRows({{1, 0.5, 0, 0.25}, {0, 2, 0.5, 0}, {0.5, 0, 1, 0.5}, {1, -1, 2, 1}});
    // Both general inverses must handle the non-affine column 3 within 2e-3 on all 16 entries.
    for (auto invert : {&KsInvertMatrixFull, &KsInvertMatrixFullScaled}) {
        KsMatrix inv;
        ASSERT_EQ(invert(&m, &inv), &inv);
        EXPECT_LE(maxDiff(product(toDouble(m), toDouble(inv)), identityD()), 2e-3);
    }
    KsMatrix inv;
    // The cofactor form returns the determinant in fixed point.
    const KsFixed det = KsInvertMatrixFullCofactors(&m, &inv);
    EXPECT_NEAR(det / 65536.0, -0.1875, 1e-3);   // the determinant in exact arithmetic
}

// The range-scaled general inverse brings all 16 entries to the 1.0 range, so it serves
// matrices whose entries are all large or all small, where the plain cofactors overflow or
// vanish. Tolerance 1e-2: the result is shifted back by up to 7 bits, which coarsens its last places.
TEST_F(MatrixTest, FullScaledInverseOfLargeAndSmallMatrices) {
    // Scaling every entry by k scales the determinant by k⁴. That gives -0.1875 × 1e8 for k = 100,
    // far past the 16.16 range, and -0.1875 × 1.6e-7 ≈ -3e-8 for k = 0.02, below 1/65536.
    for (double k : {100.0, 0.02}) {
        SCOPED_TRACE(k);
        const KsMatrix m = fromRows({{1 * k, 0.5 * k, 0, 0.25 * k},
                                     {0, 2 * k, 0.5 * k, 0},
                                     {0.5 * k, 0, 1 * k, 0.5 * k},
                                     {1 * k, -1 * k, 2 * k, 1 * k}});
        KsMatrix inv;
        ASSERT_EQ(KsInvertMatrixFullScaled(&m, &inv), &inv);
        EXPECT_LE(maxDiff(product(toDouble(m), toDouble(inv)), identityD()), 1e-2);
        KsMatrix plain;
        KsInvertMatrixFull(&m, &plain);
        // Above 0.5 means the plain inverse is far from correct on both scales.
        EXPECT_GT(maxDiff(product(toDouble(m), toDouble(plain)), identityD()), 0.5);
    }
}

TEST_F(MatrixTest, OrthonormalizedRowsAreUnitAndOrthogonal) {
    // Each input makes a different pair the most nearly orthogonal one.
    const KsMatrix inputs[] = {
        fromRows({{2, 0, 0, 0}, {0.1, 3, 0, 0}, {0.5, 0.4, 0.5, 0}, {1, 2, 3, 1}}),      // R0, R1
        fromRows({{1, 1, 0.2, 0}, {0, 2, 0, 0}, {0.05, 0, 4, 0}, {-1, 0, 0, 1}}),        // R1, R2
        fromRows({{0.1, 0.2, 3, 0}, {0.9, 1, 0.5, 0}, {5, 0, 0.1, 0}, {0, 9, 0, 1}}),    // R2, R0
        fromRows({{0.7, 0.1, -0.2, 0}, {-0.1, 0.8, 0.3, 0}, {0.2, -0.3, 0.9, 0}, {4, 4, 4, 1}}),
    };
    // Each cyclic pair of rows, (0, 1), (1, 2) and (2, 0), must come out orthogonal and each row
    // unit length. Row 3 is copied unchanged and column 3 of rows 0 to 2 is 0.
    for (const KsMatrix& in : inputs) {
        KsMatrix out;
        // The prefill makes any entry the call skips show up in the checks.
        std::memset(&out, 0x77, sizeof out);
        ASSERT_EQ(KsOrthonormalizeMatrix(&in, &out), &out);
        const D4 d = toDouble(out);
        for (int i = 0; i < 3; ++i) {
            const double len = std::sqrt(d[i][0] * d[i][0] + d[i][1] * d[i][1] + d[i][2] * d[i][2]);
            EXPECT_NEAR(len, 1.0, 2e-3) << i;
            const int j = (i + 1) % 3;
            EXPECT_NEAR(d[i][0] * d[j][0] + d[i][1] * d[j][1] + d[i][2] * d[j][2], 0.0, 2e-3) << i;
            EXPECT_EQ(out.m[i][3], 0);
        }
        // Right-handed: R0 x R1 points along R2.
        const double zx = d[0][1] * d[1][2] - d[0][2] * d[1][1];
        const double zy = d[0][2] * d[1][0] - d[0][0] * d[1][2];
        const double zz = d[0][0] * d[1][1] - d[0][1] * d[1][0];
        // For orthonormal rows the triple product is ±1, so above 0.99 selects +1.
        EXPECT_GT(zx * d[2][0] + zy * d[2][1] + zz * d[2][2], 0.99);
        for (int c = 0; c < 4; ++c) EXPECT_EQ(out.m[3][c], in.m[3][c]);
        EXPECT_EQ(out.isIdentity, 0);
        // In place gives the same result.
        KsMatrix same = in;
        // The output aliases the input and must match the separate result byte for byte.
        ASSERT_EQ(KsOrthonormalizeMatrix(&same, &same), &same);
        EXPECT_EQ(std::memcmp(same.m, out.m, sizeof out.m), 0);
    }
    // The pair (R0, R1) stays when it is the most nearly orthogonal: R0 only normalised.
    KsMatrix out;
    // R0 = (2, 0, 0) normalises exactly to (1, 0, 0), which shows that the kept pair's first row
    // is only scaled.
    KsOrthonormalizeMatrix(&inputs[0], &out);
    EXPECT_EQ(out.m[0][0], kOne);
    EXPECT_EQ(out.m[0][1], 0);
}

TEST_F(MatrixTest, RotationReadBackRecoversAxisAndAngle) {
    struct Axis { double x, y, z; };
    for (const Axis& ax : {Axis{0, 0, 1}, Axis{0, 1, 0}, Axis{1, 2, 3}, Axis{-1, 0.5, 2}}) {
        for (double degrees : {10.0, 30.0, 75.0, 120.0, 170.0}) {
            // The trace shows only z and the angle; the other axis components are not printed.
            SCOPED_TRACE(std::to_string(ax.z) + " " + std::to_string(degrees));
            const KsFixed angle = static_cast<KsFixed>(degrees * 65536.0);
            KsMatrix m = identity();
            KsRotateMatrix(&m, static_cast<KsFixed>(ax.x * kOne), static_cast<KsFixed>(ax.y * kOne),
                           static_cast<KsFixed>(ax.z * kOne), angle, KS_COMBINE_REPLACE);
            KsVector axis;
            KsFixed readAngle = 0;
            ASSERT_EQ(KsGetMatrixRotation(&m, &axis, &readAngle), &m);
            // The angle actually built: the radians of the 1143 constant, in degrees.
            const double built =
                static_cast<float>(((int64_t{angle} * 1143) >> 16) / 65536.0) * 180 / std::numbers::pi;
            // The read-back is compared against the angle actually built, not against the
            // requested degrees.
            EXPECT_NEAR(readAngle / 65536.0, built, 0.05);
            const double len = std::sqrt(ax.x * ax.x + ax.y * ax.y + ax.z * ax.z);
            // The axis comes back normalised, within 3e-3 of the unit axis.
            EXPECT_NEAR(axis.x / 65536.0, ax.x / len, 3e-3);
            EXPECT_NEAR(axis.y / 65536.0, ax.y / len, 3e-3);
            EXPECT_NEAR(axis.z / 65536.0, ax.z / len, 3e-3);
        }
    }
    KsMatrix id = identity();
    KsVector axis;
    // Presetting the angle to 123 shows that the identity case overwrites it with 0.
    KsFixed angle = 123;
    KsGetMatrixRotation(&id, &axis, &angle);
    EXPECT_EQ(angle, 0);
    EXPECT_EQ(axis.x | axis.y | axis.z, 0);
}

TEST_F(MatrixTest, PointAndVectorTransforms) {
    KsMatrix m = sampleMatrix();
    KsVector p{kOne, 2 * kOne, -kOne};
    KsVector v = p;
    ASSERT_EQ(KsTransformPoint(&p, &m), &p);
    ASSERT_EQ(KsTransformVector(&v, &m), &v);
    // (1, 2, -1) x rows: (2-2+0, 1+6+2, 0+4-1) = (0, 9, 3); plus (5, -3, 7).
    EXPECT_EQ(v.x, 0);
    EXPECT_EQ(v.y, 9 * kOne);
    EXPECT_EQ(v.z, 3 * kOne);
    EXPECT_EQ(p.x, 5 * kOne);
    EXPECT_EQ(p.y, 6 * kOne);
    EXPECT_EQ(p.z, 10 * kOne);
}

TEST_F(MatrixTest, ElementAccessAndColumnThree) {
    KsMatrix m = identity();
    m.changed = 0;
    // Column 3 is filled with a value that the element getter must not report.
    for (int r = 0; r < 4; ++r) m.m[r][3] = 0x12345;   // whatever is stored in column 3
    // Setting an element clears isIdentity and sets changed.
    ASSERT_EQ(KsSetMatrixElement(&m, 1, 2, 7 * kOne), &m);
    EXPECT_EQ(m.isIdentity, 0);
    EXPECT_EQ(m.changed, 1);
    EXPECT_EQ(KsGetMatrixElement(&m, 1, 2), 7 * kOne);
    // The getter reports column 3 as (0, 0, 0, 1) whatever is stored there.
    for (int r = 0; r < 4; ++r) EXPECT_EQ(KsGetMatrixElement(&m, r, 3), r == 3 ? kOne : 0);
    EXPECT_EQ(KsGetError(), 0);

    const KsMatrix before = m;
    struct Bad { int32_t row, col; };
    // Rows or columns of 4 or more, or below 0, make the getter return 0 and the setter return
    // null. Both report out-of-range and leave m byte-identical.
    for (const Bad b : {Bad{4, 0}, Bad{0, 4}, Bad{-1, 1}, Bad{2, -1}}) {
        EXPECT_EQ(KsGetMatrixElement(&m, b.row, b.col), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
        EXPECT_EQ(KsSetMatrixElement(&m, b.row, b.col, 99), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
    }
}

TEST_F(MatrixTest, ArrayExports) {
    int32_t values[16];
    for (int i = 0; i < 16; ++i) values[i] = (i + 1) * 1000;
    KsMatrix m = identity();
    ASSERT_EQ(KsSetMatrixArray(&m, values), &m);
    EXPECT_EQ(m.isIdentity, 0);
    // Row by row means index r × 4 + c, so m[1][2] = values[6] = 7000.
    EXPECT_EQ(m.m[1][2], 7000);   // row by row
    int32_t back[16];
    ASSERT_EQ(KsGetMatrixArray(&m, back), back);
    EXPECT_EQ(std::memcmp(back, values, sizeof back), 0);

    ASSERT_EQ(KsSetMatrixArrayTransposed(&m, values), &m);
    // Column by column means index c × 4 + r, so m[1][2] = values[9].
    EXPECT_EQ(m.m[1][2], values[9]);   // column by column
    // Transposed export then import restores an affine matrix.
    KsMatrix a = sampleMatrix();
    KsRotateMatrix(&a, kOne, 0, kOne, 33 * kOne, KS_COMBINE_POSTCONCAT);
    ASSERT_EQ(KsGetMatrixArrayTransposed(&a, back), back);
    // In the transposed export, indices 12 to 15 hold column 3, which is (0, 0, 0, 1) for an
    // affine matrix.
    EXPECT_EQ(back[12], 0);
    EXPECT_EQ(back[13], 0);
    EXPECT_EQ(back[14], 0);
    EXPECT_EQ(back[15], kOne);
    // b starts zeroed, so every entry that matches after the import came from back.
    KsMatrix b{};
    KsSetMatrixArrayTransposed(&b, back);
    EXPECT_EQ(std::memcmp(a.m, b.m, sizeof a.m), 0);
}

TEST_F(MatrixTest, ProductsHoldColumnThree) {
    KsMatrix a = sampleMatrix(), b = sampleMatrix();
    KsRotateMatrix(&b, 0, kOne, 0, 10 * kOne, KS_COMBINE_REPLACE);
    KsMatrix out;
    // The prefill shows that the product writes column 3 as (0, 0, 0, 1) itself.
    std::memset(&out, 0x55, sizeof out);
    KsMultiplyMatrix(&a, &b, &out);
    EXPECT_EQ(out.m[0][3], 0);
    EXPECT_EQ(out.m[1][3], 0);
    EXPECT_EQ(out.m[2][3], 0);
    EXPECT_EQ(out.m[3][3], kOne);
    // An output that is also an input gives the same product.
    KsMatrix alias = a;
    // The output is also the first input, and the result must still equal the separate product.
    KsMultiplyMatrix(&alias, &b, &alias);
    EXPECT_EQ(std::memcmp(alias.m, out.m, sizeof out.m), 0);
}

TEST_F(MatrixTest, CreateDuplicateDestroy) {
    // A created matrix starts as a flagged identity marked changed.
    KsMatrix* m = KsCreateMatrix();
    ASSERT_NE(m, nullptr);
    EXPECT_EQ(m->isIdentity, 1);
    EXPECT_EQ(m->changed, 1);
    EXPECT_EQ(m->m[3][3], kOne);
    KsTranslateMatrix(m, kOne, 0, 0, KS_COMBINE_POSTCONCAT);
    KsMatrix* d = KsDuplicateMatrix(m);
    ASSERT_NE(d, nullptr);
    EXPECT_EQ(std::memcmp(d->m, m->m, sizeof m->m), 0);
    EXPECT_EQ(d->isIdentity, 0);
    // Destroy reports -1 on success, and 0 for a null pointer as the null test shows.
    EXPECT_EQ(KsDestroyMatrix(d), -1);

    // Failing the single allocation makes both create and duplicate return null with
    // out-of-memory.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsCreateMatrix(), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsDuplicateMatrix(m), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsDestroyMatrix(m), -1);
}

// Every public operation refuses a null pointer with KS_E_NULL_ARGUMENT and does nothing.
TEST_F(MatrixTest, NullArgumentsAreRefused) {
    // Every case passes null in exactly one argument. m must stay byte-identical through each
    // refused call.
    KsMatrix m = sampleMatrix();
    const KsMatrix before = m;
    KsVector v{};
    KsFixed f = 0;
    int32_t values[16] = {};
    // Each call returns true when its result is the expected refusal value: 0 or null.
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"IsIdentity", [&] { return KsIsMatrixIdentity(nullptr) == 0; }},
        {"Destroy", [&] { return KsDestroyMatrix(nullptr) == 0; }},
        {"Duplicate", [&] { return KsDuplicateMatrix(nullptr) == nullptr; }},
        {"CopySrc", [&] { return KsCopyMatrix(nullptr, &m) == nullptr; }},
        {"CopyDst", [&] { return KsCopyMatrix(&m, nullptr) == nullptr; }},
        {"Identity", [&] { return KsSetMatrixIdentity(nullptr) == nullptr; }},
        {"SetElement", [&] { return KsSetMatrixElement(nullptr, 0, 0, 1) == nullptr; }},
        {"GetElement", [&] { return KsGetMatrixElement(nullptr, 0, 0) == 0; }},
        {"SetArray", [&] { return KsSetMatrixArray(&m, nullptr) == nullptr; }},
        {"GetArray", [&] { return KsGetMatrixArray(nullptr, values) == nullptr; }},
        {"SetArrayT", [&] { return KsSetMatrixArrayTransposed(nullptr, values) == nullptr; }},
        {"GetArrayT", [&] { return KsGetMatrixArrayTransposed(&m, nullptr) == nullptr; }},
        {"Transform", [&] { return KsTransformMatrix(&m, nullptr, 1) == nullptr; }},
        {"Multiply", [&] { return KsMultiplyMatrix(&m, &m, nullptr) == nullptr; }},
        {"Orthonormalize", [&] { return KsOrthonormalizeMatrix(nullptr, &m) == nullptr; }},
        {"Invert", [&] { return KsInvertMatrix(&m, nullptr) == nullptr; }},
        {"Translate", [&] { return KsTranslateMatrix(nullptr, 1, 1, 1, 1) == nullptr; }},
        {"Scale", [&] { return KsScaleMatrix(nullptr, 1, 1, 1, 1) == nullptr; }},
        {"Rotate", [&] { return KsRotateMatrix(nullptr, 0, 0, kOne, kOne, 1) == nullptr; }},
        {"RotateCos", [&] { return KsRotateMatrixCosine(nullptr, 0, 0, kOne, 0, 1, 1) == nullptr; }},
        {"RotationAxis", [&] { return KsGetMatrixRotation(&m, nullptr, &f) == nullptr; }},
        {"RotationAngle", [&] { return KsGetMatrixRotation(&m, &v, nullptr) == nullptr; }},
    };
    for (const auto& [name, call] : cases) {
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT) << name;
        EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0) << name;
    }
}

TEST_F(MatrixTest, BadModesAndZeroAxisLeaveMatrixUnchanged) {
    KsMatrix m = sampleMatrix();
    const KsMatrix before = m;
    // A zero axis fails with KS_E_ZERO_VECTOR before anything is written.
    EXPECT_EQ(KsRotateMatrix(&m, 0, 0, 0, 10 * kOne, KS_COMBINE_REPLACE), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(KsRotateMatrix(&m, 0, 0, kOne, 10 * kOne, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    EXPECT_EQ(KsRotateMatrixCosine(&m, 0, 0, kOne, 0, 1, 4), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    // The unchecked transform still refuses mode 5 with KS_E_BAD_MODE.
    EXPECT_EQ(KsTransformMatrixUnchecked(&m, &before, 5), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    EXPECT_EQ(std::memcmp(&m, &before, sizeof m), 0);
}

}  // namespace
