// tests/demo_common_test.cpp: the demo programs' helper routines. The line drawer on a raster
// with guard bytes around it, the control blocks the wrappers hand to the device (seen by a
// recording control entry), and the three PC services on the emulated PC.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "core/device.h"
#include "demo_common.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "library_fixture.h"

namespace {

//------------------------------------------------------------------------------------------
// DrawLine
//------------------------------------------------------------------------------------------
constexpr int32_t kW = 32, kH = 24, kGuard = 8;

// A camera on the null device whose raster is a window of a larger block, so that writes
// outside the raster land in guard bytes the test can see.
class DrawLineTest : public KsLibraryTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        bytes_ = GetParam() / 8;
        stride_ = (kW + 2 * kGuard) * bytes_;
        block_.assign(size_t(stride_) * (kH + 2 * kGuard), 0xEE);
        raster_ = KsImage{};
        raster_.pixels = block_.data() + kGuard * stride_ + kGuard * bytes_;
        raster_.width = kW;
        raster_.height = kH;
        raster_.depth = GetParam();
        raster_.stride = stride_;
        camera_ = KsCreateCamera(kW, kH, &raster_);
        ASSERT_NE(camera_, nullptr);
    }
    void TearDown() override {
        KsDestroyCamera(camera_);
        KsLibraryTest::TearDown();
    }
    // The pixels of the raster that differ from the fill, and whether any guard byte changed.
    std::set<std::pair<int, int>> drawn(bool* guardsIntact) const {
        std::set<std::pair<int, int>> out;
        *guardsIntact = true;
        for (int32_t y = -kGuard; y < kH + kGuard; ++y) {
            for (int32_t x = -kGuard; x < kW + kGuard; ++x) {
                const uint8_t* p = raster_.pixels + y * stride_ + x * bytes_;
                bool changed = false;
                for (int32_t b = 0; b < bytes_; ++b) changed |= p[b] != 0xEE;
                if (!changed) continue;
                if (x >= 0 && x < kW && y >= 0 && y < kH) out.insert({x, y});
                else *guardsIntact = false;
            }
        }
        return out;
    }
    std::vector<uint8_t> block_;
    KsImage raster_{};
    int32_t bytes_ = 1, stride_ = 0;
    KsCamera* camera_ = nullptr;
};

struct LineCase {
    const char* name;
    int x1, y1, x2, y2;
    std::vector<std::pair<int, int>> pixels;
};

std::vector<std::pair<int, int>> run(int x0, int y, int x1) {
    std::vector<std::pair<int, int>> out;
    for (int x = x0; x <= x1; ++x) out.push_back({x, y});
    return out;
}

std::vector<LineCase> lineCases() {
    std::vector<LineCase> cases = {
        {"a single point", 10, 10, 10, 10, {{10, 10}}},
        {"17 pixels across", 10, 10, 26, 10, run(10, 10, 26)},
        {"the same drawn backwards", 26, 10, 10, 10, run(10, 10, 26)},
        {"a third of a pixel down never reaches row 1", 0, 0, 3, 1, run(0, 0, 3)},
        {"first end left of the raster", -1, 5, 10, 5, {}},
        {"first end on the bottom border", 5, kH, 10, kH - 10, {}},
    };
    // Steeper than 45 degrees onto the right border: the end is pulled in to W - 1; n = 20,
    // x steps by 0.2 truncated, so the last of the 21 pixels lies on column W - 2.
    LineCase steep{"steep onto the right border", kW - 5, 0, kW, 20, {}};
    for (int i = 0; i <= 20; ++i) steep.pixels.push_back({((kW - 5) * 65536 + i * 0x3333) >> 16, i});
    cases.push_back(steep);
    // Shallow onto the right border: the end stays on x = W and its pixel, outside the
    // raster, is skipped. y steps by 0.25.
    LineCase shallow{"shallow onto the right border", kW - 20, 0, kW, 5, {}};
    for (int i = 0; i < 20; ++i) shallow.pixels.push_back({kW - 20 + i, (i * 0x4000) >> 16});
    cases.push_back(shallow);
    // Onto the bottom border from above: after the exchange the first end lies on y = H and
    // becomes H - 1; then dx = 5, dy = -9, n = 9, and x steps by 5/9 truncated.
    LineCase bottom{"from the bottom border after the exchange", 10, kH - 10, 5, kH, {}};
    for (int i = 0; i <= 9; ++i)
        bottom.pixels.push_back({(5 * 65536 + i * int(5 * 65536 / 9)) >> 16, kH - 1 - i});
    cases.push_back(bottom);
    return cases;
}

TEST_P(DrawLineTest, WritesExactlyThePixelsOfTheDdaAndNothingOutside) {
    for (const LineCase& c : lineCases()) {
        SCOPED_TRACE(c.name);
        std::fill(block_.begin(), block_.end(), 0xEE);
        DrawLine(camera_, c.x1, c.y1, c.x2, c.y2, 0x1234);
        bool guards = false;
        const std::set<std::pair<int, int>> got = drawn(&guards);
        const std::set<std::pair<int, int>> want(c.pixels.begin(), c.pixels.end());
        EXPECT_EQ(got, want);
        EXPECT_TRUE(guards);
    }
}

TEST_P(DrawLineTest, StoresTheColourLowByteFirst) {
    DrawLine(camera_, 3, 4, 3, 4, 0x1234);
    const uint8_t* p = raster_.pixels + 4 * stride_ + 3 * bytes_;
    EXPECT_EQ(p[0], 0x34);
    if (bytes_ == 2) EXPECT_EQ(p[1], 0x12);
    else EXPECT_EQ(p[1], 0xEE);
}

TEST_P(DrawLineTest, ASecondEndFarOutsideWritesOnlyInside) {
    DrawLine(camera_, 2, 2, 5000, 3000, 7);
    DrawLine(camera_, 30, 20, -400, -900, 7);
    bool guards = false;
    drawn(&guards);
    EXPECT_TRUE(guards);
}

INSTANTIATE_TEST_SUITE_P(Depths, DrawLineTest, ::testing::Values(8, 16));

//------------------------------------------------------------------------------------------
// Control wrappers
//------------------------------------------------------------------------------------------
struct ControlCall {
    int32_t code, value;
    std::vector<intptr_t> words;
};
std::vector<ControlCall> gCalls;

int32_t recordControl(int32_t code, int32_t value, void* block) {
    ControlCall call{code, value, {}};
    switch (code) {
        case KS_CONTROL_DRAW_CHAR: {
            const auto* b = static_cast<const KsDosCharBlock*>(block);
            call.words = {b->x, b->y, b->character, b->color};
            break;
        }
        case KS_CONTROL_READ_MOUSE: {
            auto* b = static_cast<KsDosMouseBlock*>(block);
            *b = KsDosMouseBlock{17, 23, 0x0A};
            break;
        }
        case KS_CONTROL_SET_MOUSE_RANGE:
        case KS_CONTROL_SET_POINTER_CLIP: {
            const auto* r = static_cast<const KsRect*>(block);
            call.words = {r->x, r->y, r->width, r->height};
            break;
        }
        case KS_CONTROL_SET_POINTER: {
            const auto* b = static_cast<const KsDosPointerBlock*>(block);
            call.words = {b->hotX, b->hotY, b->word2, b->word3,
                          reinterpret_cast<intptr_t>(b->pixels)};
            break;
        }
        case KS_CONTROL_EXPAND_PATTERN: {
            auto* b = static_cast<KsDosPatternBlock*>(block);
            call.words = {b->width, b->height, b->colorA, b->colorB};
            b->buffer = reinterpret_cast<void*>(0x5000);
            break;
        }
        default: break;
    }
    gCalls.push_back(call);
    return -1;
}

class DemoControlTest : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        gCalls.clear();
        KsDevice.control = recordControl;
    }
};

TEST_F(DemoControlTest, WrappersFillTheBlocksOfTheirCodes) {
    EXPECT_EQ(DrawChar(8, 16, static_cast<char>(0xE9), 5), -1);
    EXPECT_EQ(SetMouseRange(10, 20, 110, 70), -1);
    EXPECT_EQ(SetPointerClip(1, 2, 4, 8), -1);
    const uint8_t pixels[4] = {};
    EXPECT_EQ(SetPointerImage(3, 4, 2, 2, pixels), -1);
    EXPECT_EQ(HidePointer(), -1);
    ASSERT_EQ(gCalls.size(), 5u);
    EXPECT_EQ(gCalls[0].code, KS_CONTROL_DRAW_CHAR);
    EXPECT_EQ(gCalls[0].words, (std::vector<intptr_t>{8, 16, 0xE9, 5}));   // the byte, unsigned
    EXPECT_EQ(gCalls[1].code, KS_CONTROL_SET_MOUSE_RANGE);
    EXPECT_EQ(gCalls[1].value, 0);                                         // the mouse shift
    EXPECT_EQ(gCalls[1].words, (std::vector<intptr_t>{10, 20, 100, 50}));
    EXPECT_EQ(gCalls[2].code, KS_CONTROL_SET_POINTER_CLIP);
    EXPECT_EQ(gCalls[2].words, (std::vector<intptr_t>{1, 2, 3, 6}));
    EXPECT_EQ(gCalls[3].code, KS_CONTROL_SET_POINTER);
    EXPECT_EQ(gCalls[3].words,
              (std::vector<intptr_t>{3, 4, 2, 2, reinterpret_cast<intptr_t>(pixels)}));
    EXPECT_EQ(gCalls[4].code, KS_CONTROL_HIDE_POINTER);
}

TEST_F(DemoControlTest, ReadMouseCopiesTheAnswerAndExpandersReturnTheBuffer) {
    int x = 0, y = 0, buttons = 0;
    ReadMouse(&x, &y, &buttons);
    EXPECT_EQ(x, 17);
    EXPECT_EQ(y, 23);
    EXPECT_EQ(buttons, 0x0A);
    EXPECT_EQ(MakePatternImage("ab", 2, 1, 3, 4, nullptr), reinterpret_cast<void*>(0x5000));
    EXPECT_EQ(gCalls.back().words, (std::vector<intptr_t>{2, 1, 3, 4}));
}

TEST_F(DemoControlTest, DrawStringPlacesCharactersEightPixelsApart) {
    DrawString(0, 100, "ab", 9);
    DrawString(40, 0, "", 9);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].words, (std::vector<intptr_t>{0, 100, 'a', 9}));
    EXPECT_EQ(gCalls[1].words, (std::vector<intptr_t>{8, 100, 'b', 9}));
}

//------------------------------------------------------------------------------------------
// PC services
//------------------------------------------------------------------------------------------
class DemoServicesTest : public KsEmulatedPcTest {};

TEST_F(DemoServicesTest, PollKeyGivesOrdinaryAndExtendedCodesAndNeverWaits) {
    EXPECT_EQ(PollKey(), 0);
    PlatKeyPress('a');
    PlatExtendedKeyPress(72);           // Up
    PlatKeyPress(27);
    EXPECT_EQ(PollKey(), 97);
    EXPECT_EQ(PollKey(), 0xC8);
    EXPECT_EQ(PollKey(), 27);
    EXPECT_EQ(PollKey(), 0);
    PlatKeyPress(0);                    // nothing: the keyboard takes no code 0
    EXPECT_EQ(PollKey(), 0);
}

TEST_F(DemoServicesTest, ShiftStateIsTheBiosByte) {
    PlatSetShiftFlags(0x01);
    EXPECT_EQ(ReadShiftState(), 0x01);  // right Shift alone: neither bit 1 nor bit 2
    PlatSetShiftFlags(0x06);
    EXPECT_EQ(ReadShiftState(), 0x06);
}

TEST_F(DemoServicesTest, TimeCountsTicksOf55Milliseconds) {
    const uint32_t before = ReadTimeMs();
    PlatFrameDone();
    PlatFrameDone();
    EXPECT_EQ(ReadTimeMs() - before, 110u);   // the headless clock ticks once a frame
}

}  // namespace
