// 16.16 arithmetic, vectors, the square-root table and the product kernels.
#include <gtest/gtest.h>

#include <cmath>
#include <initializer_list>
#include <iterator>
#include <random>
#include <utility>

#include "kestrine.h"

namespace {

class Fixed : public ::testing::Test {
protected:
    // Every TEST_F of this fixture gets a freshly built table, freed again after the test; tests
    // written with TEST do not build one.
    void SetUp() override { ASSERT_NE(KsBuildSqrtTable(), nullptr); }
    void TearDown() override { KsFreeSqrtTable(); }
};

// One worked example: two 16.16 operands and the result expected from them.
struct BinaryCase { KsFixed a, b, expected; };

TEST(FixedArithmetic, MultiplyWorkedExamples) {
    // Each product is (a*b)>>16 in 64 bits, clamped to 32 bits: 0x7FFF0000*0x20000>>16 is
    // 0xFFFE0000, past INT32_MAX, and 1*1>>16 is 0.
    const BinaryCase cases[] = {
        {0x7FFF0000, 0x20000, 0x7FFFFFFF},             // 32767.0 x 2.0 saturates high
        {0x7FFF0000, -0x20000, INT32_MIN},             // and low when the signs differ
        {-0x10000, -0x10000, 0x10000},
        {1, 1, 0},
        {-1, 1, -1},                                   // floor, not toward zero
        {0x18000, 0x18000, 0x24000},                   // 1.5 x 1.5
    };
    for (const auto& c : cases) EXPECT_EQ(KsFixedMul(c.a, c.b), c.expected) << c.a << " x " << c.b;
}

TEST(FixedArithmetic, DivideWorkedExamples) {
    // -0x10000 / 0x30000 is -65536*65536/196608, about -21845.33, kept as -21845; 0x40000000<<16
    // over 0x8000 is 2^31, one past INT32_MAX, so it clamps.
    const BinaryCase cases[] = {
        {0, 0, 0},
        {0x30000, 0, 0x30000},                         // division by zero gives the dividend
        {0x40000000, 0x8000, 0x7FFFFFFF},              // 16384.0 / 0.5 reaches 32768.0
        {-0x10000, 0x30000, -21845},                   // truncated toward zero
        {INT32_MIN, INT32_MIN, 0x7FFFFFFF},
        {0x7FFFFFFF, 1, 0x7FFFFFFF},
        {0x10000, 0x20000, 0x8000},
    };
    for (const auto& c : cases) EXPECT_EQ(KsFixedDiv(c.a, c.b), c.expected) << c.a << " / " << c.b;
}

// Against plain 64-bit arithmetic over random operands that stay in range.
TEST(FixedArithmetic, MultiplyAndDivideMatchWideArithmetic) {
    std::mt19937 rng(7);
    // Operands lie within ±256.0 (0x1000000 in 16.16), and the fixed seed makes any failure
    // repeat.
    std::uniform_int_distribution<int32_t> small(-0x1000000, 0x1000000);
    for (int i = 0; i < 20000; ++i) {
        const int32_t a = small(rng), b = small(rng);
        const int64_t product = (int64_t{a} * b) >> 16;
        // Only products that fit 32 bits are compared, since larger ones clamp as in the worked
        // examples.
        if (product >= INT32_MIN && product <= INT32_MAX) {
            EXPECT_EQ(KsFixedMul(a, b), product);
        }
        // A zero divisor returns the dividend, so zero operands are left out of the comparison
        // with plain division.
        if (b != 0 && a != 0) {
            const int64_t quotient = (int64_t{a} * 65536) / b;
            // Only quotients below 0x7FFF0000 in magnitude are compared, away from the clamped
            // range.
            if (std::llabs(quotient) < 0x7FFF0000) {
                EXPECT_EQ(KsFixedDiv(a, b), quotient);
            }
        }
    }
}

TEST_F(Fixed, SquareRootTableAndWorkedExamples) {
    uint32_t* table = KsBuildSqrtTable();
    // The three entries checked agree with 2^23 times the root of (1 + i/1024): 1.0 at 0, √2
    // (0xB504F3) at 1024 and 2.0 at 3072.
    EXPECT_EQ(table[0], 0x800000u);
    EXPECT_EQ(table[1024], 0xB504F3u);
    EXPECT_EQ(table[3072], 0x1000000u);
    const std::pair<uint32_t, uint32_t> cases[] = {
        {0, 0}, {0x10000, 0x10000}, {0x40000, 0x20000}, {1, 0x100},
        {0x40000000, 0x800000}, {0xFFFFFFFF, 0x1000000},
    };
    // The result is 256 times the root of the raw value, which is the 16.16 root of a 16.16 input:
    // 0x40000 (4.0) gives 0x20000 (2.0), and 0xFFFFFFFF rounds up to 0x1000000.
    for (auto [x, root] : cases) EXPECT_EQ(KsFixedSqrt(x), root) << x;
}

TEST_F(Fixed, SquareRootIsWithinTableResolution) {
    std::mt19937 rng(11);
    for (int i = 0; i < 20000; ++i) {
        // A random shift spreads x over every magnitude instead of mostly large values.
        const uint32_t x = rng() >> (rng() % 32);
        if (x == 0) continue;
        const double expected = 256.0 * std::sqrt(static_cast<double>(x));
        // The tolerance is about 1/1500 of the root plus one unit, the table's resolution.
        EXPECT_NEAR(KsFixedSqrt(x), expected, expected / 1500.0 + 1.0) << x;
    }
}

TEST_F(Fixed, NormalizeExamples) {
    KsVector v{3 << 16, 4 << 16, 0}, unit{};
    // (3, 4, 0) has length 5.0; its unit components are 0.6*65536 = 39321.6 and 0.8*65536 =
    // 52428.8, both truncated.
    EXPECT_EQ(KsNormalizeVector(&unit, &v), 0x50000);
    EXPECT_EQ(unit.x, 39321);
    EXPECT_EQ(unit.y, 52428);
    EXPECT_EQ(unit.z, 0);

    KsVector zero{0, 0, 0}, out{1, 2, 3};
    // A zero vector gives length 0 and overwrites the output with zeros.
    EXPECT_EQ(KsNormalizeVector(&out, &zero), 0);
    EXPECT_EQ(out.x | out.y | out.z, 0);

    KsVector huge{INT32_MIN, 0, 0};            // top bit 31: shifted right by 18, no overflow
    KsNormalizeVectorInPlace(&huge);
    EXPECT_NEAR(huge.x, -65536, 64);

    KsVector tiny{1, 0, 0};                    // shifted left instead
    KsUnitVector(&tiny);
    EXPECT_NEAR(tiny.x, 65536, 64);
}

TEST_F(Fixed, NormalizedVectorsHaveUnitLength) {
    std::mt19937 rng(3);
    std::uniform_int_distribution<int32_t> any(-0x40000000, 0x40000000);
    for (int i = 0; i < 5000; ++i) {
        // The shifts by i%20 and i%7 shorten some axes, so vectors with very unequal components
        // are covered.
        KsVector v{any(rng), any(rng) >> (i % 20), any(rng) >> (i % 7)}, u{};
        const double length = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z);
        const KsFixed got = KsNormalizeVector(&u, &v);
        // The length is only checked while it fits 16.16, since longer vectors saturate, but the
        // unit vector is checked for every vector.
        if (length < 0x7FFF0000) {
            EXPECT_NEAR(got, length, length / 1000.0 + 2.0);
        }
        const double unitLength = std::sqrt(double(u.x) * u.x + double(u.y) * u.y + double(u.z) * u.z);
        EXPECT_NEAR(unitLength / 65536.0, 1.0, 0.002);
    }
}

TEST(FixedVectors, CrossDotAndReflect) {
    const KsVector x{0x10000, 0, 0}, y{0, 0x10000, 0};
    KsVector z{};
    // x cross y is (0, 0, 1.0), and the two are perpendicular, so their dot product is 0.
    KsCrossVector(&x, &y, &z);
    EXPECT_EQ(z.x, 0); EXPECT_EQ(z.y, 0); EXPECT_EQ(z.z, 0x10000);
    EXPECT_EQ(KsFixedDot3(&x, &y), 0);
    const KsVector a{0x10000, -0x20000, 0x8000}, up{0, 0x10000, 0};
    KsVector r{};
    // With a unit normal, a - 2(a·up)up changes only y, from -2.0 to -2.0 + 4.0 = 2.0.
    KsReflectVector(&a, &up, &r);
    EXPECT_EQ(r.x, 0x10000); EXPECT_EQ(r.y, 0x20000); EXPECT_EQ(r.z, 0x8000);
    KsVector s{};
    // a + 3.0*up gives y = -2.0 + 3.0 = 1.0.
    KsAddScaledVector(&a, &up, 0x30000, &s);
    EXPECT_EQ(s.y, 0x10000);
    // Subtracting a from itself writes zeros into the third argument.
    KsSubVector(&a, &a, &s);
    EXPECT_EQ(s.x | s.y | s.z, 0);
}

TEST(FixedKernels, ProductsMatchNaiveSums) {
    std::mt19937 rng(5);
    // Entries within ±4.0 keep every 64-bit sum exact, so a plain shift by 16 is a sound
    // reference.
    std::uniform_int_distribution<int32_t> entry(-0x40000, 0x40000);
    for (int n = 0; n < 200; ++n) {
        KsMatrix a{}, b{}, affine{}, full{};
        for (auto& row : a.m) for (auto& e : row) e = entry(rng);
        for (auto& row : b.m) for (auto& e : row) e = entry(rng);
        for (int r = 0; r < 4; ++r) affine.m[r][3] = 0x12345;   // must stay untouched
        KsFixedMatMulAffine(&a, &b, &affine);
        KsFixedMatMul4x4(&a, &b, &full);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                int64_t sum3 = 0, sum4 = 0;
                for (int k = 0; k < 4; ++k) {
                    const int64_t p = int64_t{a.m[r][k]} * b.m[k][c];
                    if (k < 3) sum3 += p;
                    sum4 += p;
                }
                EXPECT_EQ(full.m[r][c], static_cast<int32_t>(sum4 >> 16));
                const int32_t expected =
                    c == 3 ? 0x12345 : static_cast<int32_t>(sum3 >> 16) + (r == 3 ? b.m[3][c] : 0);
                EXPECT_EQ(affine.m[r][c], expected);
            }
        }
    }
}

// Bits 16..47 of an exact (128-bit) sum of 32 x 32-bit products: what the kernels give for
// any entries, the 16.16 extremes included.
int32_t wideMid32(std::initializer_list<std::pair<int32_t, int32_t>> terms) {
    __int128 sum = 0;
    for (auto [a, b] : terms) sum += static_cast<__int128>(a) * b;
    // Passing through unsigned types makes the narrowing a modular truncation, so the reference
    // wraps and never overflows.
    return static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(sum >> 16)));
}

// Entries at INT32_MIN make products of 2^62, and three or four of them pass a signed 64-bit
// word. Every kernel still gives bits 16..47 of the exact sum (the sanitizer build checks that
// nothing overflows on the way), equal to plain 64-bit sums wherever those fit.
TEST(FixedKernels, ExtremeEntriesMatchAWideReference) {
    // Values at and around the 16.16 limits, including 0x7FFF0000, which is 32767.0.
    const int32_t extremes[] = {INT32_MIN, INT32_MIN + 1, INT32_MAX, -1, 0, 1, 0x10000, -0x10000, 0x7FFF0000};
    const int32_t patterns[][4] = {
        {INT32_MIN, INT32_MIN, INT32_MIN, INT32_MIN}, {INT32_MAX, INT32_MAX, INT32_MAX, INT32_MAX},
        {INT32_MIN, INT32_MAX, INT32_MIN, INT32_MAX}, {INT32_MIN, INT32_MIN + 1, -1, INT32_MIN},
    };
    std::mt19937 rng(17);
    auto pick = [&] { return extremes[rng() % std::size(extremes)]; };
    for (int n = 0; n < 400; ++n) {
        KsMatrix a{}, b{}, affine{}, full{}, product{};
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                // The first four rounds use the fixed all-extreme rows, so the largest sums are
                // met whatever the random draws give.
                a.m[r][c] = n < 4 ? patterns[n][c] : pick();
                // (n + r) % 4 rotates the pattern from row to row, and 3 - c reverses it along the
                // row.
                b.m[r][c] = n < 4 ? patterns[(n + r) % 4][3 - c] : pick();
            }
        }
        KsFixedMatMulAffine(&a, &b, &affine);
        KsFixedMatMul4x4(&a, &b, &full);
        // KsMultiplyMatrix returns its output pointer, and its first three columns must equal the
        // affine kernel's.
        ASSERT_EQ(KsMultiplyMatrix(&a, &b, &product), &product);
        for (int r = 0; r < 4; ++r) {
            for (int c = 0; c < 4; ++c) {
                auto term = [&](int k) { return std::pair{a.m[r][k], b.m[k][c]}; };
                EXPECT_EQ(full.m[r][c], wideMid32({term(0), term(1), term(2), term(3)}));
                if (c == 3) continue;
                const int32_t three = wideMid32({term(0), term(1), term(2)});
                // The translation is added in unsigned arithmetic, so the expected value wraps
                // modulo 2^32 instead of overflowing.
                const auto expected = static_cast<int32_t>(static_cast<uint32_t>(three) +
                                                           static_cast<uint32_t>(r == 3 ? b.m[3][c] : 0));
                EXPECT_EQ(affine.m[r][c], expected) << n << " " << r << c;
                EXPECT_EQ(product.m[r][c], expected);
            }
        }
        const KsVector v{pick(), pick(), pick()};
        KsVector point = v, vector = v;
        ASSERT_EQ(KsTransformPoint(&point, &a), &point);
        ASSERT_EQ(KsTransformVector(&vector, &a), &vector);
        const KsFixed got[2][3] = {{point.x, point.y, point.z}, {vector.x, vector.y, vector.z}};
        for (int c = 0; c < 3; ++c) {
            const int32_t sum = wideMid32({{v.x, a.m[0][c]}, {v.y, a.m[1][c]}, {v.z, a.m[2][c]}});
            EXPECT_EQ(got[1][c], sum);
            // Points and vectors both use rows 0..2 of a, but only points add row 3 as a
            // translation.
            EXPECT_EQ(got[0][c], static_cast<int32_t>(static_cast<uint32_t>(sum) + static_cast<uint32_t>(a.m[3][c])));
        }
        // Taking a's diagonal as the second operand puts extreme values into every term of the dot
        // product.
        const KsVector w{a.m[0][0], a.m[1][1], a.m[2][2]};
        EXPECT_EQ(KsFixedDot3(&v, &w), wideMid32({{v.x, w.x}, {v.y, w.y}, {v.z, w.z}}));
    }
}

// A vector longer than 16.16 can hold reports the largest length instead of a wrapped,
// negative one; lengths that fit are as before (a long double reference, to the table's
// resolution). The unit vector is right either way.
TEST_F(Fixed, NormalisedLengthSaturates) {
    const KsVector cases[] = {
        {INT32_MIN, 0, 0},                      // exactly 32768.0: one step too long
        {INT32_MAX, INT32_MAX, INT32_MAX},      {INT32_MIN, INT32_MIN, INT32_MIN},
        {INT32_MIN, INT32_MAX, 0},              {0x7FFF0000, 0, 0},
        {0x40000000, 0x40000000, 0},            {0x5A000000, 0, 0x10000},
        {-0x7FFF0000, 0x100, -0x100},
    };
    for (const KsVector& v : cases) {
        // For INT32_MIN on all three axes, this is about 3.72e9 raw, far past INT32_MAX.
        const long double exact =
            std::sqrt(static_cast<long double>(v.x) * v.x + static_cast<long double>(v.y) * v.y +
                      static_cast<long double>(v.z) * v.z);
        KsVector unit{}, inPlace = v;
        const KsFixed length = KsNormalizeVector(&unit, &v);
        // The in-place form must report the same length as the two-argument form.
        EXPECT_EQ(KsNormalizeVectorInPlace(&inPlace), length);
        if (exact >= static_cast<long double>(INT32_MAX)) {
            // Any exact length at or past INT32_MAX must give INT32_MAX; the first case, exactly
            // 2^31, is one step past it.
            EXPECT_EQ(length, INT32_MAX) << v.x << " " << v.y << " " << v.z;
        } else {
            EXPECT_NEAR(static_cast<double>(length), static_cast<double>(exact), static_cast<double>(exact) / 1000.0);
        }
        for (const auto& [got, component] : {std::pair{unit.x, v.x}, std::pair{unit.y, v.y}, std::pair{unit.z, v.z}}) {
            // Each unit component is the source component over the exact length, scaled so that
            // 1.0 is 65536, within 64 units.
            EXPECT_NEAR(got, static_cast<double>(component / exact * 65536.0L), 64.0);
        }
    }
}

TEST(Fixed64, HelpersOnWorkedValues) {
    constexpr int64_t one = int64_t{1} << 32;        // 1.0 in 32.32
    int64_t r = 0;
    EXPECT_EQ(*KsFixed64Add(&r, one, one / 2), one + one / 2);
    EXPECT_EQ(*KsFixed64Sub(&r, one, 3 * one), -2 * one);
    // A 32.32 product of 3.0 and 0.5 is 1.5, and the negative operand gives -1.5.
    EXPECT_EQ(*KsFixed64Mul(&r, 3 * one, one / 2), 3 * one / 2);
    EXPECT_EQ(*KsFixed64Mul(&r, -3 * one, one / 2), -3 * one / 2);
    EXPECT_EQ(*KsFixed64Mul(&r, 0, one), 0);
    // 65536.0 x 1.0 fits and is exact (the operand cut used to saturate it).
    EXPECT_EQ(*KsFixed64Mul(&r, 65536 * one, one), 65536 * one);
    // 2^62 is 2^30 in 32.32, and its square, 2^60, cannot be held, so the result clamps.
    EXPECT_EQ(*KsFixed64Mul(&r, int64_t{1} << 62, int64_t{1} << 62), INT64_MAX);   // real overflow
    // With a negative operand, the clamp is -INT64_MAX rather than INT64_MIN.
    EXPECT_EQ(*KsFixed64Mul(&r, -(int64_t{1} << 62), int64_t{1} << 62), -INT64_MAX);
    EXPECT_EQ(*KsFixed64Div(&r, 3 * one, 2 * one), 3 * one / 2);
    EXPECT_EQ(*KsFixed64Div(&r, -one, 4 * one), -one / 4);
    // As in 16.16, a zero divisor returns the dividend, and 0/0 gives 0.
    EXPECT_EQ(*KsFixed64Div(&r, 5 * one, 0), 5 * one);
    EXPECT_EQ(*KsFixed64Div(&r, 0, 0), 0);
    EXPECT_EQ(*KsFixed64Div(&r, INT64_MAX, 1), INT64_MAX);   // saturates instead of wrapping
}

}  // namespace
