// tests/demo_common_test.cpp: the demo programs' helper routines. The line drawer on a raster
// with guard bytes around it, the control blocks the wrappers hand to the device (seen by a
// recording control entry), the three PC services on the emulated PC, and the program path the
// programs start from, up to the system's path limit.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "core/device.h"
#include "demo_common.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "library_fixture.h"
#include "maze.h"
#include "viewer.h"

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

//------------------------------------------------------------------------------------------
// The program path
//------------------------------------------------------------------------------------------
namespace fs = std::filesystem;

// Runs with KSHOME at an empty folder and the search path empty, in a fresh folder of its own
// under which the tests make folders as long as the system allows.
class DemoProgramPathTest : public KsEmulatedPcTest {
protected:
    void SetUp() override {
        KsEmulatedPcTest::SetUp();
        base_ = fs::temp_directory_path() / ("kestrine-path-" + std::to_string(getpid()));
        fs::remove_all(base_);
        fs::create_directories(base_ / "home");
        setenv("KSHOME", (base_ / "home").c_str(), 1);
        unsetenv("KSSHAPEPATH");
        KsSetShapePath("", KS_SHAPE_PATH_SET);
    }
    void TearDown() override {
        if (mazeCamera != nullptr) DestroyMaze();
        if (quorrel::viewerCamera != nullptr) quorrel::CloseViewer();
        KsSetShapePath("", KS_SHAPE_PATH_SET);
        unsetenv("KSHOME");
        std::error_code ignored;
        fs::remove_all(base_, ignored);
        KsEmulatedPcTest::TearDown();
    }

    // A folder whose path has exactly `length` characters, made of parts of at most 200.
    fs::path folderOf(size_t length) {
        std::string path = (base_ / "d").string();
        while (path.size() < length) {
            const size_t part = std::min<size_t>(200, length - path.size() - 1);
            path += "/" + std::string(std::max<size_t>(part, 1), 'x');
        }
        EXPECT_EQ(path.size(), length);
        fs::create_directories(path);
        return path;
    }

    fs::path base_;
};

bool sameFile(const std::string& a, const std::string& b) {
    struct stat x{}, y{};
    return stat(a.c_str(), &x) == 0 && stat(b.c_str(), &y) == 0 && x.st_dev == y.st_dev &&
           x.st_ino == y.st_ino;
}

// The folder part of a path, with its separator.
std::string folderPart(const std::string& path) { return path.substr(0, path.rfind('/') + 1); }

// Paths the set-up's 128-byte buffer holds come back as they are (the folder part with
// "TEXTURES" must fit too: 119 characters do, 120 do not); longer ones name the same folder in
// at most 127 characters; a folder that does not exist leaves the path as it is.
TEST_F(DemoProgramPathTest, KeepsAPathThatFitsAndNamesTheFolderOfOneThatDoesNotShortly) {
    for (const char* kept : {"halvenor", "build/demos/maze/halvenor", "/nowhere/halvenor"}) {
        std::string path = kept;
        EXPECT_EQ(DemoProgramPath(path.data()), path.data()) << kept;
    }
    std::string missing = "/nowhere/" + std::string(200, 'm') + "/halvenor";
    EXPECT_EQ(DemoProgramPath(missing.data()), missing.data());
    EXPECT_EQ(DemoProgramPath(nullptr), nullptr);

    struct Case {
        size_t folderLength;            // without the separator
        size_t nameLength;
        bool kept;
    };
    const Case cases[] = {
        {118, 8, true},                 // folder part 119: "...TEXTURES" is 127 characters
        {118, 9, false},                // the whole path 128
        {119, 4, false},                // folder part 120
        {145, 8, false},
        {PATH_MAX - 64, 8, false},
        {145, 250, false},              // a name too long for any alias: the folder alone
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::to_string(c.folderLength) + " + " + std::to_string(c.nameLength));
        const fs::path folder = folderOf(c.folderLength);
        std::ofstream(folder / "probe.txt") << "beside the program";
        std::string path = folder.string() + "/" + std::string(c.nameLength, 'p');
        const char* given = DemoProgramPath(path.data());
        ASSERT_NE(given, nullptr);
        EXPECT_EQ(given == path.data(), c.kept);
        if (c.kept) continue;
        EXPECT_LT(std::strlen(given), 128u) << given;
        EXPECT_LT(folderPart(given).size() + std::strlen("TEXTURES"), 128u) << given;
        EXPECT_TRUE(sameFile(folderPart(given) + "probe.txt", (folder / "probe.txt").string()))
            << given;
    }
}

// Halvenor and Quorrel started from a folder of 145 characters, and from one as long as the
// system allows, find the data beside them: the maze is built, and the viewer reads the cube
// script of the maze's data (the current folder holds none).
TEST_F(DemoProgramPathTest, ProgramsStartedByALongPathFindTheirDataBesideThem) {
    const fs::path data = fs::path(HALVENOR_PROGRAM).parent_path();
    for (const size_t length : {size_t{145}, size_t{PATH_MAX - 64}}) {
        SCOPED_TRACE(length);
        const fs::path folder = folderOf(length);
        fs::create_directory_symlink(data / "SCRIPTS", folder / "SCRIPTS");
        fs::create_directory_symlink(data / "TEXTURES", folder / "TEXTURES");

        std::string maze = (folder / "halvenor").string();
        testing::internal::CaptureStdout();
        try {
            EXPECT_EQ(InitMaze(DemoProgramPath(maze.data())), 1);
        } catch (const ExitCalled& e) {
            ADD_FAILURE() << "the maze ended with " << e.status;
        }
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "");
        if (mazeCamera != nullptr) DestroyMaze();

        KsSetShapePath("", KS_SHAPE_PATH_SET);
        std::string viewer = (folder / "quorrel").string();
        ASSERT_EQ(quorrel::InitViewer(DemoProgramPath(viewer.data())), 1);
        EXPECT_NE(quorrel::LoadObjectFile("cube.ksx"), nullptr);
        quorrel::CloseViewer();
        KsSetShapePath("", KS_SHAPE_PATH_SET);
    }
}

}  // namespace
