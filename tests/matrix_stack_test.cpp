// Matrix stacks: push and pop with reuse of kept records, growth (also from capacity 1),
// trimming, failed pushes leaving the stack as it was, and the library's two global stacks.
#include <gtest/gtest.h>

#include <cstring>

#include "core/memory.h"
#include "kestrine.h"
#include "library_fixture.h"

namespace {

// The fixed-point value 1.0; entries and translations below are written as whole multiples of it.
constexpr KsFixed kOne = KS_FIXED_ONE;

// The global-stack tests assert that the stacks exist without opening them first, so they rely on
// this fixture's setup having opened the library.
class MatrixStackTest : public KsLibraryTest {};

// Passes only when all 16 entries hold identity values and the isIdentity flag is also 1. A matrix
// with identity values but a cleared flag therefore fails.
bool isIdentityMatrix(const KsMatrix* m) {
    for (int r = 0; r < 4; ++r)
        for (int c = 0; c < 4; ++c)
            if (m->m[r][c] != (r == c ? kOne : 0)) return false;
    return m->isIdentity == 1;
}

// A new stack holds one entry: an identity bottom at index 0, so the depth is 1 and the top index
// is 0. The remaining capacity slots stay null until pushes fill them.
TEST_F(MatrixStackTest, NewStackHasIdentityBottom) {
    KsMatrixStack* s = KsCreateMatrixStack(16);
    ASSERT_NE(s, nullptr);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 1);
    EXPECT_EQ(KsGetMatrixStackTopIndex(s), 0);
    EXPECT_TRUE(isIdentityMatrix(KsGetMatrixStackTop(s)));
    EXPECT_EQ(s->capacity, 16);
    for (int i = 1; i < 16; ++i) EXPECT_EQ(s->items[i], nullptr);
    // Popping the bottom changes nothing.
    EXPECT_EQ(KsPopMatrixStack(s), s->items[0]);
    // Popping the bottom returns that bottom and leaves the depth at 1; the stack never empties.
    EXPECT_EQ(KsGetMatrixStackDepth(s), 1);
    KsDestroyMatrixStack(s);
}

// A pop keeps the record that was above the new top, and the next push copies the top into that
// kept record instead of allocating a new one.
TEST_F(MatrixStackTest, PopKeepsRecordAndPushReusesIt) {
    KsMatrixStack* s = KsCreateMatrixStack(8);
    ASSERT_NE(s, nullptr);
    KsTranslateMatrix(KsGetMatrixStackTop(s), kOne, 2 * kOne, 3 * kOne, KS_COMBINE_POSTCONCAT);
    // A snapshot of the translated bottom, used as the reference that every push must duplicate.
    const KsMatrix bottom = *KsGetMatrixStackTop(s);

    // The push duplicates the top, so the new record starts byte-equal to the bottom in its 4x4
    // entries.
    KsMatrix* first = KsPushMatrixStack(s);
    ASSERT_NE(first, nullptr);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 2);
    EXPECT_EQ(std::memcmp(first->m, bottom.m, sizeof bottom.m), 0);
    // This scale changes only the pushed record. The pop below must therefore reveal the untouched
    // bottom.
    KsScaleMatrix(first, 3 * kOne, 3 * kOne, 3 * kOne, KS_COMBINE_PRECONCAT);

    // A pop returns the new top, which here is the bottom record in slot 0.
    KsMatrix* popped = KsPopMatrixStack(s);
    EXPECT_EQ(popped, s->items[0]);
    EXPECT_EQ(std::memcmp(popped->m, bottom.m, sizeof bottom.m), 0);

    // The second push copies into the kept record: no allocation is needed.
    first->changed = 0;
    // With a count of 0 the next allocation fails, so this push can succeed only by reusing the
    // kept record.
    ks::failAllocationAfter(0);
    KsMatrix* second = KsPushMatrixStack(s);
    // A count of -1 turns the injected failures off again.
    ks::failAllocationAfter(-1);
    // The same pointer as the first push shows that the kept record was reused.
    EXPECT_EQ(second, first);
    EXPECT_EQ(KsGetError(), 0);
    EXPECT_EQ(std::memcmp(second->m, bottom.m, sizeof bottom.m), 0);
    EXPECT_EQ(second->isIdentity, bottom.isIdentity);
    // The push copy sets changed to 1 even though it was cleared before the push.
    EXPECT_EQ(second->changed, 1);
    KsDestroyMatrixStack(s);
}

// Capacity grows by half when a push meets a full array. Depth 16 at capacity 16 grows to 16 + 8 =
// 24, and depth 24 then grows to 24 + 12 = 36.
TEST_F(MatrixStackTest, GrowsByHalfItsCapacity) {
    KsMatrixStack* s = KsCreateMatrixStack(16);
    ASSERT_NE(s, nullptr);
    // These 15 pushes take the depth from 1 to 16 and fill every slot without any growth.
    for (int i = 1; i <= 15; ++i) ASSERT_NE(KsPushMatrixStack(s), nullptr);
    EXPECT_EQ(s->capacity, 16);
    ASSERT_NE(KsPushMatrixStack(s), nullptr);   // the 16th push
    EXPECT_EQ(s->capacity, 24);
    for (int i = 17; i <= 23; ++i) ASSERT_NE(KsPushMatrixStack(s), nullptr);
    EXPECT_EQ(s->capacity, 24);
    ASSERT_NE(KsPushMatrixStack(s), nullptr);   // the 24th push
    EXPECT_EQ(s->capacity, 36);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 25);
    // The slots past the top that growth added stay null.
    for (int i = 25; i < 36; ++i) EXPECT_EQ(s->items[i], nullptr);
    KsDestroyMatrixStack(s);
}

// A stack trimmed to its bottom entry (or made with capacity 1) grows by at least one entry.
TEST_F(MatrixStackTest, TrimReleasesKeptRecordsAndGrowsAgain) {
    // Three pushes followed by three pops leave three kept records above the bottom. The trim
    // releases them and shrinks the capacity to the depth, which is 1.
    KsMatrixStack* s = KsCreateMatrixStack(16);
    ASSERT_NE(s, nullptr);
    for (int i = 0; i < 3; ++i) ASSERT_NE(KsPushMatrixStack(s), nullptr);
    for (int i = 0; i < 3; ++i) KsPopMatrixStack(s);
    KsTrimMatrixStack(s);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 1);
    // Half of 1 is 0 in integer arithmetic, so growth from capacity 1 has to add at least one
    // entry for the pushes below to succeed.
    EXPECT_EQ(s->capacity, 1);
    EXPECT_EQ(KsGetError(), 0);
    // The replace puts x = 5 in row 3 of the bottom. Each push below must copy that value, and the
    // loop checks it at m[3][0].
    KsTranslateMatrix(KsGetMatrixStackTop(s), 5 * kOne, 0, 0, KS_COMBINE_REPLACE);
    for (int depth = 2; depth <= 6; ++depth) {
        KsMatrix* top = KsPushMatrixStack(s);
        ASSERT_NE(top, nullptr);
        EXPECT_EQ(top->m[3][0], 5 * kOne);
        EXPECT_EQ(KsGetMatrixStackDepth(s), depth);
        // This is only a lower bound, because the test does not fix the exact growth from capacity
        // 1.
        EXPECT_GE(s->capacity, depth);
    }
    KsDestroyMatrixStack(s);

    // A stack created with capacity 1 must also grow, here to reach depth 3.
    KsMatrixStack* one = KsCreateMatrixStack(1);
    ASSERT_NE(one, nullptr);
    ASSERT_NE(KsPushMatrixStack(one), nullptr);
    ASSERT_NE(KsPushMatrixStack(one), nullptr);
    EXPECT_EQ(KsGetMatrixStackDepth(one), 3);
    KsDestroyMatrixStack(one);
}

// Capacity 2 makes the second push hit a full array, so both the record allocation and the array
// growth can be failed separately.
TEST_F(MatrixStackTest, FailedPushLeavesStackAsItWas) {
    KsMatrixStack* s = KsCreateMatrixStack(2);
    ASSERT_NE(s, nullptr);
    KsMatrix* bottom = KsGetMatrixStackTop(s);
    // The duplicate of the top fails.
    ks::failAllocationAfter(0);
    // At depth 1 with room left, the only allocation is the duplicate record. Its failure returns
    // null with out-of-memory and leaves the depth, the top pointer and slot 1 as they were.
    EXPECT_EQ(KsPushMatrixStack(s), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 1);
    EXPECT_EQ(KsGetMatrixStackTop(s), bottom);
    EXPECT_EQ(s->items[1], nullptr);
    // The test expects this push to succeed without the failures being turned off with -1.
    ASSERT_NE(KsPushMatrixStack(s), nullptr);
    // The growth of the array fails.
    ks::failAllocationAfter(0);
    // Depth 2 equals capacity 2, so this push must grow the array. Its failure leaves both the
    // depth and the capacity at 2.
    EXPECT_EQ(KsPushMatrixStack(s), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 2);
    EXPECT_EQ(s->capacity, 2);
    // A retry reaches depth 3, which shows that the failed attempt left nothing half done.
    ASSERT_NE(KsPushMatrixStack(s), nullptr);
    EXPECT_EQ(KsGetMatrixStackDepth(s), 3);
    KsDestroyMatrixStack(s);
}

TEST_F(MatrixStackTest, FailedCreationReleasesEverything) {
    // Failing the 1st, 2nd and 3rd allocation must each make creation fail, so creation needs at
    // least three allocations and must report out-of-memory for each one.
    for (int32_t n = 0; n < 3; ++n) {
        ks::failAllocationAfter(n);
        EXPECT_EQ(KsCreateMatrixStack(8), nullptr) << n;
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY) << n;
    }
}

// The library keeps two stacks: a model stack read through the Model calls, and an application
// stack whose top is also the current matrix.
TEST_F(MatrixStackTest, GlobalStacksAreSeparate) {
    KsMatrix* model = KsGetModelMatrix();
    KsMatrix* app = KsGetTopMatrix();
    ASSERT_NE(model, nullptr);
    ASSERT_NE(app, nullptr);
    EXPECT_NE(model, app);
    EXPECT_EQ(KsGetCurrentMatrix(), app);
    EXPECT_TRUE(isIdentityMatrix(model));
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);

    // KsPushModelMatrix returns the new model top, so the translation lands there and row 3 reads
    // x = 1.
    KsTranslateMatrix(KsPushModelMatrix(), kOne, 0, 0, KS_COMBINE_POSTCONCAT);
    EXPECT_EQ(KsGetModelStackTopIndex(), 1);
    EXPECT_EQ(KsGetModelMatrix()->m[3][0], kOne);
    EXPECT_EQ(KsGetTopMatrix(), app);          // the application stack did not move
    // KsPushMatrix pushes the application stack, and the current matrix follows its top.
    KsMatrix* pushed = KsPushMatrix();
    EXPECT_NE(pushed, app);
    EXPECT_EQ(KsGetCurrentMatrix(), pushed);
    // Popping the current matrix pops the application stack back to its bottom.
    EXPECT_EQ(KsPopCurrentMatrix(), app);
    // A second pop at the bottom returns the bottom unchanged.
    EXPECT_EQ(KsPopMatrix(), app);             // at the bottom
    EXPECT_EQ(KsPopModelMatrix(), model);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    EXPECT_TRUE(isIdentityMatrix(KsGetModelMatrix()));
}

// After KsClose the getters return null and the model top index reads 0. Reopening builds fresh
// stacks, so the push made before the close does not survive.
TEST_F(MatrixStackTest, GlobalStacksCloseAndReopen) {
    KsPushModelMatrix();
    KsClose();
    EXPECT_EQ(KsGetModelMatrix(), nullptr);
    EXPECT_EQ(KsPushMatrix(), nullptr);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    // In this library -1 reports success, for this call and for KsOpenMatrixStacks below.
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    EXPECT_TRUE(isIdentityMatrix(KsGetModelMatrix()));
}

// Each allocation of the open in turn fails: the open reports it, and a close after it
// releases what was made (the sanitizer build checks for leaks).
TEST_F(MatrixStackTest, FailedOpenOfGlobalStacks) {
    // Closing first means that each open in the loop starts from no stacks.
    KsCloseMatrixStacks();
    // Counts 0 to 5 fail each of the first six allocations in turn, so opening both stacks takes
    // at least six allocations.
    for (int32_t n = 0; n < 6; ++n) {
        ks::failAllocationAfter(n);
        EXPECT_EQ(KsOpenMatrixStacks(), 0) << n;
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY) << n;
        KsCloseMatrixStacks();
    }
    ks::failAllocationAfter(-1);
    // With failures off the open succeeds and leaves the stacks in place for the fixture.
    EXPECT_EQ(KsOpenMatrixStacks(), -1);
}

}  // namespace
