// The pending-error facility and the iterator rule.
#include <gtest/gtest.h>

#include <vector>

#include "core/errors.h"

namespace {

class Errors : public ::testing::Test {
protected:
    // Clearing here empties the pending slot, so a code left by an earlier test cannot take the
    // first-code place in this one.
    void SetUp() override { KsGetAndClearError(); }
};

TEST_F(Errors, FirstCodeWinsUntilCleared) {
    EXPECT_EQ(KsSetError(KS_E_OUT_OF_MEMORY), 3);
    // While 3 is pending, a second code is still returned to the caller but not stored, so reads
    // keep giving 3.
    EXPECT_EQ(KsSetError(KS_E_CANNOT_OPEN, "name.bmp"), 14);   // detail words are ignored
    EXPECT_EQ(KsGetError(), 3);
    EXPECT_EQ(KsGetAndClearError(), 3);
    EXPECT_EQ(KsGetError(), 0);
    // Once cleared, the slot takes the next code again, and the raw code follows it to 14.
    KsSetError(KS_E_CANNOT_OPEN);
    EXPECT_EQ(KsGetError(), 14);
    EXPECT_EQ(KsGetRawError(), 14);
}

TEST_F(Errors, CodesAboveSeventyReadBackAsInternal) {
    // The raw code keeps 77, while every public reader maps anything above 70 to KS_E_INTERNAL.
    EXPECT_EQ(KsSetError(KS_E_ALREADY_IN_DICTIONARY), 77);
    EXPECT_EQ(KsGetError(), KS_E_INTERNAL);
    EXPECT_EQ(KsGetRawError(), 77);
    EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);
    EXPECT_EQ(KsGetRawError(), 77);   // clearing leaves the raw code
    // With nothing pending, restoring stores 82 as the raw code, and the call returns
    // KS_E_INTERNAL.
    EXPECT_EQ(KsRestoreError(KS_E_NO_IMAGE), KS_E_INTERNAL);
    EXPECT_EQ(KsGetRawError(), 82);
}

TEST_F(Errors, DroppedCodeLeavesRawCodeAlone) {
    KsSetError(KS_E_NULL_ARGUMENT);
    KsSetError(KS_E_DEPTH_MISMATCH);
    // The raw code is only written when a code is stored, so the dropped KS_E_DEPTH_MISMATCH
    // leaves it at 1.
    EXPECT_EQ(KsGetRawError(), 1);
}

TEST_F(Errors, FailStubRaisesStub) {
    // The stub code, 48, is not above 70, so it reads back as itself.
    EXPECT_EQ(KsFailStub(), 48);
    EXPECT_EQ(KsGetError(), KS_E_STUB);
}

TEST_F(Errors, IteratorKeepsCallersCodeWhenCallbacksRaiseNothing) {
    KsSetError(KS_E_READ_FAILED);
    const std::vector<int> items{1, 2, 3};
    int calls = 0;
    // Each callback starts with no pending code; when none raises one, the caller's code is put
    // back and the result is true.
    EXPECT_TRUE(ks::runIterator(items, [&](int) {
        EXPECT_EQ(KsGetError(), 0);   // callbacks see a clear slate
        ++calls;
    }));
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(KsGetError(), KS_E_READ_FAILED);
}

TEST_F(Errors, IteratorStopsAtFirstCallbackCode) {
    KsSetError(KS_E_READ_FAILED);
    const std::vector<int> items{1, 2, 3};
    std::vector<int> seen;
    EXPECT_FALSE(ks::runIterator(items, [&](int item) {
        seen.push_back(item);
        // A code raised at item 2 stops the walk before item 3 and makes the result false.
        if (item == 2) KsSetError(KS_E_BAD_VERTEX_INDEX);
    }));
    EXPECT_EQ(seen, (std::vector<int>{1, 2}));
    EXPECT_EQ(KsGetError(), KS_E_BAD_VERTEX_INDEX);   // the caller's code is lost
}

TEST_F(Errors, IteratorOverNothingTouchesNothing) {
    KsSetError(KS_E_READ_FAILED);
    // FAIL would end the test if the callback ran, so an empty range must call nothing and keep
    // the caller's code.
    EXPECT_TRUE(ks::runIterator(std::vector<int>{}, [](int) { FAIL(); }));
    EXPECT_EQ(KsGetError(), KS_E_READ_FAILED);
}

TEST_F(Errors, MissingCallbackIsANullArgument) {
    void (*fn)(int) = nullptr;
    // A null function pointer gives false and raises KS_E_NULL_ARGUMENT.
    EXPECT_FALSE(ks::haveCallback(fn));
    EXPECT_EQ(KsGetError(), KS_E_NULL_ARGUMENT);
}

}  // namespace
