// Screen rectangles and rectangle sets: the classification and split tables, the worked
// examples, and random add/subtract sequences checked against a bitmap model.
#include <gtest/gtest.h>

#include <algorithm>
#include <climits>
#include <cstddef>
#include <cstring>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "kestrine.h"
#include "test_values.h"

namespace {

std::vector<KsRect> members(const KsRectNode* set) {
    std::vector<KsRect> out;
    for (; set != nullptr; set = set->next) out.push_back(set->rect);
    return out;
}

int64_t area(const KsRectNode* set) {
    int64_t a = 0;
    for (; set != nullptr; set = set->next) a += int64_t{set->rect.width} * set->rect.height;
    return a;
}

bool contains(const std::vector<KsRect>& list, const KsRect& r) {
    for (const KsRect& m : list)
        if (m == r) return true;
    return false;
}

bool isEmpty(const KsRect& r) { return r.width <= 0 || r.height <= 0; }

// The set operations in their recursive form, one call per member, on a vector whose order is
// the list's: the reference the library's list walk must match member for member, in order.
void referenceAdd(std::vector<KsRect>& s, size_t i, const KsRect& r) {
    if (isEmpty(r)) return;
    if (i == s.size()) {
        s.push_back(r);
        return;
    }
    KsRect pieces[4], rest[4];
    switch (KsClassifyRectOverlap(&s[i], &r)) {
        case KS_RECT_DISJOINT: referenceAdd(s, i + 1, r); return;
        case KS_RECT_INSIDE: return;
        case KS_RECT_CONTAINS:
            s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
            referenceAdd(s, i, r);
            return;
        default: {
            const int32_t count = KsSplitRectOutside(&s[i], &r, pieces);
            if (count == 3) {
                KsSplitRectOutside(&r, &s[i], rest);
                s[i] = rest[0];
                referenceAdd(s, i + 1, r);
                return;
            }
            for (int32_t k = 0; k < count; ++k) referenceAdd(s, i + 1, pieces[k]);
        }
    }
}

void referenceSubtract(std::vector<KsRect>& s, size_t i, const KsRect& r) {
    if (i == s.size() || isEmpty(r)) return;
    const int32_t overlap = KsClassifyRectOverlap(&s[i], &r);
    if (overlap == KS_RECT_DISJOINT) return referenceSubtract(s, i + 1, r);
    if (overlap == KS_RECT_CONTAINS) {
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
        return referenceSubtract(s, i, r);
    }
    KsRect pieces[4];
    const int32_t count = KsSplitRectOutside(&r, &s[i], pieces);
    if (count == 0) {
        s.erase(s.begin() + static_cast<std::ptrdiff_t>(i));
        return;
    }
    s[i] = pieces[0];
    for (int32_t k = 1; k < count; ++k) referenceAdd(s, i + 1, pieces[k]);
    if (overlap == KS_RECT_PARTIAL) referenceSubtract(s, i + 1, r);
}

class RectTest : public ::testing::Test {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        KsFreeRectSet(set);
    }
    KsRectNode* add(KsRect r) { return set = KsAddRectToSet(set, &r); }
    KsRectNode* subtract(KsRect r) { return set = KsSubtractRectFromSet(set, &r); }
    KsRectNode* set = nullptr;
};

TEST_F(RectTest, Classification) {
    struct Case {
        KsRect a, b;
        int32_t expected;
    };
    const Case cases[] = {
        {{0, 0, 10, 10}, {10, 0, 5, 5}, KS_RECT_DISJOINT},   // shared edge
        {{0, 0, 10, 10}, {0, 10, 5, 5}, KS_RECT_DISJOINT},
        {{10, 0, 5, 5}, {0, 0, 10, 10}, KS_RECT_DISJOINT},
        {{0, 0, 10, 10}, {9, 9, 5, 5}, KS_RECT_PARTIAL},
        {{0, 0, 10, 10}, {2, 2, 3, 3}, KS_RECT_INSIDE},
        {{0, 0, 10, 10}, {0, 0, 10, 10}, KS_RECT_INSIDE},    // equal
        {{2, 2, 3, 3}, {0, 0, 10, 10}, KS_RECT_CONTAINS},
        {{0, 0, 10, 10}, {-5, 2, 20, 3}, KS_RECT_PARTIAL},   // a band across
        {{0, 0, 10, 10}, {INT32_MAX - 5, 0, 10, 10}, KS_RECT_DISJOINT},   // edges beyond int32
    };
    for (const Case& c : cases) EXPECT_EQ(KsClassifyRectOverlap(&c.a, &c.b), c.expected);
}

TEST_F(RectTest, SplitOrderAndShapes) {
    const KsRect a{10, 10, 10, 10};
    KsRect out[4];
    // b surrounds a: above and below span b's width, left and right only a's rows.
    const KsRect b{0, 0, 30, 30};
    ASSERT_EQ(KsSplitRectOutside(&a, &b, out), 4);
    EXPECT_TRUE(out[0] == (KsRect{0, 0, 30, 10}));
    EXPECT_TRUE(out[1] == (KsRect{0, 20, 30, 10}));
    EXPECT_TRUE(out[2] == (KsRect{0, 10, 10, 10}));
    EXPECT_TRUE(out[3] == (KsRect{20, 10, 10, 10}));
    const KsRect right{15, 12, 20, 4};
    ASSERT_EQ(KsSplitRectOutside(&a, &right, out), 1);
    EXPECT_TRUE(out[0] == (KsRect{20, 12, 15, 4}));
    ASSERT_EQ(KsSplitRectOutside(&a, &a, out), 0);
}

TEST_F(RectTest, WorkedExamples) {
    add({0, 0, 10, 10});
    add({5, 5, 10, 10});
    std::vector<KsRect> m = members(set);
    ASSERT_EQ(m.size(), 3u);
    EXPECT_TRUE(contains(m, {0, 0, 10, 10}));
    EXPECT_TRUE(contains(m, {5, 10, 10, 5}));
    EXPECT_TRUE(contains(m, {10, 5, 5, 5}));
    EXPECT_EQ(area(set), 175);
    add({2, 2, 3, 3});
    EXPECT_EQ(members(set).size(), 3u);
    EXPECT_EQ(area(set), 175);
    set = KsFreeRectSet(set);
    EXPECT_EQ(set, nullptr);

    add({5, 5, 5, 5});
    add({0, 0, 20, 20});   // contains the member: replaces it
    ASSERT_EQ(members(set).size(), 1u);
    EXPECT_TRUE(members(set)[0] == (KsRect{0, 0, 20, 20}));
    set = KsFreeRectSet(set);

    // The same two members either way round.
    add({5, 0, 10, 10});
    add({0, 2, 10, 2});
    m = members(set);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(contains(m, {5, 0, 10, 10}));
    EXPECT_TRUE(contains(m, {0, 2, 5, 2}));
    set = KsFreeRectSet(set);
    add({0, 2, 10, 2});
    add({5, 0, 10, 10});
    m = members(set);
    ASSERT_EQ(m.size(), 2u);
    EXPECT_TRUE(contains(m, {5, 0, 10, 10}));
    EXPECT_TRUE(contains(m, {0, 2, 5, 2}));
    EXPECT_EQ(area(set), 110);

    // Empty rectangles change nothing.
    KsRectNode* const before = set;
    add({3, 3, 0, 5});
    add({3, 3, 5, -1});
    subtract({0, 0, 0, 100});
    EXPECT_EQ(set, before);
    EXPECT_EQ(area(set), 110);
    set = KsFreeRectSet(set);

    add({0, 0, 10, 10});
    subtract({2, 2, 3, 3});
    EXPECT_EQ(members(set).size(), 4u);
    EXPECT_EQ(area(set), 91);
    set = KsFreeRectSet(set);
    add({0, 0, 10, 10});
    add({20, 0, 5, 5});
    subtract({0, 0, 10, 10});
    ASSERT_EQ(members(set).size(), 1u);
    EXPECT_TRUE(members(set)[0] == (KsRect{20, 0, 5, 5}));
    EXPECT_EQ(KsFreeRectSet(nullptr), nullptr);
}

TEST_F(RectTest, Union) {
    KsRect out;
    const KsRect a{0, 0, 10, 10}, b{20, 5, 5, 10}, empty{40, 40, 0, 0};
    ASSERT_EQ(KsUnionRect(&a, &b, &out), &out);
    EXPECT_TRUE(out == (KsRect{0, 0, 25, 15}));
    KsUnionRect(&a, &empty, &out);   // the empty rectangle still contributes its corner
    EXPECT_TRUE(out == (KsRect{0, 0, 40, 40}));
}

// Random adds and subtracts on a 64 x 64 field against a bitmap: after every step the members
// are non-empty and pairwise disjoint, and they cover exactly the model's pixels.
TEST_F(RectTest, RandomSequencesMatchBitmapModel) {
    constexpr int kSize = 64;
    uint32_t seed = 12345;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int>((seed >> 16) % static_cast<uint32_t>(n));
    };
    for (int run = 0; run < 40; ++run) {
        bool model[kSize][kSize] = {};
        std::vector<KsRect> reference;
        for (int step = 0; step < 30; ++step) {
            const KsRect r{next(kSize) - 4, next(kSize) - 4, next(24) - 2, next(24) - 2};
            const bool adding = next(3) != 0;
            if (adding) add(r);
            else subtract(r);
            if (adding) referenceAdd(reference, 0, r);
            else referenceSubtract(reference, 0, r);
            ASSERT_EQ(members(set), reference) << run << ":" << step;
            for (int y = std::max(0, r.y); y < std::min(kSize, r.y + r.height); ++y)
                for (int x = std::max(0, r.x); x < std::min(kSize, r.x + r.width); ++x) model[y][x] = adding;
            // Members may reach past the model's field (rectangles start at -4 and end by 80):
            // their overlap is checked on a larger field with the origin moved by 8.
            static int covered[96][96];
            std::memset(covered, 0, sizeof covered);
            for (const KsRect& m : members(set)) {
                ASSERT_GT(m.width, 0);
                ASSERT_GT(m.height, 0);
                for (int y = m.y; y < m.y + m.height; ++y)
                    for (int x = m.x; x < m.x + m.width; ++x)
                        ASSERT_EQ(++covered[y + 8][x + 8], 1) << "member overlap at " << x << "," << y;
            }
            for (int y = 0; y < kSize; ++y)
                for (int x = 0; x < kSize; ++x)
                    ASSERT_EQ(covered[y + 8][x + 8] == 1, model[y][x])
                        << run << ":" << step << " " << x << "," << y;
        }
        set = KsFreeRectSet(set);
    }
}

// A set far longer than any screen needs: the cells of a 400 x 250 grid, 100,000 members, built
// directly, then walked to the end by adds and subtracts, which cost no stack per member.
TEST_F(RectTest, HundredThousandMembers) {
    constexpr int32_t kColumns = 400, kRows = 250;
    KsRectNode** tail = &set;
    for (int32_t k = 0; k < kColumns * kRows; ++k) {
        auto* node = ks::allocateRecord<KsRectNode>();
        ASSERT_NE(node, nullptr);
        node->rect = KsRect{3 * (k % kColumns), 3 * (k / kColumns), 2, 2};
        *tail = node;
        tail = &node->next;
    }
    const KsRect far{5000, 5000, 4, 4}, lastCell{3 * (kColumns - 1), 3 * (kRows - 1), 2, 2};
    add(far);
    add({lastCell.x, lastCell.y, 1, 1});       // inside the last cell: nothing changes
    add({lastCell.x + 1, lastCell.y, 2, 2});   // half over it: its other half goes at the end
    std::vector<KsRect> m = members(set);
    ASSERT_EQ(m.size(), size_t{kColumns * kRows + 2});
    EXPECT_TRUE(m[m.size() - 3] == lastCell);
    EXPECT_TRUE(m[m.size() - 2] == far);
    EXPECT_TRUE(m.back() == (KsRect{lastCell.x + 2, lastCell.y, 1, 2}));

    // Every cell but the first column's goes; those keep their left column of pixels.
    subtract({1, 0, 3 * kColumns, 3 * kRows});
    std::vector<KsRect> expected;
    for (int32_t row = 0; row < kRows; ++row) expected.push_back({0, 3 * row, 1, 2});
    expected.push_back(far);
    EXPECT_EQ(members(set), expected);
    add({0, 0, 3 * kColumns, 3 * kRows});   // over them all
    EXPECT_EQ(members(set), (std::vector<KsRect>{far, {0, 0, 3 * kColumns, 3 * kRows}}));
    EXPECT_EQ(KsGetAndClearError(), 0);
}

// Splits near the ends of int32: each piece lies inside b and outside a, the pieces are
// disjoint, and they cover b less its overlap with a. Edges reach past int32 here and there.
TEST_F(RectTest, SplitAtTheInt32Extremes) {
    constexpr int32_t lo = INT32_MIN, hi = INT32_MAX;
    const std::pair<KsRect, KsRect> cases[] = {   // a, b
        {{0, lo, 10, 1}, {0, 0, 10, hi}},           // a far above b
        {{0, lo + 1, 10, hi}, {0, 0, 10, hi}},      // touching: a ends where b starts
        {{lo + 1, 0, hi, 10}, {0, 0, hi, 10}},
        {{0, 0, 10, hi}, {0, lo, 10, hi}},          // b ends one row above a
        {{lo, lo, hi, hi}, {-1, -1, hi, hi}},       // touching corners
        {{lo, lo, 2, 2}, {lo, lo, hi, hi}},
        {{-5, -5, 10, 10}, {lo, lo, -1, -1}},       // an empty b gives nothing
        {{hi - 20, hi - 20, 10, 10}, {hi - 30, hi - 30, 30, 30}},
        {{lo, 0, hi, 10}, {lo, -5, 2, 20}},
    };
    for (const auto& [a, b] : cases) {
        KsRect out[4];
        const int32_t count = KsSplitRectOutside(&a, &b, out);
        ASSERT_GE(count, 0);
        ASSERT_LE(count, 4);
        const auto right = [](const KsRect& r) { return int64_t{r.x} + r.width; };
        const auto bottom = [](const KsRect& r) { return int64_t{r.y} + r.height; };
        int64_t area = 0;
        for (int32_t i = 0; i < count; ++i) {
            const KsRect& p = out[i];
            ASSERT_GT(p.width, 0);
            ASSERT_GT(p.height, 0);
            EXPECT_TRUE(p.x >= b.x && right(p) <= right(b) && p.y >= b.y && bottom(p) <= bottom(b));
            EXPECT_EQ(KsClassifyRectOverlap(&a, &p), KS_RECT_DISJOINT);
            for (int32_t k = 0; k < i; ++k) EXPECT_EQ(KsClassifyRectOverlap(&out[k], &p), KS_RECT_DISJOINT);
            area += int64_t{p.width} * p.height;
        }
        const int64_t w = std::max<int64_t>(0, std::min(right(a), right(b)) - std::max(a.x, b.x));
        const int64_t h = std::max<int64_t>(0, std::min(bottom(a), bottom(b)) - std::max(a.y, b.y));
        const int64_t whole = isEmpty(b) ? 0 : int64_t{b.width} * b.height;
        EXPECT_EQ(area, whole - w * h) << a.x << "," << a.y << " " << b.x << "," << b.y;
    }
    // Pieces that would begin past the last column hold no nameable pixel and are left out.
    const KsRect a{hi - 5, 0, 10, 10}, b{hi - 8, 0, 20, 10};
    KsRect out[4];
    ASSERT_EQ(KsSplitRectOutside(&a, &b, out), 1);
    EXPECT_TRUE(out[0] == (KsRect{hi - 8, 0, 3, 10}));
}

TEST_F(RectTest, FailedNodeLosesOnlyTheNewArea) {
    add({0, 0, 10, 10});
    ks::failAllocationAfter(0);
    add({20, 20, 5, 5});
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    ASSERT_EQ(members(set).size(), 1u);
    EXPECT_EQ(area(set), 100);
}

}  // namespace
