// tests/dos_support.h: a fixture for tests of the DOS device on the emulated PC (headless, a
// fresh default profile, exits as ExitCalled exceptions), with the device's kept settings and
// the mouse record back to their first state, KSHOME pointing at an empty temporary directory,
// and helpers to open the library on "DOS" or "DOSMOUSE" in a given mode.
#ifndef KESTRINE_TESTS_DOS_SUPPORT_H
#define KESTRINE_TESTS_DOS_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "devices/dos_device.h"
#include "devices/dos_mouse.h"
#include "devices/dos_sprite.h"
#include "devices/video_modes.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "kestrine.h"

class DosTest : public KsEmulatedPcTest {
protected:
    void SetUp() override {
        KsEmulatedPcTest::SetUp();
        KsDosDeviceState& dev = ks::dosDevice();
        dev.gammaOn = 0;
        dev.rampLength = 23;
        ks::dosMouse() = KsDosMouseState{};
        home_ = std::filesystem::temp_directory_path() /
                ("kestrine-dos-" + std::to_string(::getpid()) + "-" +
                 ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::remove_all(home_);
        std::filesystem::create_directories(home_);
        setenv("KSHOME", home_.c_str(), 1);
        KsGetAndClearError();
    }
    void TearDown() override {
        if (open_) KsClose();
        open_ = false;
        unsetenv("KSHOME");
        std::filesystem::remove_all(home_);
        KsGetAndClearError();
        KsEmulatedPcTest::TearDown();
    }

    // Opens "DOS" (or "DOSMOUSE") in a mode given by its four numbers through the options.
    int32_t openMode(int32_t width, int32_t height, int32_t depth, bool mouse = false,
                     int32_t* status = nullptr) {
        KsOpenOption options[4] = {{KS_DOS_OPTION_WIDTH, width},
                                   {KS_DOS_OPTION_HEIGHT, height},
                                   {KS_DOS_OPTION_DEPTH, depth},
                                   {KS_DOS_OPTION_BUFFERS, 1}};
        int32_t word = 0;
        const int32_t r = KsOpenWithOptions(mouse ? "DOSMOUSE" : "DOS",
                                            status != nullptr ? status : &word, 4, options);
        open_ = r != 0;
        return r;
    }

    void writeIni(const std::string& text) {
        std::ofstream(home_ / "DOSKS.INI", std::ios::binary) << text;
    }

    // Opens "DOS" with this DOSKS.INI, as a program would: what the open printed, the status
    // word, and the status it ended the process with (0 when it did not end it).
    struct IniOpen {
        std::string printed;
        int32_t status, exitStatus;
    };
    IniOpen openWithIni(const std::string& text) {
        writeIni(text);
        ::testing::internal::CaptureStdout();
        IniOpen r{"", 0, 0};
        try {
            open_ = KsOpen("DOS", &r.status) != 0;
        } catch (const ExitCalled& e) {
            r.exitStatus = e.status;
        }
        r.printed = ::testing::internal::GetCapturedStdout();
        return r;
    }

    void closeLibrary() {
        if (open_) KsClose();
        open_ = false;
    }

    std::filesystem::path home_;
    bool open_ = false;
};

// Pixel (x, y) of the screen as video memory holds it, with the current pitch.
inline uint32_t ksScreenPixel(int32_t x, int32_t y) {
    const PlatModeState m = PlatCurrentMode();
    const int32_t bpp = m.bitsPerPixel == 8 ? 1 : 2;
    const uint8_t* at = PlatVideoMemory() + size_t(y) * size_t(m.pitch) + size_t(x) * bpp;
    return bpp == 1 ? at[0] : uint32_t(at[0] | at[1] << 8);
}

#endif
