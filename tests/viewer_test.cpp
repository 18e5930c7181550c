// Quorrel, the viewer: whole scripted runs on the emulated PC (headless host) and its routines
// driven one at a time. Texts are read back from the screen itself: every 8 x 8 cell of a text
// line is matched against the device font, so a test sees what a person would.
#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "core/memory.h"
#include "demo_common.h"
#include "devices/dos_palette_text.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "kestrine.h"
#include "viewer.h"

using namespace quorrel;

namespace {

namespace fs = std::filesystem;

constexpr KsFixed kOne = 65536;
constexpr int32_t kWidth = 320, kHeight = 200;     // the DOS device's default mode
constexpr int32_t kLoadLine = kHeight - 24, kTitleLine = kHeight - 16, kStatusLine = kHeight - 8;

// The characters of one text line as the screen shows them: each cell's lit pixels (text is
// white, the cell background pixel 0) matched against the font; '~' marks a cell that is no
// glyph. Trailing blanks are dropped.
std::string readTextLine(const PlatFrame& frame, int32_t y) {
    std::string text;
    for (int32_t cell = 0; cell * 8 + 8 <= frame.width; ++cell) {
        uint8_t rows[8] = {};
        for (int32_t r = 0; r < 8; ++r) {
            for (int32_t c = 0; c < 8; ++c) {
                const uint32_t rgb = frame.rgb[size_t(y + r) * frame.width + cell * 8 + c];
                const bool lit = (rgb >> 16 & 0xFF) >= 0x80 && (rgb >> 8 & 0xFF) >= 0x80 &&
                                 (rgb & 0xFF) >= 0x80;
                if (lit) rows[r] |= uint8_t(0x80 >> c);
            }
        }
        char found = '~';
        for (int32_t g = 0; g < 96; ++g) {
            if (std::memcmp(rows, kKsDosFont[g], 8) == 0) {
                found = static_cast<char>(32 + g);
                break;
            }
        }
        text += found;
    }
    while (!text.empty() && text.back() == ' ') text.pop_back();
    return text;
}

std::string screenLine(int32_t y) { return readTextLine(PlatScanOut(), y); }

PlatFrame readPpm(const std::string& path) {
    PlatFrame frame{0, 0, {}};
    std::ifstream in(path, std::ios::binary);
    std::string magic;
    int32_t maxValue = 0;
    in >> magic >> frame.width >> frame.height >> maxValue;
    in.get();
    if (!in || magic != "P6" || maxValue != 255) return PlatFrame{0, 0, {}};
    frame.rgb.resize(size_t(frame.width) * frame.height);
    for (uint32_t& p : frame.rgb) {
        unsigned char c[3] = {};
        in.read(reinterpret_cast<char*>(c), 3);
        p = uint32_t(c[0]) << 16 | uint32_t(c[1]) << 8 | c[2];
    }
    return in ? frame : PlatFrame{0, 0, {}};
}

// Pixels of the camera viewport (rows 0 .. height - 25) that differ between two frames.
int32_t viewportDifference(const PlatFrame& a, const PlatFrame& b) {
    int32_t n = 0;
    for (int32_t i = 0; i < a.width * (a.height - 24); ++i) n += a.rgb[size_t(i)] != b.rgb[size_t(i)];
    return n;
}

// Pixels within `radius` of (x, y) that show the checker's red.
int32_t countRedAround(const PlatFrame& frame, int32_t x, int32_t y, int32_t radius) {
    int32_t n = 0;
    for (int32_t row = y - radius; row <= y + radius; ++row) {
        for (int32_t col = x - radius; col <= x + radius; ++col) {
            const uint32_t rgb = frame.rgb[size_t(row) * frame.width + col];
            n += (rgb >> 16 & 0xFF) >= 0xC0 && (rgb >> 8 & 0xFF) < 0x60 && (rgb & 0xFF) < 0x60;
        }
    }
    return n;
}

// A 24-bit BMP of 64 x 64 pixels: red and white squares of 8 pixels.
void writeCheckerBmp(const fs::path& path) {
    constexpr int32_t side = 64, rowBytes = side * 3, pixelBytes = rowBytes * side;
    std::vector<uint8_t> b(54 + pixelBytes, 0);
    auto put32 = [&](size_t at, uint32_t v) {
        for (int i = 0; i < 4; ++i) b[at + i] = uint8_t(v >> (8 * i));
    };
    b[0] = 'B';
    b[1] = 'M';
    put32(2, uint32_t(b.size()));
    put32(10, 54);
    put32(14, 40);
    put32(18, side);
    put32(22, side);
    b[26] = 1;
    b[28] = 24;
    put32(34, pixelBytes);
    for (int32_t y = 0; y < side; ++y) {
        for (int32_t x = 0; x < side; ++x) {
            const bool red = ((x / 8) + (y / 8)) % 2 == 0;
            uint8_t* p = &b[54 + size_t(y) * rowBytes + size_t(x) * 3];
            p[0] = red ? 0x20 : 0xFF;    // blue, green, red
            p[1] = red ? 0x20 : 0xFF;
            p[2] = 0xFF;
        }
    }
    std::ofstream(path, std::ios::binary).write(reinterpret_cast<const char*>(b.data()),
                                                std::streamsize(b.size()));
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

// Runs the whole program with these arguments; the status it exits with.
int32_t runViewer(std::vector<std::string> args) {
    args.insert(args.begin(), "quorrel");
    std::vector<char*> argv;
    for (std::string& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    try {
        ViewerMain(int(args.size()), argv.data());
    } catch (const ExitCalled& e) {
        return e.status;
    }
    return 1000;                        // ViewerMain never returns
}

// Each test runs in a fresh directory holding the viewer's files: the cube script of the demo
// data, a checker image, a script whose clump has no polygon, and a directory.
class ViewerTest : public KsEmulatedPcTest {
protected:
    void SetUp() override {
        KsEmulatedPcTest::SetUp();
        oldDirectory_ = fs::current_path();
        directory_ = fs::temp_directory_path() /
                     ("quorrel_test_" + std::to_string(getpid()) + "_" +
                      ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(directory_);
        fs::create_directories(directory_ / "adir");
        fs::copy_file(fs::path(KESTRINE_VIEWER_DATA_DIR) / "cube.ksx", directory_ / "cube.ksx");
        writeCheckerBmp(directory_ / "checker.bmp");
        writeText(directory_ / "empty.ksx", "modelbegin\nclumpbegin\nclumpend\nmodelend\n");
        fs::current_path(directory_);
        KsGetAndClearError();
    }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        if (viewerCamera != nullptr) CloseViewer();
        KsGetAndClearError();
        fs::current_path(oldDirectory_);
        fs::remove_all(directory_);
        KsEmulatedPcTest::TearDown();
    }

    // The viewer set up as the program starts it, with the cube in its scene.
    KsClump* startWithCube() {
        char path[] = "quorrel";
        EXPECT_EQ(InitViewer(path), 1);
        KsClump* cube = LoadObjectFile("cube.ksx");
        EXPECT_NE(cube, nullptr);
        if (cube != nullptr) KsAddClumpToScene(viewerScene, cube);
        RenderViewerFrame();            // the scene as the first pick sees it
        return cube;
    }

    fs::path oldDirectory_, directory_;
};

std::string outputPath(const std::string& name) {
    fs::create_directories(KESTRINE_TEST_OUTPUT_DIR);
    return std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm";
}

//------------------------------------------------------------------------------------------
// A whole session
//------------------------------------------------------------------------------------------

// Loads a model from the command line, picks and rotates it (it keeps turning after a release
// in motion), drags it aside, loads an image through the file-name prompt, picks the sprite,
// zooms the camera and ends on Escape. quorrel.ppm is the last frame, for people to look at.
TEST_F(ViewerTest, ScriptedSessionLoadsPicksRotatesDragsPromptsAndEndsOnEscape) {
    const std::string loaded = outputPath("quorrel_loaded"), rotate = outputPath("quorrel_rotate"),
                      spinA = outputPath("quorrel_spin_a"), spinB = outputPath("quorrel_spin_b"),
                      prompt = outputPath("quorrel_prompt"), sprite = outputPath("quorrel_sprite"),
                      last = outputPath("quorrel");
    // Mouse events reach the driver at the keyboard poll of the pass after their frame, so
    // the pass after that acts on them; a dump two frames after an event shows its effect.
    const std::string script =
        "limit 200\n"
        "at 0 move 2 1\n"                   // the driver's first event only sets its base
        "at 0 move 320 88\n"                // the pointer to (160, 88), the viewport's middle
        "at 3 dump " + loaded + "\n"
        "at 3 button left down\n"           // picks the cube: rotate
        "at 5 dump " + rotate + "\n"
        "at 5 move 20 0\n"                  // 10 pixels right: 10 degrees about the up axis
        "at 7 button left up\n"             // released after a turn: it keeps turning
        "at 11 dump " + spinA + "\n"
        "at 12 dump " + spinB + "\n"
        "at 13 shift 2\n"
        "at 13 button left down\n"          // left Shift: drag
        "at 16 move -240 0\n"               // 120 pixels left: 2.4 units
        "at 19 button left up\n"
        "at 20 shift 0\n"
        "at 22 move 520 108\n"              // from (40, 88) to (300, 196): the lowest text rows
        "at 25 button left down\n"
        "at 25 wait text checker.bmp\n"
        "at 25 wait key enter\n"
        "at 27 dump " + prompt + "\n"
        "at 28 button left up\n"
        "at 31 move -280 -108\n"            // back to (160, 88), over the new sprite
        "at 34 button left down\n"
        "at 36 dump " + sprite + "\n"
        "at 37 button left up\n"
        "at 40 button right down\n"         // pan and zoom: 20 pixels up, 2 units closer
        "at 43 move 0 -20\n"
        "at 46 button right up\n"
        "at 50 dump " + last + "\n"
        "at 50 key esc\n";
    ASSERT_TRUE(PlatLoadInputScript(script));

    EXPECT_EQ(runViewer({"cube.ksx", "missing.ksx"}), 0);

    const PlatFrame first = readPpm(loaded);
    ASSERT_EQ(first.width, kWidth);
    EXPECT_EQ(readTextLine(first, kTitleLine).rfind("Kestrine(tm) V", 0), 0u)
        << readTextLine(first, kTitleLine);
    EXPECT_EQ(readTextLine(first, kLoadLine), "Error opening missing.ksx");
    const uint32_t middle = first.rgb[80 * kWidth + 150];   // beside the pointer's tip
    EXPECT_GT(middle >> 16 & 0xFF, middle & 0xFF) << "the orange cube fills the middle";

    EXPECT_EQ(readTextLine(readPpm(rotate), kStatusLine), "6 polygons, 8 vertices");
    const PlatFrame a = readPpm(spinA), b = readPpm(spinB);
    ASSERT_EQ(a.width, kWidth);
    ASSERT_EQ(b.width, kWidth);
    EXPECT_GT(viewportDifference(a, b), 100) << "the released cube keeps turning";

    const PlatFrame afterPrompt = readPpm(prompt);
    EXPECT_EQ(readTextLine(afterPrompt, kStatusLine), "Filename :  checker.bmp@");
    EXPECT_EQ(readTextLine(afterPrompt, kLoadLine), "") << "a load that worked blanks the line";
    const PlatFrame withSprite = readPpm(sprite);
    EXPECT_EQ(readTextLine(withSprite, kStatusLine), "1 polygons, 4 vertices");
    EXPECT_GT(countRedAround(withSprite, 160, 88, 20), 100) << "the checker sprite faces the eye";
    EXPECT_EQ(cameraDistance, -5 * kOne);
    EXPECT_EQ(readPpm(last).width, kWidth);
}

// Headless runs end by themselves, through Escape (status 0), without a script, at the end of
// one, and with the file-name prompt left open (the typed name is loaded first); each within a
// few frames of its input's end. With the call and window logs off, as in a program, a long run
// at 640 x 480 x 16 (ten window moves a frame) keeps no record of them.
TEST_F(ViewerTest, HeadlessRunsEndByThemselves) {
    struct Case {
        const char* what;
        const char* script;             // null: none
        uint32_t lastFrame;             // the frame of the script's last statement
    };
    const Case cases[] = {
        {"no script", nullptr, 0},          // the pointer (0, 0) stays out of the prompt
        {"the end of a long script",
         "at 0 move 2 1\nat 0 move 320 88\nat 3 button left down\nat 5 move 20 0\n"
         "at 7 button left up\nat 400 shift 0\n", 400},
        {"the prompt left open",
         "at 0 move 2 1\nat 0 move 320 470\nat 3 button left down\nat 4 button left up\n"
         "at 4 wait text cube.ksx\n", 4},
    };
    const char* oldHome = std::getenv("KSHOME");
    const std::string savedHome = oldHome != nullptr ? oldHome : "";
    setenv("KSHOME", (directory_.string() + "/").c_str(), 1);
    writeText(directory_ / "DOSKS.INI", "width=640\nheight=480\ndepth=16\n");
    setenv("KESTRINE_HOST", "headless", 1);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // Chosen as a program's run chooses it, so that no script is no end.
        PlatSelectHost(PLAT_HOST_AUTO);
        PlatResetMachine(PlatDefaultProfile());
        PlatRecordCalls(false);
        if (c.script != nullptr) {
            ASSERT_TRUE(PlatLoadInputScript(c.script));
        }
        ::testing::internal::CaptureStderr();
        const int32_t status = runViewer({});
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, 0) << messages;
        EXPECT_EQ(messages.find("no input script") != std::string::npos, c.script == nullptr)
            << messages;
        EXPECT_GE(PlatFrameCount(), c.lastFrame);
        EXPECT_LE(PlatFrameCount(), c.lastFrame + 4);
        EXPECT_EQ(PlatCallLog().size(), 0u);
        EXPECT_EQ(PlatWindowLog().size(), 0u);
    }
    PlatSelectHost(PLAT_HOST_HEADLESS);
    if (oldHome != nullptr) setenv("KSHOME", savedHome.c_str(), 1);
    else unsetenv("KSHOME");
}

TEST_F(ViewerTest, EscapeBeforeTheLoopEndsAtOnceWithStatusZero) {
    ASSERT_TRUE(PlatLoadInputScript("at 0 key esc\n"));
    EXPECT_EQ(runViewer({}), 0);
    EXPECT_EQ(PlatFrameCount(), 0u) << "no frame is drawn";
}

// 'a' freezes the pointer: motion with a button held does nothing until 'a' comes again, and
// the next motion counts from the last position acted on.
TEST_F(ViewerTest, TheAKeyFreezesPointerMotion) {
    ASSERT_TRUE(PlatLoadInputScript("limit 100\n"
                                    "at 0 move 2 1\n"
                                    "at 0 move 320 88\n"
                                    "at 2 button right down\n"
                                    "at 5 key 97\n"
                                    "at 7 move 0 -20\n"       // frozen: no zoom
                                    "at 10 key 97\n"
                                    "at 12 move 0 -10\n"      // 30 pixels up from y = 88
                                    "at 15 button right up\n"
                                    "at 18 key esc\n"));
    EXPECT_EQ(runViewer({}), 0);
    EXPECT_EQ(cameraDistance, -4 * kOne);
}

//------------------------------------------------------------------------------------------
// Set-up
//------------------------------------------------------------------------------------------

TEST_F(ViewerTest, OpenFailurePrintsTheDriverTextsAndExitsMinusOne) {
    PlatMachineProfile().mouseDriver = false;
    ::testing::internal::CaptureStdout();
    const int32_t status = runViewer({"cube.ksx"});
    EXPECT_EQ(::testing::internal::GetCapturedStdout(),
              "Unable to access kestrine!!\n"
              "No Microsoft compatible mouse driver present.\n"
              "Install a microsoft compatible mouse driver and try again.\n");
    EXPECT_EQ(status, -1);
}

// Every allocation that can fail during set-up ends either in a ready viewer (when the library
// copes without it) or in one of the set-up messages and -1, with everything released (the
// sanitizer run checks for leaks). The spin matrix is the last thing set-up makes, so the count
// runs on until its failure has been seen.
TEST_F(ViewerTest, AllocationFailuresDuringSetUpEndCleanly) {
    const std::vector<std::string> messages = {
        "Unable to access kestrine!!\nUnknown Error !!!!!!!!!!!!!!!\n",
        "Insufficient memory to create the Kestrine(tm) camera\n",
        "Error creating the Kestrine(tm) camera\n",
        "Error creating the Kestrine(tm) scene\n",
        "Error creating the Kestrine(tm) light\n",
        "Error creating the Kestrine(tm) matrix\n",
    };
    int32_t exits = 0;
    bool matrixFailed = false;
    for (int32_t n = 0; n < 5000 && !matrixFailed; ++n) {
        SCOPED_TRACE("after " + std::to_string(n) + " allocations");
        PlatSelectHost(PLAT_HOST_HEADLESS);
        PlatResetMachine(PlatDefaultProfile());
        KsGetAndClearError();
        ::testing::internal::CaptureStdout();
        ks::failAllocationAfter(n);
        int32_t result = 0;
        int32_t status = 1000;
        char path[] = "quorrel";
        try {
            result = InitViewer(path);
        } catch (const ExitCalled& e) {
            status = e.status;
        }
        ks::failAllocationAfter(-1);
        const std::string printed = ::testing::internal::GetCapturedStdout();
        KsGetAndClearError();
        if (result == 1) {
            EXPECT_EQ(printed, "");
            CloseViewer();
            continue;
        }
        matrixFailed = printed == messages.back();
        EXPECT_NE(std::find(messages.begin(), messages.end(), printed), messages.end()) << printed;
        if (status == 1000) {
            EXPECT_EQ(printed, messages[0]) << "an open failure returns to the caller";
        } else {
            EXPECT_EQ(status, -1);
            ++exits;
        }
        EXPECT_EQ(viewerCamera, nullptr);
        KsClose();                      // the library is closed already: this must be harmless
    }
    EXPECT_TRUE(matrixFailed);
    EXPECT_GT(exits, 1);
}

TEST_F(ViewerTest, SetUpPlacesTheCameraSevenUnitsBehindThePivot) {
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    EXPECT_EQ(screenWidth, kWidth);
    EXPECT_EQ(screenHeight, kHeight);
    EXPECT_EQ(KsGetImageWidth(KsGetCameraRaster(viewerCamera)), 320);
    EXPECT_EQ(KsGetImageHeight(KsGetCameraRaster(viewerCamera)), 176);
    int32_t w = 0, h = 0;
    KsGetCameraViewWindow(viewerCamera, &w, &h);
    EXPECT_EQ(w, kOne);
    EXPECT_EQ(h, 0xA000);               // 200 / 320 = 0.625: the whole screen's proportions
    KsVector eye{};
    KsGetCameraPosition(viewerCamera, &eye);
    EXPECT_EQ(eye.x, 0);
    EXPECT_EQ(eye.y, 0);
    EXPECT_EQ(eye.z, 7 * kOne);
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 0);
    EXPECT_EQ(KsGetSceneLightCount(viewerScene), 1);
    char shapePath[1024] = {};
    KsGetShapePath(shapePath);
    EXPECT_EQ(std::string(shapePath).rfind("TEXTURES;SCRIPTS;.", 0), 0u) << shapePath;
}

// The program's own directory joins the search path, whichever separator its path uses.
TEST_F(ViewerTest, ProgramDirectoryJoinsTheSearchPath) {
    for (const char* program : {"bin/tools/quorrel", "bin\\tools\\quorrel"}) {
        std::string copy = program;
        ASSERT_EQ(InitViewer(copy.data()), 1);
        char shapePath[1024] = {};
        KsGetShapePath(shapePath);
        const std::string text = shapePath;
        const std::string dir = std::string(program).substr(0, 10);
        EXPECT_NE(text.find(dir + "TEXTURES;" + dir + "SCRIPTS"), std::string::npos) << text;
        CloseViewer();
        PlatSelectHost(PLAT_HOST_HEADLESS);
        PlatResetMachine(PlatDefaultProfile());
    }
}

//------------------------------------------------------------------------------------------
// Loading files
//------------------------------------------------------------------------------------------

struct LoadCase {
    std::string name;
    bool loads;
    std::string loadLine;               // what the load line shows afterwards
};

TEST_F(ViewerTest, LoadMessagesOnTheLoadLine) {
    const std::string fifty(46, 'n');   // with ".ksx", a 50-character name
    const std::string longName(600, 'q');     // longer than any path buffer
    const std::vector<LoadCase> cases = {
        {"cube.ksx", true, ""},
        {"checker.bmp", true, ""},
        {"missing.ksx", false, "Error opening missing.ksx"},
        {"empty.ksx", false, "Error in file empty.ksx <7>"},
        {"adir", false, "Error opening adir"},
        {fifty + ".ksx", false, "Error opening " + fifty.substr(0, 26)},
        {longName, false, ""},          // checked below: 40 cells, nothing past them
    };
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    for (const LoadCase& c : cases) {
        SCOPED_TRACE(c.name.substr(0, 60));
        ::testing::internal::CaptureStderr();
        KsClump* clump = LoadObjectFile(c.name.c_str());
        const std::string messages = ::testing::internal::GetCapturedStderr();
        EXPECT_EQ(clump != nullptr, c.loads);
        const std::string line = screenLine(kLoadLine);
        if (c.name == longName) {
            EXPECT_EQ(line.size(), 40u);
            EXPECT_EQ(line.rfind("Error ", 0), 0u) << line;
        } else {
            EXPECT_EQ(line, c.loadLine);
        }
        // Headless, a failure's text goes to the error stream too, exactly as the line shows it.
        EXPECT_EQ(messages, c.loads ? "" : line + "\n");
        if (clump != nullptr) KsAddClumpToScene(viewerScene, clump);
    }
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 2);
}

// A program's headless run given a file that does not exist says so on its error stream, in the
// words of its load line, and still ends by itself with status 0.
TEST_F(ViewerTest, AHeadlessRunSaysWhatFailedToLoadOnItsErrorStream) {
    const char* oldHost = std::getenv("KESTRINE_HOST");
    const std::string savedHost = oldHost != nullptr ? oldHost : "";
    setenv("KESTRINE_HOST", "headless", 1);
    PlatSelectHost(PLAT_HOST_AUTO);
    PlatResetMachine(PlatDefaultProfile());
    ::testing::internal::CaptureStderr();
    const int32_t status = runViewer({"nosuch.ksx", "cube.ksx"});
    const std::string messages = ::testing::internal::GetCapturedStderr();
    PlatSelectHost(PLAT_HOST_HEADLESS);
    if (oldHost != nullptr) setenv("KESTRINE_HOST", savedHost.c_str(), 1);
    else unsetenv("KESTRINE_HOST");
    EXPECT_EQ(status, 0) << messages;
    EXPECT_EQ(messages.rfind("Error opening nosuch.ksx\n", 0), 0u) << messages;
    EXPECT_EQ(messages.find("cube.ksx"), std::string::npos) << messages;
}

// A 50-character name in "Error in file %s <%i>": the first 40 characters show, the code not.
TEST_F(ViewerTest, LongNameInAStructuralErrorHidesTheCode) {
    const std::string name = std::string(45, 'e') + ".ksx";   // 49 characters
    writeText(directory_ / name, "modelbegin\nclumpbegin\nclumpend\nmodelend\n");
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    EXPECT_EQ(LoadObjectFile(name.c_str()), nullptr);
    EXPECT_EQ(screenLine(kLoadLine), "Error in file " + name.substr(0, 26));
}

TEST_F(ViewerTest, AnImageBecomesAFacingSpriteOfOneQuad) {
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    KsClump* sprite = LoadObjectFile("checker.bmp");
    ASSERT_NE(sprite, nullptr);
    EXPECT_EQ(KsGetClumpPolygonCount(sprite), 1);
    EXPECT_EQ(KsGetClumpVertexCount(sprite), 4);
    EXPECT_EQ(KsGetClumpAxisAlignment(sprite), KS_ALIGN_XYZ);
    KsAddClumpToScene(viewerScene, sprite);
}

// Only the last file's message stays; every clump that loaded is in the scene.
TEST_F(ViewerTest, CommandLineFilesAllGoIntoTheScene) {
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    std::string args[] = {"quorrel", "missing.ksx", "cube.ksx", "checker.bmp", "empty.ksx"};
    char* argv[] = {args[0].data(), args[1].data(), args[2].data(), args[3].data(), args[4].data()};
    EXPECT_EQ(LoadCommandLineFiles(5, argv), 1);
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 2);
    EXPECT_EQ(screenLine(kLoadLine), "Error in file empty.ksx <7>");
}

//------------------------------------------------------------------------------------------
// The file-name prompt
//------------------------------------------------------------------------------------------

struct PromptCase {
    const char* what;
    std::vector<uint8_t> keys;          // Enter is added at the end
    std::string statusLine;
    std::string loadLine;
};

std::vector<uint8_t> keysOf(const std::string& text) { return {text.begin(), text.end()}; }

TEST_F(ViewerTest, PromptEditing) {
    const std::vector<PromptCase> cases = {
        {"thirty letters keep 25", keysOf("abcdefghijklmnopqrstuvwxyzabcd"),
         "Filename :  abcdefghijklmnopqrstuvwxy@", "Error opening abcdefghijklmnopqrstuvwxy"},
        {"backspace at an empty name", {8, 8, 'x', 'y'}, "Filename :  xy@", "Error opening xy"},
        {"edit", {'a', 'b', 8, 'c'}, "Filename :  ac@", "Error opening ac"},
        {"escape, space and extended keys do nothing", {'p', 27, ' ', 0, 72, 'q'},
         "Filename :  pq@", "Error opening pq"},
        {"enter alone loads nothing", {}, "Filename :  @", "Loaded before"},
    };
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    for (const PromptCase& c : cases) {
        SCOPED_TRACE(c.what);
        DrawString(0, kLoadLine, kViewerBlankLine, textPixel);
        DrawString(0, kLoadLine, "Loaded before", textPixel);
        for (size_t i = 0; i < c.keys.size(); ++i) {
            if (c.keys[i] == 0) PlatExtendedKeyPress(c.keys[++i]);
            else PlatKeyPress(c.keys[i]);
        }
        PlatKeyPress(13);
        ViewerLeftButtonDown(300, kHeight - 15, 0);
        EXPECT_EQ(screenLine(kStatusLine), c.statusLine);
        EXPECT_EQ(screenLine(kLoadLine), c.loadLine);
    }
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 0);
}

TEST_F(ViewerTest, PromptLoadsATypedNameIntoTheScene) {
    char path[] = "quorrel";
    ASSERT_EQ(InitViewer(path), 1);
    for (char c : std::string("cube.ksx\r")) PlatKeyPress(uint8_t(c));
    ViewerLeftButtonDown(10, kHeight - 1, 0);
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 1);
    EXPECT_EQ(selectedClump, nullptr) << "the prompt picks nothing";
}

// The lowest 15 rows prompt; the row at screenHeight - 16 picks.
TEST_F(ViewerTest, PressOnTheTitleRowPicksInsteadOfPrompting) {
    startWithCube();
    PlatKeyPress(13);                   // would end a prompt at once
    ViewerLeftButtonDown(160, kHeight - 16, 0);
    EXPECT_EQ(screenLine(kStatusLine), "") << "a pick on nothing: the counts' 32 blanks";
    EXPECT_EQ(PollKey(), 13) << "the prompt did not run";
}

//------------------------------------------------------------------------------------------
// Button modes
//------------------------------------------------------------------------------------------

struct ModeCase {
    int32_t shift;
    ViewerMode mode;
    const char* status;
};

TEST_F(ViewerTest, LeftPressOnAClumpChoosesByShiftAndCtrl) {
    const std::vector<ModeCase> cases = {
        {0x00, VIEWER_MODE_ROTATE, "Rotate Clump"},
        {0x01, VIEWER_MODE_ROTATE, "Rotate Clump"},      // right Shift selects nothing
        {0x02, VIEWER_MODE_DRAG, "Drag Clump"},
        {0x04, VIEWER_MODE_DRAG_Z, "Drag Clump in Z"},
    };
    KsClump* cube = startWithCube();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.status);
        viewerMode = VIEWER_MODE_NONE;
        spinning = 1;
        ViewerLeftButtonDown(160, 88, c.shift);
        EXPECT_EQ(viewerMode, c.mode);
        EXPECT_EQ(selectedClump, cube);
        EXPECT_EQ(spinning, 0);
        EXPECT_EQ(lastPointerX, 160);
        EXPECT_EQ(screenLine(kStatusLine), "6 polygons, 8 vertices") << "the counts cover the mode";
        ViewerLeftButtonUp();
        EXPECT_EQ(viewerMode, VIEWER_MODE_NONE);
        EXPECT_EQ(selectedClump, cube) << "a release keeps the selection";
        EXPECT_EQ(screenLine(kStatusLine), "");
    }
}

TEST_F(ViewerTest, LeftPressOnNothingStopsAndDeselects) {
    startWithCube();
    ViewerLeftButtonDown(160, 88, 0);
    for (int32_t shift : {0, 6}) {      // Shift and Ctrl on nothing destroys nothing
        spinning = 1;
        ViewerLeftButtonDown(2, 2, shift);
        EXPECT_EQ(viewerMode, VIEWER_MODE_NONE);
        EXPECT_EQ(selectedClump, nullptr);
        EXPECT_EQ(spinning, 0);
        EXPECT_EQ(screenLine(kStatusLine), "");
    }
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 1);
}

TEST_F(ViewerTest, RightPressChoosesCtrlFirst) {
    const std::vector<ModeCase> cases = {
        {0x00, VIEWER_MODE_PAN_ZOOM, "Pan and Zoom Camera"},
        {0x01, VIEWER_MODE_PAN_ZOOM, "Pan and Zoom Camera"},
        {0x02, VIEWER_MODE_TILT, "Tilt Camera"},
        {0x04, VIEWER_MODE_LIGHT, "Pan Light"},
        {0x06, VIEWER_MODE_LIGHT, "Pan Light"},
    };
    startWithCube();
    for (const ModeCase& c : cases) {
        SCOPED_TRACE(c.status);
        ViewerRightButtonDown(40, 50, c.shift);
        EXPECT_EQ(viewerMode, c.mode);
        EXPECT_EQ(lastPointerX, 40);
        EXPECT_EQ(lastPointerY, 50);
        EXPECT_EQ(screenLine(kStatusLine), c.status);
        ViewerRightButtonUp();
    }
}

// A destroy while the clump spins clears the selection: later frames never touch it.
TEST_F(ViewerTest, DestroyingTheSpinningClumpClearsTheSelection) {
    startWithCube();
    ViewerLeftButtonDown(160, 88, 0);
    ViewerMouseMoved(170, 90);
    ViewerLeftButtonUp();
    ASSERT_EQ(spinning, 1);
    RenderViewerFrame();
    ViewerLeftButtonDown(160, 88, 0x06);
    EXPECT_EQ(selectedClump, nullptr);
    EXPECT_EQ(viewerMode, VIEWER_MODE_NONE);
    EXPECT_EQ(KsGetSceneClumpCount(viewerScene), 0);
    EXPECT_EQ(screenLine(kStatusLine), "");
    for (int32_t i = 0; i < 3; ++i) RenderViewerFrame();
}

//------------------------------------------------------------------------------------------
// Motion
//------------------------------------------------------------------------------------------

// Distance of the eye from the pivot (the origin) in units, and how far the viewing
// direction misses the pivot.
void checkEyeOnOrbit() {
    KsVector eye{}, look{};
    KsGetCameraPosition(viewerCamera, &eye);
    KsGetCameraLookAt(viewerCamera, &look);
    const double ex = eye.x / 65536.0, ey = eye.y / 65536.0, ez = eye.z / 65536.0;
    const double distance = std::sqrt(ex * ex + ey * ey + ez * ez);
    EXPECT_NEAR(distance, std::abs(cameraDistance / 65536.0), 0.01);
    const double d = -cameraDistance / 65536.0;  // the pivot lies d along the viewing direction
    EXPECT_NEAR(ex + d * look.x / 65536.0, 0.0, 0.01);
    EXPECT_NEAR(ey + d * look.y / 65536.0, 0.0, 0.01);
    EXPECT_NEAR(ez + d * look.z / 65536.0, 0.0, 0.01);
}

TEST_F(ViewerTest, ZoomingSeventyPixelsBringsTheEyeOntoThePivot) {
    startWithCube();
    ViewerRightButtonDown(100, 100, 0);
    ViewerMouseMoved(100, 30);
    EXPECT_EQ(cameraDistance, 0);
    ViewerMouseMoved(100, 100);
    EXPECT_EQ(cameraDistance, -7 * kOne);
    for (int32_t y = 99; y >= 30; --y) ViewerMouseMoved(100, y);
    EXPECT_EQ(cameraDistance, -42) << "each tenth is truncated to 0x1999";
}

TEST_F(ViewerTest, OrbitKeepsTheEyeOnItsPivot) {
    startWithCube();
    ViewerRightButtonDown(100, 100, 0);
    ViewerMouseMoved(130, 90);          // pan 30 degrees, 1 unit closer
    ViewerMouseMoved(95, 95);
    ViewerRightButtonUp();
    ViewerRightButtonDown(95, 95, 0x02);
    ViewerMouseMoved(95, 60);           // tilt 35 degrees
    ViewerRightButtonUp();
    EXPECT_EQ(cameraTilt, 35 * kOne);
    checkEyeOnOrbit();
    ViewerRightButtonDown(95, 60, 0x02);
    ViewerMouseMoved(95, 95);           // tilt back
    ViewerRightButtonUp();
    ViewerRightButtonDown(95, 95, 0);
    ViewerMouseMoved(100, 100);         // pan back, zoom back
    ViewerRightButtonUp();
    EXPECT_EQ(cameraTilt, 0);
    checkEyeOnOrbit();
    KsVector look{};
    KsGetCameraLookAt(viewerCamera, &look);
    EXPECT_NEAR(look.x / 65536.0, 0.0, 0.01);
    EXPECT_NEAR(look.y / 65536.0, 0.0, 0.01);
    EXPECT_NEAR(look.z / 65536.0, -1.0, 0.01);
}

// A rotation turns the clump about the view's up axis; dragging moves it across the view and
// along it, 1/50 unit per pixel.
TEST_F(ViewerTest, RotateAndDragMoveTheSelectedClump) {
    KsClump* cube = startWithCube();
    ViewerLeftButtonDown(160, 88, 0);
    ViewerMouseMoved(250, 88);          // 90 degrees about up (0, 1, 0)
    KsMatrix joint{};
    KsGetClumpJointMatrix(cube, &joint);
    EXPECT_NEAR(KsGetMatrixElement(&joint, 0, 2) / 65536.0, -1.0, 0.01);
    EXPECT_NEAR(KsGetMatrixElement(&joint, 2, 0) / 65536.0, 1.0, 0.01);
    EXPECT_EQ(spinning, 1);
    ViewerLeftButtonUp();

    ViewerLeftButtonDown(160, 88, 0x02);
    ViewerMouseMoved(210, 63);          // 1 unit right, 0.5 up
    ViewerLeftButtonUp();
    ViewerLeftButtonDown(160, 88, 0x04);
    ViewerMouseMoved(160, 38);          // 1 unit away from the eye
    ViewerLeftButtonUp();
    KsVector origin{};
    KsGetClumpOrigin(cube, &origin);
    EXPECT_NEAR(origin.x / 65536.0, 1.0, 0.001);
    EXPECT_NEAR(origin.y / 65536.0, 0.5, 0.001);
    EXPECT_NEAR(origin.z / 65536.0, -1.0, 0.001);
    EXPECT_EQ(spinning, 0);
}

// Spinning repeats the last increment each frame and squares the joint up every 128 frames.
TEST_F(ViewerTest, SpinRepeatsTheLastIncrementAndStaysARotation) {
    KsClump* cube = startWithCube();
    ViewerLeftButtonDown(160, 88, 0);
    ViewerMouseMoved(163, 89);
    ViewerLeftButtonUp();
    const int32_t before = spinFrameCount;
    for (int32_t i = 0; i < 300; ++i) RenderViewerFrame();
    EXPECT_EQ(spinFrameCount, before + 300);
    KsMatrix joint{};
    KsGetClumpJointMatrix(cube, &joint);
    for (int32_t r = 0; r < 3; ++r) {
        double length = 0;
        for (int32_t c = 0; c < 3; ++c) {
            const double v = KsGetMatrixElement(&joint, r, c) / 65536.0;
            length += v * v;
        }
        EXPECT_NEAR(length, 1.0, 0.01) << "row " << r;
    }
}

TEST_F(ViewerTest, LightSwingsWithThePointer) {
    startWithCube();
    KsVector before{}, after{};
    KsGetLightDirection(viewerLight, &before);
    ViewerRightButtonDown(100, 100, 0x04);
    ViewerMouseMoved(190, 100);         // 90 degrees about y, the other way
    ViewerRightButtonUp();
    KsGetLightDirection(viewerLight, &after);
    EXPECT_NEAR(after.y / 65536.0, before.y / 65536.0, 0.01);
    EXPECT_GT(std::abs(after.x - before.x), kOne / 2);
}

}  // namespace

