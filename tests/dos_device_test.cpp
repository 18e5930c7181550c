// tests/dos_device_test.cpp: the DOS device's open and close on the headless emulated PC: the
// name lookup, the options, DOSKS.INI with its messages and exits, the status word for each
// failure of the adapter profile, clean failure paths, the entries and palette an open leaves,
// and open/close/reopen cycles.
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "core/device.h"
#include "core/library.h"
#include "core/memory.h"
#include "devices/dos_control.h"
#include "devices/dos_palette_text.h"
#include "devices/dos_present.h"
#include "dos_support.h"
#include "raster/driver.h"
#include "raster/palette.h"

namespace {

using DosDevice = DosTest;

TEST_F(DosDevice, NamesSelectTheDeviceInAnyCase) {
    struct Case { const char* name; bool found; int32_t mouse; };
    const Case cases[] = {
        {"DOS", true, 0},        {"dos", true, 0},          {"DoS", true, 0},
        {"DOSMOUSE", true, -1},  {"dosmouse", true, -1},    {"DosMouse", true, -1},
        {"DOS ", false, 0},      {"DOSMOUSE ", false, 0},   {" DOS", false, 0},
        {"DO", false, 0},        {"", false, 0},            {"NullDevice", false, 0},
    };
    for (const Case& c : cases) {
        ks::dosDevice().mouseWanted = 7;
        const KsDeviceOpenRoutine open = KsDosFindDevice(c.name);
        EXPECT_EQ(open != nullptr, c.found) << '"' << c.name << '"';
        if (c.found) {
            EXPECT_EQ(open, KsDosOpenDevice);
            EXPECT_EQ(ks::dosDevice().mouseWanted, c.mouse) << c.name;
        }
    }
    EXPECT_EQ(KsDosFindDevice(nullptr), nullptr);
    // Through the library: a name that matches nothing fails without an error code.
    int32_t status = 0;
    EXPECT_EQ(KsOpen("DOS ", &status), 0);
    EXPECT_EQ(KsGetError(), 0);
    EXPECT_EQ(status, 0);
}

TEST_F(DosDevice, OptionsFormTheModeTextAndAreTaken) {
    struct Case {
        std::vector<KsOpenOption> options;
        const char* modeText;
        int32_t rampLength, gammaOn;
    };
    const Case cases[] = {
        {{{KS_DOS_OPTION_DEPTH, 16}}, "320x200x16x1", 23, 0},
        {{{KS_DOS_OPTION_RAMP_LENGTH, 9}}, "320x200x8x1", 23, 0},
        {{{KS_DOS_OPTION_RAMP_LENGTH, 24}}, "320x200x8x1", 23, 0},
        {{{KS_DOS_OPTION_RAMP_LENGTH, 10}}, "320x200x8x1", 10, 0},
        {{{KS_DOS_OPTION_GAMMA, 5}}, "320x200x8x1", 23, 5},
        {{{KS_DOS_OPTION_WIDTH, 640}, {KS_DOS_OPTION_HEIGHT, 480}, {KS_DOS_OPTION_DEPTH, 15}},
         "640x480x15x1", 23, 0},
        {{{KS_DOS_OPTION_WIDTH, 640}, {KS_DOS_OPTION_WIDTH, 800}}, "800x200x8x1", 23, 0},
        {{{KS_DOS_OPTION_BUFFERS, 2}}, "320x200x8x2", 23, 0},
        // Numbers too long for the text leave a text that names no mode, and nothing overflows.
        {{{KS_DOS_OPTION_WIDTH, INT32_MIN}, {KS_DOS_OPTION_HEIGHT, INT32_MIN}},
         "-2147483648x-214748", 23, 0},
    };
    for (const Case& c : cases) {
        ks::dosDevice().rampLength = 23;
        ks::dosDevice().gammaOn = 0;
        std::vector<KsOpenOption> options = c.options;
        options.push_back({77, 1});                     // not the device's: left alone
        KsDosApplyOptions(static_cast<int32_t>(options.size()), options.data());
        EXPECT_STREQ(ks::dosDevice().modeText, c.modeText);
        EXPECT_EQ(ks::dosDevice().rampLength, c.rampLength) << c.modeText;
        EXPECT_EQ(ks::dosDevice().gammaOn, c.gammaOn) << c.modeText;
        for (size_t i = 0; i + 1 < options.size(); ++i) EXPECT_EQ(options[i].code, KS_OPTION_TAKEN);
        EXPECT_EQ(options.back().code, 77);
    }
}

TEST_F(DosDevice, OptionsSetTheMode) {
    KsOpenOption depth{KS_DOS_OPTION_DEPTH, 16};
    int32_t status = 99;
    ASSERT_EQ(KsOpenWithOptions("DOS", &status, 1, &depth), -1);
    open_ = true;
    EXPECT_STREQ(ks::dosDevice().modeText, "320x200x16x1");
    EXPECT_EQ(PlatCurrentMode().number, 0x10E);
    EXPECT_EQ(KsDevice.depth, 16);
    EXPECT_EQ(status, 99);                              // untouched on success

    // With no options of the caller's the built-in defaults are used, not the file.
    closeLibrary();
    writeIni("width=640\nheight=480\ndepth=8\n");
    ASSERT_EQ(KsOpenWithOptions("DOS", &status, 0, nullptr), -1);
    open_ = true;
    EXPECT_EQ(PlatCurrentMode().number, 0x13);
}

// A line of 255 characters and its newline, and a longer one whose tail would read as a
// setting if the line were taken in pieces.
const std::string kLongestComment = ";" + std::string(254, 'x') + "\n";
const std::string kTooLongComment = ";" + std::string(254, 'x') + "depth=16";

TEST_F(DosDevice, IniFilesSetTheModeAndSettings) {
    struct Case {
        std::string text;
        const char* modeText;
        int32_t rampLength, gammaOn;
    };
    const Case cases[] = {
        {"width=640\nheight=480\ndepth=8\n", "640x480x8x1", 23, 0},
        {"Width = 800\nHEIGHT=600\ndepth=   16\n", "800x600x16x1", 23, 0},
        {"[display]\n; a comment\n\nwidth=640\nheight=480\ndepth=15\n", "640x480x15x1", 23, 0},
        {"[display]\r\n; a comment\r\n\r\nwidth=640\r\nheight=480\r\ndepth=8\r\n", "640x480x8x1", 23, 0},
        {"gamma=yes\n", "320x200x8x1", 23, -1},
        {"GAMMA=YES\ngamma=no\n", "320x200x8x1", 23, 0},
        {"colormap=small\n", "320x200x8x1", 16, 0},
        {"colormap = Medium\n", "320x200x8x1", 21, 0},
        {"colormap=large\n", "320x200x8x1", 25, 0},
        {"backing\n", "320x200x8x2", 23, 0},
        {"widthwise=640\nheight=480\ndepth=8", "640x480x8x1", 23, 0},   // last line without newline
        {"width=abc\nheight=480\ndepth=8\n", "0x480x8x1", 23, 0},
        {"width=99999999999\nheight=480\ndepth=8\n", "2147483647x480x8x1", 23, 0},
        {kLongestComment + "width=640\nheight=480\ndepth=8\n", "640x480x8x1", 23, 0},
        {"width=640\nheight=480\ndepth=8\n" + kTooLongComment, "640x480x8x1", 23, 0},
        {"width=640\nheight=480\ndepth=8\n" + kTooLongComment + "\r", "640x480x8x1", 23, 0},
    };
    for (const Case& c : cases) {
        ks::dosDevice().rampLength = 23;
        ks::dosDevice().gammaOn = 0;
        writeIni(c.text);
        KsDosReadConfig();
        EXPECT_STREQ(ks::dosDevice().modeText, c.modeText) << c.text;
        EXPECT_EQ(ks::dosDevice().rampLength, c.rampLength) << c.text;
        EXPECT_EQ(ks::dosDevice().gammaOn, c.gammaOn) << c.text;
    }
}

TEST_F(DosDevice, IniErrorsReportAndEndTheProcess) {
    struct Case { std::string text, output; };
    const Case cases[] = {
        {"width=640\n",
         "All components of a resolution must be specified.\n"
         "width,height and depth are not supplied.\n"},
        {"width=640\ndepth=8\n",
         "All components of a resolution must be specified.\n"
         "width,height and depth are not supplied.\n"},
        {"colormap=huge\nwidth=640\nheight=480\ndepth=8\n",
         "\n\nParsing DOSKS.INI for control information.\n\n"
         "Parsing error \"colormap=huge\" ignored.\n"},
        {"resolution=high\r\nnonsense\nwidth=640\n",
         "\n\nParsing DOSKS.INI for control information.\n\n"
         "Parsing error \"resolution=high\" ignored.\n"
         "Parsing error \"nonsense\" ignored.\n"},
        {" width=640\n", "\n\nParsing DOSKS.INI for control information.\n\n"
                         "Parsing error \" width=640\" ignored.\n"},
        // A line too long for its room is one line, reported whole; its tail sets nothing.
        {kTooLongComment + "\r\nwidth=640\nheight=480\ndepth=8\n",
         "\n\nParsing DOSKS.INI for control information.\n\n"
         "Parsing error \"" + kTooLongComment + "\" ignored.\n"},
    };
    for (const Case& c : cases) {
        const IniOpen r = openWithIni(c.text);
        EXPECT_EQ(r.exitStatus, -1) << c.text;
        EXPECT_EQ(r.printed, c.output) << c.text;
        EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << "no mode is set before the file is read";
        EXPECT_EQ(r.status, 0);
    }
}

TEST_F(DosDevice, IniIsFoundThroughKshome) {
    writeIni("width=640\nheight=480\ndepth=8\n");
    const std::string home = home_.string();
    for (const std::string& value : {home, home + "/", home + "\\"}) {
        setenv("KSHOME", value.c_str(), 1);
        std::strcpy(ks::dosDevice().modeText, "");
        KsDosReadConfig();
        EXPECT_STREQ(ks::dosDevice().modeText, "640x480x8x1") << value;
    }
    std::strcpy(ks::dosDevice().modeText, "unchanged");

    // No file, a very long KSHOME, or a directory of that name: nothing changes.
    setenv("KSHOME", (home + "/missing").c_str(), 1);
    KsDosReadConfig();
    EXPECT_STREQ(ks::dosDevice().modeText, "unchanged");
    setenv("KSHOME", std::string(5000, 'x').c_str(), 1);
    KsDosReadConfig();
    EXPECT_STREQ(ks::dosDevice().modeText, "unchanged");
    std::filesystem::create_directories(home_ / "dir" / "DOSKS.INI");
    setenv("KSHOME", (home + "/dir").c_str(), 1);
    KsDosReadConfig();
    EXPECT_STREQ(ks::dosDevice().modeText, "unchanged");

    // Without KSHOME the current directory is searched.
    unsetenv("KSHOME");
    const std::filesystem::path here = std::filesystem::current_path();
    std::filesystem::current_path(home_);
    KsDosReadConfig();
    std::filesystem::current_path(here);
    EXPECT_STREQ(ks::dosDevice().modeText, "640x480x8x1");
}

TEST_F(DosDevice, IniGammaAndRampLengthReachThePalette) {
    writeIni("gamma=yes\ncolormap=small\n");
    int32_t status = 0;
    ASSERT_EQ(KsOpen("DOS", &status), -1);
    open_ = true;
    EXPECT_EQ(PlatCurrentMode().number, 0x13);
    EXPECT_EQ(ks::libraryGamma(), 0x14CCC);
    EXPECT_EQ(KsDevice.shadeLevels, 16);
    // The DAC holds the ramps from index 1, each component shifted to 6 bits; index 0 keeps
    // what the mode set gave it.
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(dac[0] | dac[1] | dac[2], 0);
    for (int32_t e = 0; e < 160; ++e) {
        ASSERT_EQ(dac[3 * (1 + e)], KsRasterPalette.red[e] >> 2) << e;
        ASSERT_EQ(dac[3 * (1 + e) + 1], KsRasterPalette.green[e] >> 2) << e;
        ASSERT_EQ(dac[3 * (1 + e) + 2], KsRasterPalette.blue[e] >> 2) << e;
    }
    // The settings survive a close and apply to the next open that does not set them.
    closeLibrary();
    std::filesystem::remove(home_ / "DOSKS.INI");
    ASSERT_EQ(KsOpen("DOS", &status), -1);
    open_ = true;
    EXPECT_EQ(ks::libraryGamma(), 0x14CCC);
    EXPECT_EQ(KsDevice.shadeLevels, 16);
}

TEST_F(DosDevice, StatusWordForEachFailure) {
    struct Case {
        const char* name;
        std::function<void(PlatProfile&)> edit;
        int32_t width, height, depth;
        bool mouse;
        int32_t status;                 // 0: the open succeeds and the word keeps its value
    };
    auto mode = [](PlatProfile& p, uint16_t n) -> PlatVesaMode& { return *PlatFindProfileMode(p, n); };
    const Case cases[] = {
        {"VGA", {}, 320, 200, 8, false, 0},
        {"VESA 1.2", {}, 640, 480, 8, true, 0},
        {"no VESA", [](PlatProfile& p) { p.vesa = false; }, 640, 480, 8, false, KS_DOS_STATUS_NO_VESA},
        {"no VESA, mouse", [](PlatProfile& p) { p.vesa = false; }, 640, 480, 15, true,
         KS_DOS_STATUS_NO_VESA},
        {"version 0.FF", [](PlatProfile& p) { p.vesaVersion = 0x00FF; }, 640, 480, 8, false,
         KS_DOS_STATUS_OLD_VESA},
        {"version 1.0", [](PlatProfile& p) { p.vesaVersion = 0x0100; }, 800, 600, 16, false, 0},
        {"no VESA, VGA mode", [](PlatProfile& p) { p.vesa = false; }, 320, 200, 8, false, 0},
        {"unlisted", [&](PlatProfile& p) { mode(p, 0x101).listed = false; }, 640, 480, 8, true,
         KS_DOS_STATUS_MODE_FAILED},
        {"unsupported", [&](PlatProfile& p) { mode(p, 0x111).modeAttributes = 0; }, 640, 480, 16,
         false, KS_DOS_STATUS_MODE_FAILED},
        {"refused", [&](PlatProfile& p) { mode(p, 0x110).refuseSet = true; }, 640, 480, 15, true,
         KS_DOS_STATUS_MODE_FAILED},
        {"no such row", {}, 640, 480, 24, false, KS_DOS_STATUS_MODE_FAILED},
        {"pixel size disagrees", [&](PlatProfile& p) { mode(p, 0x101).bitsPerPixel = 16; }, 640,
         480, 8, true, KS_DOS_STATUS_MODE_FAILED},
        {"no mouse driver", [](PlatProfile& p) { p.mouseDriver = false; }, 320, 200, 8, true,
         KS_DOS_STATUS_NO_MOUSE},
        {"no mouse driver, DOS", [](PlatProfile& p) { p.mouseDriver = false; }, 320, 200, 8, false, 0},
        {"lock refused", [](PlatProfile& p) { p.refuseLock = true; }, 640, 480, 8, true,
         KS_DOS_STATUS_NO_MOUSE},
    };
    for (const Case& c : cases) {
        PlatProfile profile = PlatDefaultProfile();
        if (c.edit) c.edit(profile);
        PlatResetMachine(profile);
        int32_t status = 1234;
        const int32_t r = openMode(c.width, c.height, c.depth, c.mouse, &status);
        EXPECT_EQ(r, c.status == 0 ? -1 : 0) << c.name;
        EXPECT_EQ(status, c.status == 0 ? 1234 : c.status) << c.name;
        if (c.status != 0) {
            // A failed open leaves no handler, text mode and no DOS memory behind.
            EXPECT_FALSE(PlatMouseDriver().handlerInstalled) << c.name;
            EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << c.name;
            EXPECT_EQ(KsGetError(), 0) << c.name;
        } else {
            EXPECT_EQ(PlatMouseDriver().handlerInstalled, c.mouse) << c.name;
            EXPECT_NE(PlatCurrentMode().kind, PLAT_MODE_TEXT) << c.name;
        }
        EXPECT_EQ(PlatDosBlocksInUse(), 0) << c.name;
        closeLibrary();
        EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << c.name;
        EXPECT_FALSE(PlatMouseDriver().handlerInstalled) << c.name;
    }
}

TEST_F(DosDevice, IniBackingNamesNoMode) {
    writeIni("backing\n");
    int32_t status = 0;
    EXPECT_EQ(KsOpen("DOS", &status), 0);
    EXPECT_EQ(status, KS_DOS_STATUS_MODE_FAILED);
}

TEST_F(DosDevice, NullDeviceArgumentIsNotWritten) {
    PlatProfile p = PlatDefaultProfile();
    p.vesa = false;
    PlatResetMachine(p);
    KsOpenOption options[2] = {{KS_DOS_OPTION_WIDTH, 640}, {KS_DOS_OPTION_HEIGHT, 480}};
    EXPECT_EQ(KsOpenWithOptions("DOSMOUSE", nullptr, 2, options), 0);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
}

TEST_F(DosDevice, RasterFailureUndoesTheDisplayAndKeepsTheWord) {
    // The glyph buffer is the first allocation of the open, the raster driver's quotient
    // table the second.
    int32_t status = 1234;
    ks::failAllocationAfter(1);
    EXPECT_EQ(openMode(640, 480, 16, true, &status), 0);
    ks::failAllocationAfter(-1);
    EXPECT_EQ(status, 1234);
    EXPECT_EQ(KsGetError(), KS_E_OUT_OF_MEMORY);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT);
    EXPECT_EQ(ks::dosDevice().glyphBuffer, nullptr);
}

// What a failed library open must leave: no handler, text mode, no DOS memory and none of the
// device's blocks.
void expectMachineAsFound(const std::string& what) {
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled) << what;
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << what;
    EXPECT_EQ(PlatDosBlocksInUse(), 0) << what;
    EXPECT_EQ(ks::dosDevice().glyphBuffer, nullptr) << what;
    EXPECT_EQ(ks::dosDevice().defaultPointerPixels, nullptr) << what;
    EXPECT_EQ(ks::dosPointer().sprite, nullptr) << what;
    EXPECT_EQ(ks::dosActiveSpriteCount(), 0) << what;
}

// A library open refused after the device opened (an option the device did not take) closes
// the device again; the next open, at another depth and without the mouse, sizes its pointer
// blocks for its own mode, and its close leaves no handler behind.
TEST_F(DosDevice, OptionRefusedAfterTheDeviceOpenedClosesIt) {
    for (const char* name : {"DOS", "DOSMOUSE"}) {
        KsOpenOption options[2] = {{KS_DOS_OPTION_DEPTH, 8}, {999, 0}};
        int32_t status = 0;
        EXPECT_EQ(KsOpenWithOptions(name, &status, 2, options), 0) << name;
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OPTION) << name;
        EXPECT_EQ(status, 0) << name;
        expectMachineAsFound(name);

        ASSERT_EQ(openMode(320, 200, 16), -1) << name;
        KsDosMouseBlock mouse{};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &mouse), -1);
        const uint8_t* arrow = ks::dosPointer().image;
        ASSERT_NE(arrow, nullptr);
        uint16_t outline = 0;
        std::memcpy(&outline, arrow, 2);
        EXPECT_EQ(outline, 1) << "black at 16 bits, never the colour key";
        closeLibrary();
        expectMachineAsFound(name);
    }
    EXPECT_EQ(KsGetError(), 0);
    // A close after the failed open does no harm.
    KsOpenOption refused{999, 0};
    EXPECT_EQ(KsOpenWithOptions("DOSMOUSE", nullptr, 1, &refused), 0);
    KsClose();
    expectMachineAsFound("closed after the failed open");
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OPTION);
}

// An allocation failure at every step of a plain "DOSMOUSE" open, as the demos open it: a
// failed open leaves the machine as it found it and a later open in another mode works; an
// open that succeeds without its glyph buffer or pointer leaves no code pending.
TEST_F(DosDevice, AllocationFailureAtEveryStepLeavesTheMachineAsItFoundIt) {
    int32_t failures = 0, successes = 0;
    for (int32_t after = 0;; ++after) {
        ASSERT_LT(after, 1000) << "the open never ran out of allocations";
        int32_t status = 0;
        ks::failAllocationAfter(after);
        const int32_t result = KsOpen("DOSMOUSE", &status);
        // A probe that fails shows that the open made fewer allocations than `after` + 1.
        void* probe = ks::allocate(1);
        ks::failAllocationAfter(-1);
        ks::release(probe);
        const std::string what = "failing allocation " + std::to_string(after);
        if (probe == nullptr) {
            EXPECT_EQ(result, -1) << what;
            KsGetAndClearError();
            open_ = true;
            closeLibrary();
            break;
        }
        if (result != 0) {
            ++successes;
            EXPECT_EQ(KsGetError(), 0) << what;
            EXPECT_TRUE(PlatMouseDriver().handlerInstalled) << what;
            open_ = true;
            closeLibrary();
        } else {
            ++failures;
            EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY) << what;
            EXPECT_EQ(status, 0) << what;
            expectMachineAsFound(what);
        }
        expectMachineAsFound(what + ", closed");
        ASSERT_EQ(openMode(640, 480, 16), -1) << what;
        KsDosMouseBlock mouse{};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &mouse), -1);
        closeLibrary();
        expectMachineAsFound(what + ", reopened");
        EXPECT_EQ(KsGetAndClearError(), 0) << what;
    }
    EXPECT_GT(failures, 10);
    EXPECT_GE(successes, 2);                            // the glyph buffer and the pointer
}

TEST_F(DosDevice, GlyphBufferFailureIsNotFatal) {
    ks::failAllocationAfter(0);
    ASSERT_EQ(openMode(320, 200, 8), -1);
    ks::failAllocationAfter(-1);
    EXPECT_EQ(ks::dosDevice().glyphBuffer, nullptr);
    EXPECT_EQ(KsGetError(), 0);                         // and leaves no code pending
    std::memset(PlatVideoMemory(), 0x55, 64000);
    KsDosDrawChar(0, 0, '!', 23);                       // nothing to draw with: nothing drawn
    EXPECT_EQ(PlatVideoMemory()[3], 0x55);
}

TEST_F(DosDevice, OpenInstallsItsEntriesAndThePointer) {
    ASSERT_EQ(openMode(320, 200, 8, true), -1);
    EXPECT_EQ(KsDevice.createCamera, KsDosCreateCamera);
    EXPECT_EQ(KsDevice.destroyCamera, KsDosDestroyCamera);
    EXPECT_EQ(KsDevice.showRect, KsDosShowRect);
    EXPECT_EQ(KsDevice.beginUpdate, KsDosBeginUpdate);
    EXPECT_EQ(KsDevice.endUpdate, KsDosDoNothing);
    EXPECT_EQ(KsDevice.close, KsDosCloseDevice);
    EXPECT_EQ(KsDevice.query, KsDosQuery);
    EXPECT_EQ(KsDevice.control, KsDosControl);
    EXPECT_EQ(KsDevice.isFrontFacing, KsRasterFacingTest);
    EXPECT_EQ(ks::dosDevice().savedQuery, KsRasterQuery);
    EXPECT_EQ(ks::dosDevice().savedBeginUpdate, KsRasterBeginUpdate);
    EXPECT_EQ(ks::rasterState().rampBase, 1);
    EXPECT_EQ(ks::libraryGamma(), 0x10000);
    EXPECT_NE(ks::dosDevice().glyphBuffer, nullptr);

    // The arrow: outline in the pixel of black (index 1), body in that of white (23).
    const KsDosPointer& pointer = ks::dosPointer();
    ASSERT_NE(pointer.sprite, nullptr);
    ASSERT_EQ(pointer.image, ks::dosDevice().defaultPointerPixels);
    EXPECT_EQ(pointer.hotX, 0);
    for (int32_t i = 0; i < 256; ++i) {
        const char ch = kKsDosArrowPattern[i];
        ASSERT_EQ(pointer.image[i], ch == 'a' ? 1 : ch == 'b' ? 23 : 0) << i;
    }
    // The mouse runs from 0 to the screen's width and height.
    const KsDosMouseState& m = ks::dosMouse();
    EXPECT_EQ(m.minX, 0);
    EXPECT_EQ(m.maxX, 320);
    EXPECT_EQ(m.maxY, 200);
}

TEST_F(DosDevice, CloseRestoresTextModeAndReleasesEverything) {
    ASSERT_EQ(openMode(800, 600, 16, true), -1);
    KsCamera* camera = KsCreateCamera(200, 100, nullptr);
    ASSERT_NE(camera, nullptr);
    closeLibrary();
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
    EXPECT_EQ(ks::dosDevice().glyphBuffer, nullptr);
    EXPECT_EQ(ks::dosDevice().defaultPointerPixels, nullptr);
    EXPECT_EQ(ks::dosPointer().sprite, nullptr);
    EXPECT_EQ(ks::dosActiveSpriteCount(), 0);
    EXPECT_EQ(ks::rasterState().zBuffer, nullptr);
    EXPECT_EQ(ks::rasterState().shadeTable, nullptr);
}

// Open, draw, show and close again in several modes; the sanitizer build checks that nothing
// leaks across the cycles.
TEST_F(DosDevice, OpenCloseReopenCycles) {
    const int32_t modes[][3] = {{320, 200, 8}, {640, 480, 15}, {800, 600, 16}, {320, 200, 8},
                                {640, 400, 8}};
    for (int32_t round = 0; round < 2; ++round) {
        for (const auto& m : modes) {
            ASSERT_EQ(openMode(m[0], m[1], m[2], round == 1), -1) << m[0] << "x" << m[1];
            KsCamera* camera = KsCreateCamera(m[0], m[1], nullptr);
            ASSERT_NE(camera, nullptr);
            KsSetCameraViewport(camera, 0, 0, m[0], m[1]);
            KsBeginCameraUpdate(camera);
            KsClearCameraViewport(camera);
            KsEndCameraUpdate(camera);
            KsShowCameraRasters(camera, 0);
            KsDosMouseBlock mouse{};
            EXPECT_EQ(KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &mouse), -1);
            KsDosCharBlock text{8, 8, 'A', 5};
            EXPECT_EQ(KsControlDevice(KS_CONTROL_DRAW_CHAR, 0, &text), -1);
            closeLibrary();
            EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT);
            EXPECT_EQ(PlatDosBlocksInUse(), 0);
            EXPECT_EQ(PlatVideoRefusals(), 0u);
        }
    }
    EXPECT_EQ(KsGetError(), 0);
}

}  // namespace
