// Script reader state: clump frames and their slots, prototypes, contexts, and what destroying
// them undoes on the three stacks.
#include <gtest/gtest.h>

#include "core/memory.h"
#include "files/script_state.h"

namespace {

// Each test opens the library on the null device and closes it afterwards, so the reader state
// starts fresh; both steps clear the pending error so a test sees only the codes its own calls
// raise.
class ScriptState : public ::testing::Test {
protected:
    void SetUp() override {
        // KsOpen returns -1 when it succeeds; across these tests -1 means done and 0 means refused
        // with a code left pending.
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
    }
    void TearDown() override {
        // Any armed allocation failure is switched off first, so the close is not hit by a failure
        // a test armed and left on.
        ks::failAllocationAfter(-1);
        KsClose();
        KsGetAndClearError();
    }
};

// A fresh open holds one context with -1 as both line number and model-stack base, and a joint
// stack of capacity 8.
TEST_F(ScriptState, OpenLeavesOnlyTheBaseContext) {
    EXPECT_EQ(KsCountScriptContexts(), 1);
    KsScriptContext* base = KsGetScriptContext();
    ASSERT_NE(base, nullptr);
    EXPECT_EQ(base->lineNumber, -1);
    EXPECT_EQ(base->modelStackBase, -1);
    EXPECT_EQ(base->savedTrace, 0);   // the base context puts back no settings at close
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 0);
    ASSERT_NE(ks::scriptReaderState().jointStack, nullptr);
    EXPECT_EQ(ks::scriptReaderState().jointStack->capacity, 8);
}

// The trace level outlives KsClose; after the reopen it is set back to 1, the level a fresh open
// reports (a context pushed later saves 1), because the fixture's own close leaves it unchanged.
TEST_F(ScriptState, CloseKeepsTraceSetAfterOpen) {
    KsSetScriptTrace(2);
    KsClose();
    EXPECT_EQ(KsGetScriptTrace(), 2);
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    KsSetScriptTrace(1);
}

// Capacity grows by half when a slot past it is asked for: 8 becomes 12 at index 8, and 12 becomes
// 18 at index 12, the thirteenth slot. The zero clump count at the end shows none of the thirteen
// clumps outlives the frame.
TEST_F(ScriptState, SlotsGrowByHalfAndStartNull) {
    KsClumpFrame* frame = KsCreateClumpFrame();
    ASSERT_NE(frame, nullptr);
    EXPECT_EQ(frame->capacity, 8);
    EXPECT_EQ(frame->lastIndex, -1);
    for (int32_t i = 0; i < 13; ++i) {
        ASSERT_EQ(KsAddClumpFrameSlot(frame), i);
        EXPECT_EQ(frame->clumps[i], nullptr);
        frame->clumps[i] = KsCreateClump(4, 1);
        if (i == 8) {
            EXPECT_EQ(frame->capacity, 12);
        }
    }
    EXPECT_EQ(frame->capacity, 18);
    EXPECT_EQ(KsDropClumpFrameSlot(frame), -1);
    EXPECT_EQ(frame->lastIndex, 11);
    // A slot whose clump was never made is skipped when the frame goes.
    ASSERT_EQ(KsAddClumpFrameSlot(frame), 12);
    EXPECT_EQ(KsDestroyClumpFrame(frame), -1);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
}

// The frame is full at 8, so the ninth add must allocate, and failAllocationAfter(0) fails that
// allocation. KsAddClumpFrameSlot returns a slot index, so here -1 means failure.
TEST_F(ScriptState, FailedGrowLeavesTheFrameAsItWas) {
    KsClumpFrame* frame = KsCreateClumpFrame();
    for (int32_t i = 0; i < 8; ++i) KsAddClumpFrameSlot(frame);
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsAddClumpFrameSlot(frame), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(frame->lastIndex, 7);
    EXPECT_EQ(frame->capacity, 8);
    KsDestroyClumpFrame(frame);
    // With lastIndex at -1 there is nothing to drop, and the drop returns 0.
    KsClumpFrame* empty = KsCreateClumpFrame();
    EXPECT_EQ(KsDropClumpFrameSlot(empty), 0);
    KsDestroyClumpFrame(empty);
}

// Depths are recorded before three pushes on each stack; popping a frame unwinds only the stacks
// it recorded, back to those depths, and a pop with no frame left returns 0 with
// KS_E_NOTHING_TO_END.
TEST_F(ScriptState, DestroyingAFramePopsTheStacksItRecorded) {
    KsScriptContext* c = KsGetScriptContext();
    KsClumpFrame* frame = KsAppendClumpFrame(c);
    ASSERT_NE(frame, nullptr);
    frame->modelStackDepth = KsGetModelStackTopIndex();
    frame->materialStackDepth = KsGetMaterialStackDepth();
    frame->jointStackDepth = KsGetMatrixStackTopIndex(ks::scriptReaderState().jointStack);
    for (int i = 0; i < 3; ++i) {
        KsPushModelMatrix();
        KsPushMaterial();
        KsPushMatrixStack(ks::scriptReaderState().jointStack);
    }
    KsClumpFrame* inner = KsAppendClumpFrame(c);
    EXPECT_EQ(inner->enclosing, frame);
    EXPECT_EQ(KsCountClumpFrames(c), 2);
    EXPECT_EQ(KsPopClumpFrame(c), -1);
    EXPECT_EQ(c->lastFrame, frame);
    EXPECT_EQ(KsGetModelStackTopIndex(), 3);   // the inner frame recorded nothing
    EXPECT_EQ(KsPopClumpFrame(c), -1);
    EXPECT_EQ(c->firstFrame, nullptr);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);
    EXPECT_EQ(KsGetMatrixStackTopIndex(ks::scriptReaderState().jointStack), 0);
    EXPECT_EQ(KsPopClumpFrame(c), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NOTHING_TO_END);
}

// Each add goes to the head of the list, so a search meets the later "wheel" (b) before a, and
// "axle" does not match "Axle". Each pop takes the head: the first removes Axle, the second b,
// exposing a; the zero clump count at the end shows b's clump left the scene too.
TEST_F(ScriptState, PrototypesAreFoundNewestFirstAndCaseSensitive) {
    KsPrototype* list = nullptr;
    KsPrototype* a = KsAddPrototype(&list, "wheel");
    KsPrototype* b = KsAddPrototype(&list, "wheel");
    KsAddPrototype(&list, "Axle");
    b->clump = KsCreateClump(4, 1);
    EXPECT_EQ(KsFindPrototype(list, "wheel"), b);
    EXPECT_EQ(KsFindPrototype(list, "axle"), nullptr);
    KsPopPrototype(&list);
    EXPECT_EQ(list, b);
    KsPopPrototype(&list);
    EXPECT_EQ(KsFindPrototype(list, "wheel"), a);
    KsDestroyPrototypes(&list);
    EXPECT_EQ(list, nullptr);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
}

// The push saves the current trace (1) in the new context; reset unwinds the model and material
// stacks to the bases set below, clears the prototypes and result, and restores the trace only
// once.
TEST_F(ScriptState, ResetUndoesTheModelAndRestoresSettingsOnce) {
    KsScriptContext* c = KsPushScriptContext();
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsCountScriptContexts(), 2);
    EXPECT_EQ(c->savedTrace, 1);
    c->modelOpen = 1;
    c->modelStackBase = KsGetModelStackTopIndex();
    c->materialStackBase = KsGetMaterialStackDepth();
    KsPushModelMatrix();
    KsPushMaterial();
    KsSetScriptTrace(2);
    KsAddPrototype(&c->prototypes, "p")->clump = KsCreateClump(4, 1);
    c->result = KsCreateClump(4, 1);
    EXPECT_EQ(KsResetScriptContext(c), -1);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);
    EXPECT_EQ(KsGetScriptTrace(), 1);
    EXPECT_EQ(c->result, nullptr);
    EXPECT_EQ(c->prototypes, nullptr);
    KsSetScriptTrace(2);
    KsResetScriptContext(c);   // nothing saved any more
    EXPECT_EQ(KsGetScriptTrace(), 2);
    KsSetScriptTrace(1);
    EXPECT_EQ(KsPopScriptContext(), -1);
    EXPECT_EQ(KsCountScriptContexts(), 1);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
}

// Two contexts sit over the base, one holding a result clump; resetting the reader brings the list
// back to one context, clears bulkBuildFlag and leaves no clump in the scene.
TEST_F(ScriptState, ResetReaderFreesEveryContext) {
    KsPushScriptContext()->result = KsCreateClump(4, 1);
    KsPushScriptContext();
    ks::scriptReaderState().bulkBuildFlag = 1;
    EXPECT_EQ(KsResetScriptReader(), -1);
    EXPECT_EQ(KsCountScriptContexts(), 1);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 0);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
}

// The base context can itself be popped: the first pop succeeds and only the second, on an empty
// list, fails with KS_E_NOTHING_TO_END.
TEST_F(ScriptState, PopOfAnEmptyListIsRefused) {
    EXPECT_EQ(KsPopScriptContext(), -1);
    EXPECT_EQ(KsPopScriptContext(), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NOTHING_TO_END);
}

}  // namespace
