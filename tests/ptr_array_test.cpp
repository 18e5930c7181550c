/*
 * Tests the pointer array: creation with a capacity of at least eight, growth as items are
 * appended, keeping the old array when an allocation fails, unordered and ordered removal, and
 * mapping one array's items to their slots in another so a parallel array can be put in the same
 * order. Every test builds its arrays through the fixture, which clears the library error before
 * it runs and resets the allocation-failure setting after it.
 */
#include <gtest/gtest.h>

#include <vector>

#include "core/memory.h"
#include "core/ptr_array.h"
#include "kestrine.h"

namespace {

class PtrArray : public ::testing::Test {
protected:
    // Clearing any earlier error lets tests compare KsGetError with zero or with one expected
    // code.
    void SetUp() override { KsGetAndClearError(); }
    // Resetting with -1 keeps a failure set up in one test from reaching the next.
    void TearDown() override { ks::failAllocationAfter(-1); }

    // Distinct item addresses for the tests to store.
    int cells[32] = {};
    void* item(int i) { return &cells[i]; }

    // Copies only the live entries, the first count of them, so comparisons ignore the unused
    // capacity.
    std::vector<void*> itemsOf(const KsPtrArray* a) { return {a->items, a->items + a->count}; }

    KsPtrArray* make(std::initializer_list<int> ids) {
        KsPtrArray* a = KsCreatePtrArray(0);
        // Appending may move the array, so each returned address replaces the old one.
        for (int i : ids) a = KsAppendPtr(a, item(i));
        return a;
    }
};

TEST_F(PtrArray, CreationCapacity) {
    const struct { int32_t wanted, capacity; } cases[] = {{0, 8}, {-3, 8}, {8, 8}, {9, 9}, {100, 100}};
    for (const auto& c : cases) {
        KsPtrArray* a = KsCreatePtrArray(c.wanted);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->capacity, c.capacity) << c.wanted;
        EXPECT_EQ(a->count, 0);
        KsDestroyPtrArray(a);
    }
    KsDestroyPtrArray(nullptr);   // ignored
    EXPECT_EQ(KsGetError(), 0);
}

// The array moves as it grows; only the returned address is used afterwards (the sanitizer
// build catches any use of a stale block).
TEST_F(PtrArray, AppendGrowsByAQuarter) {
    KsPtrArray* a = KsCreatePtrArray(0);
    std::vector<int32_t> capacities;
    for (int i = 0; i < 20; ++i) {
        a = KsAppendPtr(a, item(i));
        ASSERT_NE(a, nullptr);
        // A capacity is recorded only when it changes, so the vector lists each growth step once.
        if (capacities.empty() || capacities.back() != a->capacity) capacities.push_back(a->capacity);
    }
    EXPECT_EQ(capacities, (std::vector<int32_t>{8, 10, 12, 15, 19, 24}));
    ASSERT_EQ(a->count, 20);
    for (int i = 0; i < 20; ++i) EXPECT_EQ(a->items[i], item(i));
    KsDestroyPtrArray(a);
}

TEST_F(PtrArray, FailedGrowthKeepsTheOldArray) {
    KsPtrArray* a = make({0, 1, 2, 3, 4, 5, 6, 7});
    ASSERT_EQ(a->capacity, 8);
    ks::failAllocationAfter(0);
    // With the next allocation failing, append returns null but leaves the old array, its count
    // and its items as they were, so the caller still owns it.
    EXPECT_EQ(KsAppendPtr(a, item(8)), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(a->count, 8);
    EXPECT_EQ(a->capacity, 8);
    for (int i = 0; i < 8; ++i) EXPECT_EQ(a->items[i], item(i));

    ks::failAllocationAfter(0);
    EXPECT_EQ(KsGrowPtrArray(a), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(a->capacity, 8);

    ks::failAllocationAfter(0);
    EXPECT_EQ(KsCreatePtrArray(4), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    KsDestroyPtrArray(a);
}

TEST_F(PtrArray, Removal) {
    struct Case {
        std::initializer_list<int> start;
        int removed;
        std::vector<int> unordered, ordered;
    };
    const Case cases[] = {
        {{0, 1, 2}, 0, {2, 1}, {1, 2}},
        {{0, 1, 2}, 1, {0, 2}, {0, 2}},
        {{0, 1, 2}, 2, {0, 1}, {0, 1}},
        {{0, 1, 2}, 5, {0, 1, 2}, {0, 1, 2}},   // absent: nothing changes
        {{0}, 0, {}, {}},
        {{}, 0, {}, {}},
    };
    for (const Case& c : cases) {
        auto expect = [&](const std::vector<int>& ids) {
            std::vector<void*> v;
            for (int i : ids) v.push_back(item(i));
            return v;
        };
        KsPtrArray* a = make(c.start);
        // Unordered removal returns the same array and fills the gap with the last item, as
        // removing 0 from {0, 1, 2} gives {2, 1}.
        EXPECT_EQ(KsRemovePtr(a, item(c.removed)), a);
        EXPECT_EQ(itemsOf(a), expect(c.unordered)) << "unordered, removing " << c.removed;
        KsDestroyPtrArray(a);

        a = make(c.start);
        // Ordered removal shifts the later items down, so their order stays.
        KsRemovePtrOrdered(a, item(c.removed));
        EXPECT_EQ(itemsOf(a), expect(c.ordered)) << "ordered, removing " << c.removed;
        KsDestroyPtrArray(a);
    }
}

TEST_F(PtrArray, MapIndicesThenPermuteRebuildsAnOrder) {
    KsPtrArray* a = make({0, 1, 2, 3, 4, 5, 6, 7, 8, 9});   // the original list
    KsPtrArray* order = make({7, 2, 9, 0});                 // an order over its items
    // For each item of order, the table holds that item's slot in a, here {7, 2, 9, 0}.
    int16_t* index = KsMapPtrArrayIndices(a, order);
    ASSERT_NE(index, nullptr);
    EXPECT_EQ((std::vector<int16_t>(index, index + 4)), (std::vector<int16_t>{7, 2, 9, 0}));

    // A copy whose items stand in the same slots as a's gets the same order.
    KsPtrArray* copy = make({10, 11, 12, 13, 14, 15, 16, 17, 18, 19});
    KsPtrArray* copyOrder = make({0, 0, 0, 0});
    // Writes copy's items, taken at the slots in index, into copyOrder, which already holds four
    // entries to receive them.
    KsPermutePtrs(copy, index, copyOrder);
    EXPECT_EQ(itemsOf(copyOrder), (std::vector<void*>{item(17), item(12), item(19), item(10)}));

    // Items that the first array does not hold map to -1; the first array is unchanged.
    KsPtrArray* stranger = make({20, 3});
    int16_t* strangerIndex = KsMapPtrArrayIndices(a, stranger);
    EXPECT_EQ(strangerIndex[0], -1);
    EXPECT_EQ(strangerIndex[1], 3);
    for (int i = 0; i < 10; ++i) EXPECT_EQ(a->items[i], item(i));

    ks::failAllocationAfter(1);   // the result array fails after the side table was made
    EXPECT_EQ(KsMapPtrArrayIndices(a, order), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);

    // The index tables are freed with ks::release, since they are not pointer arrays.
    ks::release(index);
    ks::release(strangerIndex);
    for (KsPtrArray* p : {a, order, copy, copyOrder, stranger}) KsDestroyPtrArray(p);
}

}  // namespace
