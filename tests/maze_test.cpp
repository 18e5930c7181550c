// tests/maze_test.cpp: Halvenor. The grid it builds from its map (checked against the map and
// against the models' own frames), its start-up texts and failures, the walk with its walls,
// the pointer modes, frames that cover the whole view and show textures near their own
// brightness, the animation of the room objects, and whole scripted runs of the built program
// on the headless host, which leave a frame in the test output folder.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "demo_common.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "maze.h"
#include "test_values.h"

namespace fs = std::filesystem;

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;
constexpr KsFixed kMargin = 0x1999;

// A fresh empty folder for one test, removed with the object.
struct TempDir {
    fs::path path;
    TempDir() {
        std::string pattern = (fs::temp_directory_path() / "halvenor-test-XXXXXX").string();
        if (mkdtemp(pattern.data()) != nullptr) path = pattern;
    }
    ~TempDir() {
        std::error_code e;
        fs::remove_all(path, e);
    }
    void write(const std::string& name, const std::string& text) const {
        std::ofstream(path / name, std::ios::binary) << text;
    }
};

// The emulated PC, headless, with DOSKS.INI looked for in an empty folder and no shape path
// from the environment, so that the maze finds its data through the program's own path.
class MazeTest : public KsEmulatedPcTest {
protected:
    void SetUp() override {
        KsEmulatedPcTest::SetUp();
        setenv("KSHOME", (home_.path.string() + "/").c_str(), 1);
        unsetenv("KSSHAPEPATH");
        KsSetShapePath("", KS_SHAPE_PATH_SET);    // the path outlives a close: start afresh
    }
    void TearDown() override {
        if (mazeCamera != nullptr) DestroyMaze();
        unsetenv("KSHOME");
        KsGetAndClearError();
        KsEmulatedPcTest::TearDown();
    }
    void initMaze() { ASSERT_EQ(InitMaze(HALVENOR_PROGRAM), 1); }
    static KsVector position() {
        KsVector p{};
        KsGetCameraPosition(mazeCamera, &p);
        return p;
    }
    static const MazeCell* cellOf(const KsVector& p) {
        static const MazeCell outside{};
        const int r = p.z >> 16, c = p.x >> 16;
        if (r < 0 || r >= kMazeRows || c < 0 || c >= kMazeColumns) return &outside;
        return &MazeGrid[r][c];
    }
    TempDir home_;
};

char mapAt(int r, int c) { return MazeMap[r * kMazeColumns + c]; }

//------------------------------------------------------------------------------------------
// The grid
//------------------------------------------------------------------------------------------
struct Side {
    int32_t bit, opposite, dr, dc;
};
constexpr Side kSides[] = {{MAZE_WALL_LOW_Z, MAZE_WALL_HIGH_Z, -1, 0},
                           {MAZE_WALL_HIGH_X, MAZE_WALL_LOW_X, 0, 1},
                           {MAZE_WALL_HIGH_Z, MAZE_WALL_LOW_Z, 1, 0},
                           {MAZE_WALL_LOW_X, MAZE_WALL_HIGH_X, 0, -1}};

TEST_F(MazeTest, GridCoversTheMapAndEveryOpenSideMeetsAnOpenSide) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    for (int r = 0; r < kMazeRows; ++r) {
        for (int c = 0; c < kMazeColumns; ++c) {
            const MazeCell& cell = MazeGrid[r][c];
            SCOPED_TRACE(testing::Message() << "cell (" << r << ", " << c << ")");
            ASSERT_EQ(cell.type == 0, mapAt(r, c) == '.');
            if (cell.type == 0) continue;
            for (const Side& s : kSides) {
                if ((cell.walls & s.bit) != 0) continue;
                const MazeCell& next = MazeGrid[r + s.dr][c + s.dc];
                EXPECT_NE(next.type, 0);
                EXPECT_EQ(next.walls & s.opposite, 0);
            }
        }
    }
}

// Crossing an open side into another piece reaches exactly the piece's two links, and links
// keep their number: the piece beyond link1 has this piece as its link1 too.
TEST_F(MazeTest, CrossingsBetweenPiecesAreExactlyTheSymmetricLinks) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    std::map<const KsMatrix*, std::vector<const MazeCell*>> crossings;
    for (int r = 0; r < kMazeRows; ++r) {
        for (int c = 0; c < kMazeColumns; ++c) {
            const MazeCell& cell = MazeGrid[r][c];
            if (cell.type == 0) continue;
            for (const Side& s : kSides) {
                const MazeCell& next = MazeGrid[r + s.dr][c + s.dc];
                if ((cell.walls & s.bit) == 0 && next.placement != cell.placement)
                    crossings[cell.placement].push_back(&next);
            }
        }
    }
    for (int r = 0; r < kMazeRows; ++r) {
        for (int c = 0; c < kMazeColumns; ++c) {
            const MazeCell& cell = MazeGrid[r][c];
            if (cell.type == 0) continue;
            SCOPED_TRACE(testing::Message() << "cell (" << r << ", " << c << ")");
            const std::vector<const MazeCell*>& out = crossings[cell.placement];
            ASSERT_EQ(out.size(), 2u);
            EXPECT_TRUE((out[0] == cell.link1 && out[1] == cell.link2) ||
                        (out[0] == cell.link2 && out[1] == cell.link1));
            EXPECT_EQ(cell.link1->link1->placement, cell.placement);
            EXPECT_EQ(cell.link2->link2->placement, cell.placement);
        }
    }
}

// The placement of each piece carries the cells of its model's frame onto its own cells, and
// the points just beyond the model's two openings onto its links: turns have their corner
// cell at (0..1, 0..1) and openings at x = 2 and z = 2; rooms span (0..4, 0..4) with their
// doors at x = 4, z 0..1 and z = 4, x 0..1.
TEST_F(MazeTest, PlacementsCarryTheModelFramesOntoTheirCells) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    auto cellAtModel = [](const MazeCell& piece, double x, double z) -> const MazeCell* {
        KsVector p{fx(x), 0, fx(z)};
        KsTransformPoint(&p, piece.placement);
        const int r = p.z >> 16, c = p.x >> 16;
        if (r < 0 || r >= kMazeRows || c < 0 || c >= kMazeColumns) return nullptr;
        return &MazeGrid[r][c];
    };
    int pieces = 0;
    for (int r = 0; r < kMazeRows; ++r) {
        for (int c = 0; c < kMazeColumns; ++c) {
            const char ch = mapAt(r, c);
            const bool turn = ch >= '1' && ch <= '4', room = ch >= 'a' && ch <= 'e';
            if (!turn && !room) continue;
            ++pieces;
            const MazeCell& piece = MazeGrid[r][c];
            SCOPED_TRACE(testing::Message() << ch << " at (" << r << ", " << c << ")");
            const double size = turn ? 2.0 : 4.0;
            for (double i = 0.5; i < size; i += 1.0) {
                for (double j = 0.5; j < size; j += 1.0) {
                    if (turn && i > 1 && j > 1) continue;
                    const MazeCell* cell = cellAtModel(piece, j, i);
                    ASSERT_NE(cell, nullptr);
                    EXPECT_EQ(cell->placement, piece.placement);
                }
            }
            const bool xIsLink1 = std::string("13ace").find(ch) != std::string::npos;
            EXPECT_EQ(cellAtModel(piece, size + 0.5, 0.5), xIsLink1 ? piece.link1 : piece.link2);
            EXPECT_EQ(cellAtModel(piece, 0.5, size + 0.5), xIsLink1 ? piece.link2 : piece.link1);
        }
    }
    EXPECT_EQ(pieces, 24);
}

TEST_F(MazeTest, StartCellSkyRoomAndObjectSets) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const MazeCell& start = MazeGrid[1][20];
    EXPECT_EQ(start.walls, 5);
    EXPECT_EQ(start.link1, &MazeGrid[1][21]);
    EXPECT_EQ(start.link2, &MazeGrid[3][19]);
    const KsVector p = position();
    EXPECT_EQ(p.x, fx(20.5));
    EXPECT_EQ(p.y, 0x4CCC);
    EXPECT_EQ(p.z, fx(1.5));
    KsVector look{};
    KsGetCameraLookAt(mazeCamera, &look);
    EXPECT_EQ(look.x, kOne);
    EXPECT_EQ(look.z, 0);

    // The sky room at (9, 9) holds the 'B' set of its bottom-right cell (12, 12).
    ASSERT_NE(MazeGrid[12][12].roomScene, nullptr);
    for (int r = 9; r < 13; ++r) {
        for (int c = 9; c < 13; ++c) {
            EXPECT_EQ(MazeGrid[r][c].needsClear, 1);
            EXPECT_EQ(MazeGrid[r][c].roomScene, MazeGrid[12][12].roomScene);
        }
    }
    EXPECT_EQ(MazeGrid[4][14].needsClear, 0);
    // Room 'c' at (21, 21): doors on its left side at its bottom row and on its top side at
    // its right column.
    EXPECT_EQ(MazeGrid[24][21].walls, MAZE_WALL_HIGH_Z);
    EXPECT_EQ(MazeGrid[21][24].walls, MAZE_WALL_HIGH_X);
    // Sets: 'A' a C and a cube, 'B' a cone and three flames, 'C' a shade and a slab; a room
    // without a set has no scene.
    EXPECT_EQ(KsGetSceneClumpCount(MazeGrid[12][25].roomScene), 2);
    EXPECT_EQ(KsGetSceneClumpCount(MazeGrid[12][12].roomScene), 4);
    EXPECT_EQ(KsGetSceneClumpCount(MazeGrid[19][22].roomScene), 4);
    EXPECT_EQ(KsGetSceneClumpCount(MazeGrid[7][17].roomScene), 2);
    EXPECT_EQ(MazeGrid[21][21].roomScene, nullptr);
    EXPECT_EQ(KsGetSceneClumpCount(mazeScene), 5);
}

//------------------------------------------------------------------------------------------
// Start-up
//------------------------------------------------------------------------------------------
TEST_F(MazeTest, SearchPathEndsWithTheProgramsOwnFolders) {
    setenv("KSSHAPEPATH", "extra", 1);
    ASSERT_NO_FATAL_FAILURE(initMaze());
    char path[1024];
    KsGetShapePath(path);
    const std::string dir = fs::path(HALVENOR_PROGRAM).parent_path().string() + "/";
    EXPECT_EQ(std::string(path),
              "TEXTURES;SCRIPTS;.;extra;" + dir + "TEXTURES;" + dir + "SCRIPTS");
    DestroyMaze();
    // A bare name and a path too long for the program-path buffer add no folders of their
    // own; the maze then needs its data in the current folder and fails without it.
    for (const std::string& program : {std::string("halvenor"), std::string(200, 'x') + "/h"}) {
        unsetenv("KSSHAPEPATH");
        KsSetShapePath("", KS_SHAPE_PATH_SET);
        testing::internal::CaptureStdout();
        EXPECT_THROW(
            {
                try {
                    InitMaze(program.c_str());
                } catch (const ExitCalled& e) {
                    EXPECT_EQ(e.status, -1);
                    throw;
                }
            },
            ExitCalled);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Cant find turn.ksx\n");
    }
}

TEST_F(MazeTest, TitleLineNamesTheVersion) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    // The title is drawn once, on the line 16 pixels above the bottom, in white.
    const PlatFrame frame = PlatScanOut();
    int whiteRows = 0;
    for (int y = frame.height - 16; y < frame.height - 8; ++y) {
        bool white = false;
        for (int x = 0; x < 8 * 8; ++x) {
            const uint32_t c = frame.rgb[size_t(y) * frame.width + x];
            white |= (c >> 16) >= 0xC0 && ((c >> 8) & 0xFF) >= 0xC0 && (c & 0xFF) >= 0xC0;
        }
        whiteRows += white;
    }
    EXPECT_GT(whiteRows, 4);
}

struct OpenFailure {
    const char* name;
    void (*arrange)(const TempDir& home);
    const char* text;
};

const OpenFailure kOpenFailures[] = {
    {"mode", [](const TempDir& h) { h.write("DOSKS.INI", "width=321\nheight=200\ndepth=8\n"); },
     "Unable to access kestrine!!\nThe installed VESA card is unable to switch to the resolution"
     " requested.\nEither install a different video adapter or use a supported video mode."},
    {"no VESA",
     [](const TempDir& h) {
         h.write("DOSKS.INI", "width=640\nheight=480\ndepth=8\n");
         PlatMachineProfile().vesa = false;
     },
     "Unable to access kestrine!!\nA VESA bios is unavailable on this machine.\nEither use a "
     "VESA compatible Video Adapter or install a VESA bios emulation TSR.\n"},
    {"old VESA",
     [](const TempDir& h) {
         h.write("DOSKS.INI", "width=640\nheight=480\ndepth=8\n");
         PlatMachineProfile().vesaVersion = 0x0001;
     },
     "Unable to access kestrine!!\nThe VESA bios on this machine is not of high enough version "
     "to function\ncorrectly with Kestrine. Use a version 1.0 or higher VESA bios or TSR.\n"},
    {"no mouse", [](const TempDir&) { PlatMachineProfile().mouseDriver = false; },
     "Unable to access kestrine!!\nNo Microsoft compatible mouse driver present.\nInstall a "
     "microsoft compatible mouse driver and try again.\n"},
};

TEST_F(MazeTest, OpenFailuresPrintTheirTextsAndReturnZero) {
    for (const OpenFailure& f : kOpenFailures) {
        SCOPED_TRACE(f.name);
        PlatResetMachine(PlatDefaultProfile());
        TempDir home;
        setenv("KSHOME", (home.path.string() + "/").c_str(), 1);
        f.arrange(home);
        testing::internal::CaptureStdout();
        EXPECT_EQ(InitMaze(HALVENOR_PROGRAM), 0);
        EXPECT_EQ(testing::internal::GetCapturedStdout(), f.text);
        EXPECT_EQ(mazeCamera, nullptr);
    }
}

//------------------------------------------------------------------------------------------
// Walking
//------------------------------------------------------------------------------------------
TEST_F(MazeTest, WalkingIntoAWallStopsShortAndTheBobGoesOn) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsSetCameraLookAt(mazeCamera, 0, 0, -kOne);          // towards the wall at z = 1
    const KsFixed eye = position().y;
    const KsFixed bob[8] = {-0x666, -0x666, -0x666, -0x666, 0x666, 0x666, 0x666, 0x666};
    KsFixed y = eye;
    for (int i = 0; i < 16; ++i) {
        WalkStep(fx(0.1));
        y += bob[i % 8];
        const KsVector p = position();
        EXPECT_EQ(p.y, y) << "step " << i;
        EXPECT_GE(p.z, kOne + kMargin);
        EXPECT_EQ(p.x, fx(20.5));
    }
    EXPECT_EQ(position().z, kOne + kMargin);
    EXPECT_EQ(position().y, eye);
}

TEST_F(MazeTest, WalkingThroughAnOpenSideEntersTheNextPiece) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    for (int i = 0; i < 5; ++i) WalkStep(fx(0.2));       // along +x from (20.5, 1.5)
    EXPECT_EQ(position().x >> 16, 21);
    EXPECT_EQ(cellOf(position())->type, '4');
}

// From the corner cell of the turn at (1, 19) a step towards +x and +z would end in (2, 20),
// which is empty: the cell beside, (1, 20), has a wall towards row 2, so z is pulled back
// and x moves on.
TEST_F(MazeTest, ADiagonalStepPastACornerKeepsTheOldRow) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsSetCameraPosition(mazeCamera, fx(19.85), 0x4CCC, fx(1.85));
    KsSetCameraLookAt(mazeCamera, kOne, 0, kOne);
    KsVector look{};
    KsGetCameraLookAt(mazeCamera, &look);
    WalkStep(fx(0.3));
    const KsVector p = position();
    EXPECT_EQ(p.x, fx(19.85) + KsFixedMul(look.x, fx(0.3)));
    EXPECT_EQ(p.x >> 16, 20);
    EXPECT_EQ(p.z, 2 * kOne - kMargin);
}

// A step longer than a cell is taken in pieces, each stopped by the walls of the cell it
// starts in: from the start along +x, 2.5 in one frame would pass the open side into (1, 21)
// and (1, 22) and end in the empty (1, 23); in pieces it stops at the wall of (1, 22).
TEST_F(MazeTest, AStepLongerThanACellNeverLeavesTheMaze) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    WalkStep(fx(2.5));
    EXPECT_EQ(position().x, 23 * kOne - kMargin);
    EXPECT_EQ(cellOf(position())->type, '4');
    // Fast walking with turns for a while: the eye always stands in a covered cell.
    turnSpeed = fx(7.5);
    forwardSpeed = fx(1.3);
    for (int i = 0; i < 200; ++i) {
        StepMazeFrame();
        const KsVector p = position();
        ASSERT_NE(cellOf(p)->type, 0) << "frame " << i;
    }
}

//------------------------------------------------------------------------------------------
// Pointer modes and buttons
//------------------------------------------------------------------------------------------
TEST_F(MazeTest, PressesChooseTheModeByShiftAndCtrl) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const struct {
        int shift;
        int32_t mode;
    } cases[] = {{0x00, MAZE_MODE_WALK}, {0x01, MAZE_MODE_WALK}, {0x02, MAZE_MODE_LOOK},
                 {0x04, MAZE_MODE_LIGHT}, {0x06, MAZE_MODE_LIGHT}};
    for (const auto& c : cases) {
        turnSpeed = forwardSpeed = fx(0.25);
        MazeLeftButtonDown(30, 40, c.shift);
        EXPECT_EQ(mazeMode, c.mode) << "shift " << c.shift;
        EXPECT_EQ(lastPointerX, 30);
        EXPECT_EQ(lastPointerY, 40);
        EXPECT_EQ(turnSpeed == 0, c.mode == MAZE_MODE_WALK);
    }
}

TEST_F(MazeTest, WalkSpeedsComeFromThePointerAndOutliveTheRelease) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const int cx = screenWidth / 2, cy = screenHeight / 2;
    MazeLeftButtonDown(cx, cy, 0);
    EXPECT_EQ(forwardSpeed, 0);
    MazeMouseMoved(cx, cy - 40);
    EXPECT_EQ(forwardSpeed, 0x1999);                    // 40 / 400, truncated
    EXPECT_EQ(turnSpeed, 0);
    MazeMouseMoved(cx - 5, cy + 12);
    EXPECT_EQ(turnSpeed, 0x8000);                       // half a degree a frame
    EXPECT_EQ(forwardSpeed, KsFixedDiv(fx(-12), fx(400)));
    MazeLeftButtonUp();
    EXPECT_EQ(mazeMode, MAZE_MODE_NONE);
    EXPECT_EQ(turnSpeed, 0x8000);
}

TEST_F(MazeTest, TurningScrollsTheBackdropTwoPixelsPerWholeDegree) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const struct {
        KsFixed turn;
        int32_t scroll;
    } cases[] = {{-0x8000, 2}, {0x8000, 0}, {fx(3), -6}, {fx(-3), 6}};
    for (const auto& c : cases) {
        int32_t x0 = 0, y0 = 0, x1 = 0, y1 = 0;
        KsGetCameraBackdropOffset(mazeCamera, &x0, &y0);
        turnSpeed = c.turn;
        forwardSpeed = 0;
        StepMazeFrame();
        KsGetCameraBackdropOffset(mazeCamera, &x1, &y1);
        EXPECT_EQ(x1 - x0, c.scroll) << fl(c.turn);
        EXPECT_EQ(y1, y0);
    }
}

// Every ButtonChange value from a light-mode start, with left Shift held (presses choose
// look mode): releases end in none, presses in look, no change keeps light.
TEST_F(MazeTest, ButtonChangesDispatchPressesAndReleases) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const int32_t expected[16] = {
        MAZE_MODE_LIGHT, MAZE_MODE_NONE, MAZE_MODE_LOOK, MAZE_MODE_LIGHT,   // 0..3
        MAZE_MODE_NONE,  MAZE_MODE_NONE, MAZE_MODE_LOOK, MAZE_MODE_NONE,    // 4..7
        MAZE_MODE_LOOK,  MAZE_MODE_LOOK, MAZE_MODE_LOOK, MAZE_MODE_LOOK,    // 8..11
        MAZE_MODE_LIGHT, MAZE_MODE_NONE, MAZE_MODE_LOOK, MAZE_MODE_LIGHT};  // 12..15
    for (int32_t change = 0; change < 16; ++change) {
        mazeMode = MAZE_MODE_LIGHT;
        lastPointerX = lastPointerY = -1;
        MazeDispatchButtons(change, 7, 9, DEMO_SHIFT_LEFT);
        EXPECT_EQ(mazeMode, expected[change]) << "change " << change;
        const bool pressed = expected[change] == MAZE_MODE_LOOK;
        EXPECT_EQ(lastPointerX, pressed ? 7 : -1) << "change " << change;
    }
}

TEST_F(MazeTest, RightReleaseSetsTheUpVector) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsRollCamera(mazeCamera, fx(20));
    MazeRightButtonUp();
    KsVector up{};
    KsGetCameraLookUp(mazeCamera, &up);
    EXPECT_NEAR(fl(up.y), 1.0, 1e-3);
    EXPECT_EQ(mazeMode, MAZE_MODE_NONE);
}

// Looking down with left Shift and the right button, then letting the button go, levels the
// view: the heading stays, the view is level and upright, and a walk then covers its whole
// speed. Letting the left button go after the same look keeps the tilt.
TEST_F(MazeTest, RightReleaseLevelsATiltedViewAndTheWalkGoesAtFullSpeed) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    const double heading = std::atan2(0.8, 0.6);
    auto look = [] {
        KsVector v{};
        KsGetCameraLookAt(mazeCamera, &v);
        return v;
    };
    for (const bool right : {false, true}) {
        SCOPED_TRACE(right ? "right button" : "left button");
        KsSetCameraLookAt(mazeCamera, fx(0.6), 0, fx(0.8));
        KsSetCameraLookUp(mazeCamera, 0, kOne, 0);
        if (right) MazeRightButtonDown(100, 50, DEMO_SHIFT_LEFT);
        else MazeLeftButtonDown(100, 50, DEMO_SHIFT_LEFT);
        ASSERT_EQ(mazeMode, MAZE_MODE_LOOK);
        MazeMouseMoved(100, 90);                          // a tilt of 40 degrees
        EXPECT_NEAR(std::fabs(fl(look().y)), std::sin(40 * M_PI / 180), 1e-2);
        if (right) MazeRightButtonUp();
        else MazeLeftButtonUp();
        EXPECT_EQ(mazeMode, MAZE_MODE_NONE);
        const KsVector v = look();
        if (!right) {
            EXPECT_NEAR(std::fabs(fl(v.y)), std::sin(40 * M_PI / 180), 1e-2);
            continue;
        }
        EXPECT_EQ(v.y, 0);
        EXPECT_NEAR(std::atan2(fl(v.z), fl(v.x)), heading, 1e-3);
        KsVector up{};
        KsGetCameraLookUp(mazeCamera, &up);
        EXPECT_NEAR(fl(up.x), 0.0, 1e-3);
        EXPECT_NEAR(fl(up.y), 1.0, 1e-3);
        EXPECT_NEAR(fl(up.z), 0.0, 1e-3);
        const KsVector before = position();
        WalkStep(fx(0.1));
        const KsVector after = position();
        EXPECT_NEAR(std::hypot(fl(after.x - before.x), fl(after.z - before.z)), 0.1, 1e-3);
    }
}

//------------------------------------------------------------------------------------------
// Frames
//------------------------------------------------------------------------------------------

// A view of the maze: the eye at (x, eye height, z) looking level along the heading (degrees
// from +x towards +z).
struct MazeView {
    double x, z, heading;
};

void fillRaster(KsImage* raster, uint8_t value) {
    uint8_t* pixels = KsGetImagePixels(raster);
    const int32_t bytes = KsGetImageDepth(raster) / 8, stride = KsGetImageStride(raster);
    for (int32_t y = 0; y < KsGetImageHeight(raster); ++y)
        std::memset(pixels + size_t(y) * stride, value, size_t(KsGetImageWidth(raster)) * bytes);
}

// What a frame of the view leaves in the viewport: for each pixel, whether it still holds what
// the raster held before the frame (the frame is drawn once as the frame before it, then over
// a raster of bytes 0x00 and over one of bytes 0xFF: such a pixel keeps either), and whether
// it is the black the maze puts under the pieces (at 16 bits no lit or textured surface is
// 0x0000, so these are the pixels no piece covers).
struct FrameCoverage {
    int32_t earlier = 0, seams = 0;
};

FrameCoverage frameCoverage(const MazeView& v) {
    KsSetCameraPosition(mazeCamera, fx(v.x), 0x4CCC, fx(v.z));
    const double a = v.heading * M_PI / 180.0;
    KsSetCameraLookAt(mazeCamera, fx(std::cos(a)), 0, fx(std::sin(a)));
    KsSetCameraLookUp(mazeCamera, 0, kOne, 0);
    int32_t x0 = 0, y0 = 0, width = 0, height = 0;
    KsGetCameraViewport(mazeCamera, &x0, &y0, &width, &height);
    KsImage* raster = KsGetCameraRaster(mazeCamera);
    const int32_t bytes = KsGetImageDepth(raster) / 8, stride = KsGetImageStride(raster);
    const auto frameOver = [&](uint8_t fill) {
        fillRaster(raster, fill);
        RenderMazeFrame();
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < height; ++y) {
            const uint8_t* row = KsGetImagePixels(raster) + size_t(y) * stride;
            out.insert(out.end(), row, row + size_t(width) * bytes);
        }
        return out;
    };
    RenderMazeFrame();
    const std::vector<uint8_t> over0 = frameOver(0x00), overFF = frameOver(0xFF);
    FrameCoverage result;
    for (size_t i = 0; i < over0.size(); i += size_t(bytes)) {
        bool kept = true, black = bytes == 2;
        for (int32_t b = 0; b < bytes; ++b) {
            kept = kept && over0[i + b] == 0x00 && overFF[i + b] == 0xFF;
            black = black && over0[i + b] == 0 && overFF[i + b] == 0;
        }
        result.earlier += kept;
        result.seams += black;
    }
    return result;
}

// The views: those where the fault was seen (from the corridor at (4, 23) into room 'd',
// whose far door at (7, 27) shows at the edge of its near one, with the walk in between; the
// jambs of room 'c', turned half a turn, where its walls meet the corridor at (24, 19)); the
// centre of every cell of the maze, looking eight ways; and every opening between two
// pieces, from both sides, close to it and looking through it straight and at angles.
std::vector<MazeView> mazeViews() {
    std::vector<MazeView> views = {{23.5, 4.5, 0},   {21.5, 24.15, 157.5}, {20.15, 24.85, 45},
                                   {18.15, 4.15, 90}, {21.5, 24.5, 180},   {20.5, 24.15, 22.5}};
    for (double x = 22.2; x < 27.0; x += 0.2) views.push_back({x, 4.5, 0});
    for (int r = 0; r < kMazeRows; ++r) {
        for (int c = 0; c < kMazeColumns; ++c) {
            const MazeCell& cell = MazeGrid[r][c];
            if (cell.type == 0) continue;
            for (int h = 0; h < 8; ++h) views.push_back({c + 0.5, r + 0.5, h * 45.0});
            for (const Side& s : kSides) {
                const MazeCell& next = MazeGrid[r + s.dr][c + s.dc];
                if ((cell.walls & s.bit) != 0 || next.placement == cell.placement) continue;
                const double toward = std::atan2(s.dr, s.dc) * 180.0 / M_PI;
                for (double across : {0.15, 0.5, 0.85}) {
                    const double x = c + (s.dc != 0 ? 0.5 + 0.35 * s.dc : across);
                    const double z = r + (s.dr != 0 ? 0.5 + 0.35 * s.dr : across);
                    for (double turn : {-45.0, -22.5, 0.0, 22.5, 45.0}) views.push_back({x, z, toward + turn});
                }
            }
        }
    }
    return views;
}

// No pixel of a frame shows an earlier one, at either depth. What the pieces leave to the
// black beneath them are single pixels along the edges of their polygons, never a hole: not
// the view through a far door, nor a crack down a door's jamb.
class MazeFrames : public MazeTest, public ::testing::WithParamInterface<int> {};

TEST_P(MazeFrames, NoPixelShowsAnEarlierFrameAndThePiecesLeaveNoHole) {
    home_.write("DOSKS.INI", "width=320\nheight=200\ndepth=" + std::to_string(GetParam()) + "\n");
    testing::internal::CaptureStdout();           // what the device says while it reads the file
    InitMaze(HALVENOR_PROGRAM);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(mazeCamera, nullptr);
    showMap = 0;
    const std::vector<MazeView> views = mazeViews();
    int32_t seams = 0, worst = 0;
    for (const MazeView& v : views) {
        const FrameCoverage f = frameCoverage(v);
        ASSERT_EQ(f.earlier, 0) << "(" << v.x << ", " << v.z << ") heading " << v.heading;
        ASSERT_LE(f.seams, 12) << "(" << v.x << ", " << v.z << ") heading " << v.heading;
        seams += f.seams;
        worst = std::max(worst, f.seams);
    }
    EXPECT_GT(views.size(), 2000u);
    RecordProperty("seam pixels", seams);
    RecordProperty("most in one view", worst);
}

INSTANTIATE_TEST_SUITE_P(Depths, MazeFrames, ::testing::Values(8, 16));

// At 16 bits a lit surface facing the light shows near its texture's own colours: the mean
// of its pixels over a view that it fills lies within 15% of the mean of its texture. Room
// 'd' (no objects): its floor seen from under the ceiling, and its wall at x = 24 (facing +x,
// towards the light, which falls along (-0.5, -1, 0.5)) seen from one unit away.
TEST_F(MazeTest, LitSurfacesFacingTheLightKeepTheirTexturesBrightness) {
    home_.write("DOSKS.INI", "width=320\nheight=200\ndepth=16\n");
    testing::internal::CaptureStdout();
    InitMaze(HALVENOR_PROGRAM);
    testing::internal::GetCapturedStdout();
    ASSERT_NE(mazeCamera, nullptr);
    showMap = 0;
    const std::string textures = fs::path(HALVENOR_PROGRAM).parent_path().string() + "/TEXTURES/";
    const struct {
        const char* texture;
        double x, y, z, lookX, lookY, lookZ;
    } cases[] = {{"planks.bmp", 26, 1.9, 6, 0, -1, 0}, {"stone.bmp", 25, 1, 6.3, -1, 0, 0}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.texture);
        KsImage* texture = KsReadImageFile((textures + c.texture).c_str(), KS_IMAGE_KEEP_INDEXED, 0);
        ASSERT_NE(texture, nullptr);
        ASSERT_EQ(KsGetImageDepth(texture), 24);
        double textureSum = 0;
        for (int32_t y = 0; y < KsGetImageHeight(texture); ++y) {
            const uint8_t* row = KsGetImagePixels(texture) + size_t(y) * KsGetImageStride(texture);
            for (int32_t i = 0; i < KsGetImageWidth(texture) * 3; ++i) textureSum += row[i];
        }
        const double textureMean = textureSum / (3.0 * KsGetImageWidth(texture) * KsGetImageHeight(texture));
        KsDestroyImage(texture);

        KsSetCameraPosition(mazeCamera, fx(c.x), fx(c.y), fx(c.z));
        KsSetCameraLookAt(mazeCamera, fx(c.lookX), fx(c.lookY), fx(c.lookZ));
        RenderMazeFrame();
        int32_t x0 = 0, y0 = 0, width = 0, height = 0;
        KsGetCameraViewport(mazeCamera, &x0, &y0, &width, &height);
        const KsImage* raster = KsGetCameraRaster(mazeCamera);
        double sum = 0;
        for (int32_t y = 0; y < height; ++y) {
            for (int32_t x = 0; x < width; ++x) {
                const uint8_t* p = KsGetImagePixels(raster) + size_t(y) * KsGetImageStride(raster) + 2 * size_t(x);
                const uint32_t v = p[0] | uint32_t(p[1]) << 8;     // 5:6:5
                sum += ((v >> 11) & 31) * 255.0 / 31 + ((v >> 5) & 63) * 255.0 / 63 + (v & 31) * 255.0 / 31;
            }
        }
        const double mean = sum / (3.0 * width * height);
        EXPECT_NEAR(mean / textureMean, 1.0, 0.15) << "texture " << textureMean << ", view " << mean;
    }
}

//------------------------------------------------------------------------------------------
// Animation
//------------------------------------------------------------------------------------------
KsClump* makeSquare() {
    KsClump* clump = KsCreateClump(4, 1);
    KsAddClumpVertex(clump, 0, 0, 0);
    KsAddClumpVertex(clump, kOne, 0, 0);
    KsAddClumpVertex(clump, kOne, kOne, 0);
    KsAddClumpVertex(clump, 0, kOne, 0);
    int32_t quad[4] = {1, 2, 3, 4};
    KsAddClumpPolygon(clump, 4, quad);
    return clump;
}

KsPolygon* firstPolygon(KsPolygon* polygon, intptr_t data) {
    *reinterpret_cast<KsPolygon**>(data) = polygon;
    return polygon;
}

KsFixed opacityOf(KsClump* clump) {
    KsPolygon* polygon = nullptr;
    KsForAllClumpPolygonsWithData(clump, firstPolygon, reinterpret_cast<intptr_t>(&polygon));
    return KsGetPolygonOpacity(polygon);
}

TEST_F(MazeTest, FlickerFadesOutAndInOverSixtyFourFrames) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsClump* clump = makeSquare();
    KsClump* reference = makeSquare();
    const struct {
        int n;
        double opacity;
    } cases[] = {{0, 1.0}, {31, 1.0}, {40, 0.5}, {47, 1.0 / 16}, {48, 0.0}, {56, 0.5}, {63, 15.0 / 16}};
    for (const auto& c : cases) {
        KsSetClumpData(clump, (intptr_t{c.n} << 8) | BEHAVIOUR_FLICKER);
        EXPECT_EQ(AnimateMazeClump(clump), clump);
        KsForAllClumpPolygonsWithValue(
            reference, [](KsPolygon* p, intptr_t v) { return KsSetPolygonOpacity(p, KsFixed(v)); },
            fx(c.opacity));
        EXPECT_EQ(opacityOf(clump), opacityOf(reference)) << "frame " << c.n;
        EXPECT_EQ(KsGetClumpData(clump), (intptr_t{c.n + 1} << 8) | BEHAVIOUR_FLICKER);
    }
    KsDestroyClump(clump);
    KsDestroyClump(reference);
}

TEST_F(MazeTest, TumbleSwingsBetweenLimitsAndTakesANewAxisAtZero) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsClump* clump = makeSquare();
    KsSetClumpData(clump, BEHAVIOUR_TUMBLE);
    tumbleAngle = fx(29.5);
    tumbleStep = 0x8000;
    AnimateMazeClump(clump);
    EXPECT_EQ(tumbleAngle, fx(30));
    EXPECT_EQ(tumbleStep, -0x8000);

    // Passing 0 takes the next three numbers of the program's generator: seed 1, and the
    // numbers 0..32767 of the classic linear congruential rule.
    tumbleAngle = 0x8000;
    MazeSeedRandom(1);
    AnimateMazeClump(clump);
    EXPECT_EQ(tumbleAngle, 0);
    uint32_t state = 1;
    auto next = [&state] {
        state = state * 1103515245u + 12345u;
        return KsFixed((state >> 16) & 0x7FFF);
    };
    const KsFixed x = next(), y = next(), z = next();
    EXPECT_EQ(tumbleAxis.x, x);
    EXPECT_EQ(tumbleAxis.y, y);
    EXPECT_EQ(tumbleAxis.z, z);
    EXPECT_EQ(x, 16838);                // the well-known first value of that rule from seed 1
    KsDestroyClump(clump);
}

TEST_F(MazeTest, EveryHundredAndTwentyEighthFrameStraightensTheJoint) {
    ASSERT_NO_FATAL_FAILURE(initMaze());
    KsClump* clump = makeSquare();
    KsMatrix* stretch = KsCreateMatrix();
    KsScaleMatrix(stretch, fx(1.5), fx(0.5), kOne, KS_COMBINE_REPLACE);
    KsTransformClumpJoint(clump, stretch, KS_COMBINE_REPLACE);
    auto rowLength = [&](int row) {
        KsMatrix m{};
        KsGetClumpJointMatrix(clump, &m);
        return std::sqrt(fl(m.m[row][0]) * fl(m.m[row][0]) + fl(m.m[row][1]) * fl(m.m[row][1]) +
                         fl(m.m[row][2]) * fl(m.m[row][2]));
    };
    KsSetClumpData(clump, (intptr_t{126} << 8) | BEHAVIOUR_SPIN);
    AnimateMazeClump(clump);                           // frame 127: still stretched
    EXPECT_NEAR(rowLength(1), 0.5, 1e-3);              // the spin about y keeps the y row
    AnimateMazeClump(clump);                           // the count reaches 128
    EXPECT_EQ(KsGetClumpData(clump), (intptr_t{128} << 8) | BEHAVIOUR_SPIN);
    EXPECT_NEAR(rowLength(0), 1.0, 1e-3);
    EXPECT_NEAR(rowLength(1), 1.0, 1e-3);

    KsSetClumpData(clump, 7);                          // an unknown kind does nothing
    AnimateMazeClump(clump);
    EXPECT_EQ(KsGetClumpData(clump), 7);
    KsDestroyMatrix(stretch);
    KsDestroyClump(clump);
}

//------------------------------------------------------------------------------------------
// Runs of the program
//------------------------------------------------------------------------------------------
struct RunResult {
    int status;                         // exit status, or -1 when it did not end in time
    std::string output;
};

// Runs the built program on the headless host with an input script, in `folder`, with
// DOSKS.INI looked for in `home`. Ends it after `seconds`.
RunResult runProgram(const fs::path& folder, const fs::path& home, const std::string& script,
                     const char* argv0 = HALVENOR_PROGRAM, int seconds = 120) {
    const fs::path scriptFile = folder / "input.txt";
    std::ofstream(scriptFile) << script;
    const fs::path outFile = folder / "stdout.txt";
    const pid_t pid = fork();
    if (pid == 0) {
        if (chdir(folder.c_str()) != 0) _exit(111);
        setenv("KESTRINE_HOST", "headless", 1);
        setenv("KESTRINE_SCRIPT", scriptFile.c_str(), 1);
        setenv("KSHOME", (home.string() + "/").c_str(), 1);
        unsetenv("KSSHAPEPATH");
        if (freopen(outFile.c_str(), "w", stdout) == nullptr) _exit(112);
        execl(HALVENOR_PROGRAM, argv0, static_cast<char*>(nullptr));
        _exit(113);
    }
    RunResult result{-1, {}};
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(seconds);
    int status = 0;
    for (;;) {
        const pid_t done = waitpid(pid, &status, WNOHANG);
        if (done == pid) {
            result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
            break;
        }
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid, SIGKILL);
            waitpid(pid, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    std::ifstream in(outFile);
    result.output.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return result;
}

struct Ppm {
    int width = 0, height = 0;
    std::vector<uint8_t> rgb;
};

Ppm readPpm(const fs::path& file) {
    Ppm p;
    std::ifstream in(file, std::ios::binary);
    std::string magic;
    int maxValue = 0;
    in >> magic >> p.width >> p.height >> maxValue;
    in.get();
    if (magic != "P6" || p.width <= 0 || p.height <= 0) return Ppm{};
    p.rgb.resize(size_t(p.width) * p.height * 3);
    in.read(reinterpret_cast<char*>(p.rgb.data()), std::streamsize(p.rgb.size()));
    return p;
}

// The number of distinct colours in the rows of the camera's view (above the text lines).
size_t viewColours(const Ppm& p) {
    std::set<uint32_t> colours;
    for (int y = 0; y < p.height - 24; ++y) {
        for (int x = 0; x < p.width; ++x) {
            const uint8_t* c = &p.rgb[(size_t(y) * p.width + x) * 3];
            colours.insert(uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2]);
        }
    }
    return colours.size();
}

// A walk from the start: the pointer goes above the screen centre (the first motion only
// sets the driver's base; horizontal counts are halved), a press starts walking along the
// first corridor, the pointer right of the centre turns a quarter to the right on the spot,
// then above the centre again walks down the next corridor; Escape ends the run.
constexpr const char* kWalkScript =
    "at 1 move 1 1\n"
    "at 2 move 320 59\n"
    "at 3 button left down\n"
    "at 4 move 0 1\n"
    "at 4 dump start.ppm\n"
    "at 24 move 60 40\n"
    "at 40 dump turn.ppm\n"
    "at 54 move -60 -40\n"
    "at 62 dump walk.ppm\n"
    "at 63 button left up\n"
    "at 70 key esc\n"
    "limit 400\n";

TEST(HalvenorProgram, AScriptedWalkEndsWithZeroAfterEscapeAndLeavesFrames) {
    TempDir run, home;
    const RunResult r = runProgram(run.path, home.path, kWalkScript);
    EXPECT_EQ(r.status, 0) << r.output;
    const Ppm start = readPpm(run.path / "start.ppm");
    const Ppm walk = readPpm(run.path / "walk.ppm");
    const Ppm turn = readPpm(run.path / "turn.ppm");
    ASSERT_EQ(start.width, 320);
    ASSERT_EQ(start.height, 200);
    ASSERT_EQ(walk.rgb.size(), start.rgb.size());
    ASSERT_EQ(turn.rgb.size(), start.rgb.size());
    EXPECT_NE(walk.rgb, start.rgb);
    EXPECT_NE(turn.rgb, walk.rgb);
    EXPECT_GT(viewColours(start), 3u);                 // a picture: walls, floor, ceiling
    std::error_code e;
    fs::create_directories(KESTRINE_TEST_OUTPUT_DIR, e);
    fs::copy_file(run.path / "walk.ppm", fs::path(KESTRINE_TEST_OUTPUT_DIR) / "halvenor-walk.ppm",
                  fs::copy_options::overwrite_existing, e);
    fs::copy_file(run.path / "turn.ppm", fs::path(KESTRINE_TEST_OUTPUT_DIR) / "halvenor-turn.ppm",
                  fs::copy_options::overwrite_existing, e);
}

TEST(HalvenorProgram, SetUpFailuresEndWithMinusOne) {
    TempDir run, home;
    // A bad DOSKS.INI line ends the process while the library opens.
    home.write("DOSKS.INI", "width=320\nresolution=high\n");
    RunResult r = runProgram(run.path, home.path, "limit 50\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_NE(r.output.find("Parsing error \"resolution=high\" ignored."), std::string::npos)
        << r.output;
    // No mouse driver would need another machine; a mode the adapter does not have fails the
    // open: the texts, then -1.
    home.write("DOSKS.INI", "width=100\nheight=100\ndepth=8\n");
    r = runProgram(run.path, home.path, "limit 50\n");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output.rfind("Unable to access kestrine!!\n", 0), 0u) << r.output;
    // Started under a name whose folder holds no data, from a folder without data.
    home.write("DOSKS.INI", "");
    r = runProgram(run.path, home.path, "limit 50\n", "/nowhere/halvenor");
    EXPECT_EQ(r.status, 255);
    EXPECT_EQ(r.output, "Cant find turn.ksx\n");
}

TEST(HalvenorProgram, EscapeBeforeTheFirstFrameStillEndsCleanly) {
    TempDir run, home;
    const RunResult r = runProgram(run.path, home.path, "at 0 key esc\nlimit 50\n");
    EXPECT_EQ(r.status, 0) << r.output;
}

}  // namespace
