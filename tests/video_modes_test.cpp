// tests/video_modes_test.cpp: the DOS device's screen modes on the emulated PC. The mode text
// parser, the VGA path, and the VESA path under adapter profiles that drive each result code;
// the fields derived from the mode information; conventional-memory buffers released on every
// path; the mode list found wherever the BIOS put it.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "devices/video_modes.h"
#include "emulated_pc_fixture.h"
#include "emulator.h"

namespace {

// Fixture over the emulated PC; each test starts from its machine, and the helpers read or edit
// that machine's live profile and call log.
class VideoModes : public KsEmulatedPcTest {
protected:
    // Returns the named mode of the running machine's profile by reference, so a test can change
    // what the emulated BIOS reports for that mode without resetting the machine, as the tests at
    // 655, 677 and 752 do.
    static PlatVesaMode& profileMode(uint16_t number) {
        PlatVesaMode* m = PlatFindProfileMode(PlatMachineProfile(), number);
        EXPECT_NE(m, nullptr);
        return *m;
    }
    // Calls of the VESA function AX made through the real-mode simulation.
    static int32_t vesaCalls(uint32_t ax) {
        int32_t n = 0;
        // Counts only calls routed through the real-mode simulation whose low 16 bits of EAX equal
        // the function, so a direct interrupt with the same AX is not counted.
        for (const PlatCallRecord& c : PlatCallLog()) n += c.simulated && (c.eax & 0xFFFF) == ax;
        return n;
    }
};

// Each text holds width, height, depth and buffer count split by non-digits; a result of 0 selects
// the row's mode and 1 refuses the text.
TEST_F(VideoModes, ModeTextsSelectTheirRowOrAreRefused) {
    struct Case { const char* text; int32_t result; uint16_t mode; };
    const Case cases[] = {
        {"320x200x8x1", 0, 0x13},
        {"640,480,8,1", 0, 0x101},          // any non-digit separates
        {"640 480 15 1", 0, 0x110},
        {"640x480x15x1", 0, 0x110},
        {"1280x1024x16x1", 0, 0x11A},       // fourteen characters
        {"0640x0480x8x01", 0, 0x101},       // leading zeros, fourteen characters
        {"0640x0480x08x01", 1, 0},          // fifteen characters
        {"320x200x8x2", 1, 0},              // no row with two buffers
        {"640x480x8", 1, 0},                // two separators
        {"640x480x8x1x", 1, 0},             // a fourth separator
        {"640x480x8x", 1, 0},               // buffers 0
        {"x200x8x1", 1, 0},                 // width 0
        {"640xx480x8", 1, 0},
        {"99999999999999", 1, 0},
        {"", 1, 0},
        {"320x200x24x1", 1, 0},
    };
    // The machine is reset for every case so a mode set by one text cannot be mistaken for the
    // result of the next.
    for (const Case& c : cases) {
        PlatResetMachine(PlatDefaultProfile());
        KsDosMode out{};
        EXPECT_EQ(KsDosSetVideoMode(c.text, &out), c.result) << c.text;
        if (c.result == 0) {
            EXPECT_EQ(out.mode, c.mode) << c.text;
            EXPECT_EQ(PlatCurrentMode().number, c.mode) << c.text;
        } else {
            // A refused text must leave the screen in the text mode it started in, with no partial
            // mode switch.
            EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << c.text;
        }
    }
    // A null text is refused with 1 as well, even with no output record.
    EXPECT_EQ(KsDosSetVideoMode(nullptr, nullptr), 1);
}

// The 320x200 8-bit row must go straight to the BIOS as a plain mode 13h set and prepare the
// display state itself.
TEST_F(VideoModes, VgaRowSetsMode13hWithoutVesaCalls) {
    // Video memory is filled with a non-zero pattern first so the zero check below proves the mode
    // set cleared it.
    std::memset(PlatVideoMemory(), 0xAB, 0x20000);
    KsDosMode out{};
    ASSERT_EQ(KsDosSetVideoMode("320x200x8x1", &out), 0);
    EXPECT_EQ(out.width, 320);
    EXPECT_EQ(out.height, 200);
    EXPECT_EQ(out.depth, 8);
    EXPECT_EQ(out.kind, KS_DOS_MODE_VGA);
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_VGA);
    // Every logged call must be a direct interrupt 10h with AX 0013h; any VESA call or other
    // function fails here.
    for (const PlatCallRecord& c : PlatCallLog()) {
        EXPECT_EQ(c.intNo, 0x10);
        EXPECT_FALSE(c.simulated);
        EXPECT_EQ(c.eax & 0xFFFF, 0x0013u);
    }
    for (uint32_t i = 0; i < 65535; ++i) ASSERT_EQ(PlatVideoMemory()[i], 0) << i;
    EXPECT_EQ(PlatVideoRefusals(), 0u);

    // With no mode information from the BIOS, the VGA path fills the record itself: one unbanked
    // 64 KB window at segment A000h used for both reading and writing, and a pitch of 320 bytes,
    // one per pixel.
    const KsDosDisplayState& d = ks::dosDisplay();
    EXPECT_EQ(d.banked, 0);
    EXPECT_EQ(d.modeInfo.WinGranularity, 64);
    EXPECT_EQ(d.modeInfo.WinSize, 64);
    EXPECT_EQ(d.modeInfo.WinASegment, 0xA000);
    EXPECT_EQ(d.modeInfo.BytesPerScanLine, 320);
    EXPECT_EQ(d.modeInfo.XResolution, 320);
    EXPECT_EQ(d.modeInfo.YResolution, 200);
    EXPECT_EQ(d.modeInfo.BitsPerPixel, 8);
    EXPECT_EQ(d.modeInfo.windowSegment, 0xA000);
    EXPECT_EQ(d.modeInfo.writeWindow, 0);
    EXPECT_EQ(d.modeInfo.readWindow, 0);
    EXPECT_EQ(d.modeInfo.bankStep, 0);
    EXPECT_EQ(d.modeInfo.pitch, 320u);
}

// Each adapter profile against the VESA path: the result, whether the mode information was
// asked for, and that every conventional-memory buffer came back.
TEST_F(VideoModes, AdapterProfilesDriveEveryResult) {
    // Each case edits a copy of the default profile, then gives the expected result code and how
    // many mode-information calls (function 4F01h) reach the BIOS.
    struct Case {
        const char* name;
        std::function<void(PlatProfile&)> edit;
        int32_t result;
        int32_t modeInfoCalls;
    };
    // Shorthand for the 0x110 entry of a profile being edited, the mode the 640x480x15x1 text
    // selects.
    auto mode110 = [](PlatProfile& p) -> PlatVesaMode& { return *PlatFindProfileMode(p, 0x110); };
    const Case cases[] = {
        {"default", [](PlatProfile&) {}, 0, 1},
        {"no VESA BIOS", [](PlatProfile& p) { p.vesa = false; }, -1, 0},
        {"version 0.FF", [](PlatProfile& p) { p.vesaVersion = 0x00FF; }, -2, 0},
        {"version 1.0", [](PlatProfile& p) { p.vesaVersion = 0x0100; }, 0, 1},
        {"version 2.0", [](PlatProfile& p) { p.vesaVersion = 0x0200; }, 0, 1},
        {"not listed", [&](PlatProfile& p) { mode110(p).listed = false; }, 1, 0},
        {"not supported", [&](PlatProfile& p) { mode110(p).modeAttributes = 0x1A; }, 1, 1},
        {"set refused", [&](PlatProfile& p) { mode110(p).refuseSet = true; }, 1, 1},
        {"list in reserved area",
         [](PlatProfile& p) { p.listPlace = PLAT_LIST_IN_RESERVED; }, 0, 1},
        {"list in OEM area", [](PlatProfile& p) { p.listPlace = PLAT_LIST_IN_OEM_AREA; }, 0, 1},
        {"list without end", [](PlatProfile& p) { p.listTerminated = false; }, 0, 1},
        {"unlisted, list without end",
         [&](PlatProfile& p) {
             p.listTerminated = false;
             mode110(p).listed = false;
         },
         1, 0},
        {"unlisted, unended list in OEM area",
         [&](PlatProfile& p) {
             p.listTerminated = false;
             p.listPlace = PLAT_LIST_IN_OEM_AREA;
             mode110(p).listed = false;
         },
         1, 0},
        {"no conventional memory", [](PlatProfile& p) { p.dosAllocFailAfter = 0; }, -1, 0},
        {"no memory for mode information", [](PlatProfile& p) { p.dosAllocFailAfter = 1; }, 1, 0},
        {"granularity 0", [&](PlatProfile& p) { mode110(p).winGranularity = 0; }, 1, 1},
        {"granularity 3", [&](PlatProfile& p) { mode110(p).winGranularity = 3; }, 1, 1},
        {"granularity 128", [&](PlatProfile& p) { mode110(p).winGranularity = 128; }, 1, 1},
        {"window of 32 KB", [&](PlatProfile& p) { mode110(p).winSize = 32; }, 1, 1},
        {"no scan-line length", [&](PlatProfile& p) { mode110(p).bytesPerScanLine = 0; }, 1, 1},
    };
    // The default profile is copied and edited per case, then installed by the reset, so no edit
    // carries over to later cases.
    for (const Case& c : cases) {
        PlatProfile profile = PlatDefaultProfile();
        c.edit(profile);
        PlatResetMachine(profile);
        KsDosMode out{};
        EXPECT_EQ(KsDosSetVideoMode("640x480x15x1", &out), c.result) << c.name;
        // The "not listed" cases expect no 4F01h call, so the mode list is searched before mode
        // information is asked for, while "not supported" or "set refused" reach that call.
        EXPECT_EQ(vesaCalls(0x4F01), c.modeInfoCalls) << c.name;
        // Whatever the result, every conventional-memory block taken for BIOS buffers must be
        // released again.
        EXPECT_EQ(PlatDosBlocksInUse(), 0) << c.name;
        // Only success may leave a VESA mode set; each failure must leave text mode.
        const PlatModeKind kind = c.result == 0 ? PLAT_MODE_VESA : PLAT_MODE_TEXT;
        EXPECT_EQ(PlatCurrentMode().kind, kind) << c.name;
        if (c.result == 0) {
            EXPECT_EQ(out.mode, 0x110) << c.name;
            EXPECT_EQ(out.depth, 15) << c.name;
            // A successful VESA mode is marked banked, unlike the VGA row at 529.
            EXPECT_EQ(ks::dosDisplay().banked, 1) << c.name;
        }
    }
}

// Sets an 800x600 16-bit mode and checks the order and arguments of the VESA calls made for it.
TEST_F(VideoModes, VesaModeIsSetWithWindowedAccessAndDisplayStartZero) {
    ASSERT_EQ(KsDosSetVideoMode("800x600x16x1", nullptr), 0);
    int32_t setAt = -1, startAt = -1;
    const std::vector<PlatCallRecord>& log = PlatCallLog();
    for (size_t i = 0; i < log.size(); ++i) {
        if (!log[i].simulated) continue;
        if ((log[i].eax & 0xFFFF) == 0x4F02) {
            setAt = int32_t(i);
            // The set-mode call (4F02h) carries mode 114h with the top two bits clear, so the
            // windowed access is requested rather than any other flag combination.
            EXPECT_EQ(log[i].ebx, 0x114u);               // bits 14 and 15 clear
        }
        if ((log[i].eax & 0xFFFF) == 0x4F07) {
            startAt = int32_t(i);
            EXPECT_EQ(log[i].ebx, 0u);
            EXPECT_EQ(log[i].ecx, 0u);
            EXPECT_EQ(log[i].edx, 0u);
        }
    }
    EXPECT_GE(setAt, 0);
    // The display-start call (4F07h) with all-zero arguments must come after the set, or the new
    // mode would keep whatever start the adapter had.
    EXPECT_GT(startAt, setAt);
    const PlatModeState m = PlatCurrentMode();
    EXPECT_EQ(m.number, 0x114);
    EXPECT_EQ(m.displayStartX, 0u);
    EXPECT_EQ(m.displayStartY, 0u);

    const KsDosModeInfo& info = ks::dosDisplay().modeInfo;
    EXPECT_EQ(info.XResolution, 800);
    EXPECT_EQ(info.BitsPerPixel, 16);
    // Pitch is the row length in bytes: 800 pixels times 2 bytes gives 1600.
    EXPECT_EQ(info.pitch, 1600u);
    EXPECT_EQ(info.bankStep, 1);
    // The recorded window is the one the adapter now writes through.
    const uint8_t v = 1;
    // A one-byte write at the recorded window's linear address, segment times 16, must be accepted
    // by the emulated adapter.
    EXPECT_TRUE(PlatVideoWrite(uint32_t{info.windowSegment} * 16, &v, 1));
}

// Each case sets window attributes, window B's segment and granularity for mode 101h, then gives
// the window segment, write and read windows, bank step and read segment expected.
TEST_F(VideoModes, WindowsAndBankStepComeFromTheModeInformation) {
    struct Case {
        uint8_t winA, winB;
        uint16_t segB, granularity;
        uint16_t windowSegment, writeWindow, readWindow, bankStep, readSegment;
    };
    // The bank step is 64 divided by the granularity: granularity 4 gives 16, 16 gives 4, 1 gives
    // 64 and 64 gives 1.
    const Case cases[] = {
        {0x07, 0x00, 0x0000, 64, 0xA000, 0, 0, 1, 0xA000},
        {0x05, 0x03, 0xA000, 4, 0xA000, 0, 1, 16, 0xA000},     // A writes, B reads
        {0x05, 0x03, 0xB000, 64, 0xA000, 0, 1, 1, 0xB000},     // B reads at its own segment
        {0x00, 0x07, 0xA000, 16, 0xA000, 1, 1, 4, 0xA000},     // only B
        {0x03, 0x05, 0xB000, 1, 0xB000, 1, 0, 64, 0xA000},     // B writes at its own segment
        {0x01, 0x01, 0xB000, 32, 0xA000, 0, 1, 2, 0xB000},     // neither writable
    };
    for (const Case& c : cases) {
        // The same mode entry is edited in place on each pass; every field the cases depend on is
        // rewritten, so earlier passes do not leak.
        PlatVesaMode& m = profileMode(0x101);
        m.winAAttributes = c.winA;
        m.winBAttributes = c.winB;
        m.winBSegment = c.segB;
        m.winGranularity = c.granularity;
        KsDosModeInfo info{};
        EXPECT_EQ(KsDosGetVesaModeInfo(0x101, &info), 0);
        EXPECT_EQ(info.windowSegment, c.windowSegment) << int(c.winA) << "/" << int(c.winB);
        EXPECT_EQ(info.writeWindow, c.writeWindow) << int(c.winA) << "/" << int(c.winB);
        EXPECT_EQ(info.readWindow, c.readWindow) << int(c.winA) << "/" << int(c.winB);
        EXPECT_EQ(info.bankStep, c.bankStep) << c.granularity;
        EXPECT_EQ(info.readSegment, c.readSegment) << int(c.winA) << "/" << int(c.winB);
        // Every one of these cases still reads the mode as supported.
        EXPECT_EQ(info.ModeAttributes & 1, 1);
    }
    // The information call must also release its conventional-memory buffer each time.
    EXPECT_EQ(PlatDosBlocksInUse(), 0);
}

TEST_F(VideoModes, FifteenBitModesAreRecordedAsSixteenBitsPerPixel) {
    KsDosModeInfo info{};
    KsDosGetVesaModeInfo(0x110, &info);
    EXPECT_EQ(info.BitsPerPixel, 16);
    EXPECT_EQ(info.GreenMaskSize, 5);
    // Mode 111h now reports a 5-bit green mask; it is still recorded as 16 bits, and its pitch is
    // 640 times 2, 1280 bytes.
    profileMode(0x111).greenMaskSize = 5;               // a 16-bit mode that is really 5:5:5
    KsDosGetVesaModeInfo(0x111, &info);
    EXPECT_EQ(info.BitsPerPixel, 16);
    EXPECT_EQ(info.pitch, 1280u);
}

// The pixel size the BIOS reports must be the row's (two bytes for 15 and 16 bits alike);
// a mode that disagrees is unsupported and is not set.
TEST_F(VideoModes, ReportedPixelSizeMustMatchTheRow) {
    // Each case overrides the bits per pixel the BIOS reports for the row's mode; 15 and 16 both
    // mean two bytes, so they are interchangeable, while 8 or 24 against a two-byte row fails with
    // 1.
    struct Case { const char* text; uint16_t mode; uint8_t reported; int32_t result; };
    const Case cases[] = {
        {"640x480x8x1", 0x101, 8, 0},   {"640x480x8x1", 0x101, 16, 1},
        {"640x480x8x1", 0x101, 15, 1},  {"640x480x16x1", 0x111, 16, 0},
        {"640x480x16x1", 0x111, 15, 0}, {"640x480x16x1", 0x111, 8, 1},
        {"640x480x15x1", 0x110, 15, 0}, {"640x480x15x1", 0x110, 16, 0},
        {"640x480x15x1", 0x110, 8, 1},  {"640x480x16x1", 0x111, 24, 1},
    };
    for (const Case& c : cases) {
        PlatProfile profile = PlatDefaultProfile();
        PlatFindProfileMode(profile, c.mode)->bitsPerPixel = c.reported;
        PlatResetMachine(profile);
        EXPECT_EQ(KsDosSetVideoMode(c.text, nullptr), c.result) << c.text << " " << int(c.reported);
        EXPECT_EQ(PlatCurrentMode().kind, c.result == 0 ? PLAT_MODE_VESA : PLAT_MODE_TEXT)
            << c.text << " " << int(c.reported);
        EXPECT_EQ(PlatDosBlocksInUse(), 0);
    }
}

// A failing information call must still leave a record that reads as unsupported, never stale
// data.
TEST_F(VideoModes, FailedInformationCallReadsAsUnsupported) {
    KsDosModeInfo info{};
    // The record is prefilled with 0xFF bytes so the checks prove the function cleared the support
    // bit and bank step itself.
    std::memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(KsDosGetVesaModeInfo(0x155, &info), 0);   // a mode the BIOS does not know
    EXPECT_EQ(info.ModeAttributes & 1, 0);
    EXPECT_EQ(info.bankStep, 0);
    // With conventional memory refused, the record again reads as unsupported, and the 4F01h count
    // stays at the single call made for mode 155h.
    PlatMachineProfile().dosAllocFailAfter = 0;
    std::memset(&info, 0xFF, sizeof info);
    EXPECT_EQ(KsDosGetVesaModeInfo(0x101, &info), 0);
    EXPECT_EQ(info.ModeAttributes & 1, 0);
    EXPECT_EQ(vesaCalls(0x4F01), 1);
}

// The BIOS puts the list inside the caller's buffer, which is released (and reused, and
// cleared, by the mode information call) before the list is searched.
TEST_F(VideoModes, ModeListInsideTheReleasedBufferIsStillFound) {
    // The emulated BIOS writes the mode list into the OEM area of the caller's buffer.
    PlatMachineProfile().listPlace = PLAT_LIST_IN_OEM_AREA;
    ASSERT_EQ(KsDosSetVideoMode("1024x768x8x1", nullptr), 0);
    const uint32_t list = KsDosGetVesaModeList(ks::dosDisplay().vesaInfo);
    uint8_t first[2];
    ASSERT_TRUE(PlatLowRead(list, first, 2));
    // The mode is set even though the memory at the list's address no longer holds its first
    // entry, so the search does not depend on that memory surviving the release.
    EXPECT_NE(first[0] | first[1] << 8, 0x100);         // memory there no longer holds it
    EXPECT_EQ(PlatCurrentMode().number, 0x105);
}

TEST_F(VideoModes, ControllerInformationAndModeList) {
    uint8_t info[256];
    ASSERT_EQ(KsDosGetVesaInfo(info), 0);
    EXPECT_EQ(std::memcmp(info, "VESA", 4), 0);
    // The list address is the far pointer in the controller block turned into a linear address;
    // the default profile puts it at C0100h.
    EXPECT_EQ(KsDosGetVesaModeList(info), 0xC0100u);
    EXPECT_EQ(PlatDosBlocksInUse(), 0);

    // Bytes 14 and 15 hold the offset and bytes 16 and 17 the segment, so C000h times 16 plus
    // 1234h gives C1234h.
    uint8_t farPointer[18] = {};
    farPointer[14] = 0x34;                              // offset 1234h, segment C000h
    farPointer[15] = 0x12;
    farPointer[17] = 0xC0;
    EXPECT_EQ(KsDosGetVesaModeList(farPointer), 0xC1234u);

    // Without a VESA BIOS the call fails with 1 and still returns its block; a null buffer also
    // gives 1.
    PlatMachineProfile().vesa = false;
    EXPECT_EQ(KsDosGetVesaInfo(info), 1);
    EXPECT_EQ(PlatDosBlocksInUse(), 0);
    EXPECT_EQ(KsDosGetVesaInfo(nullptr), 1);
}

TEST_F(VideoModes, SetVesaModeReportsARefusal) {
    EXPECT_EQ(KsDosSetVesaMode(0x101), 0);
    EXPECT_EQ(PlatCurrentMode().number, 0x101);
    profileMode(0x103).refuseSet = true;
    EXPECT_EQ(KsDosSetVesaMode(0x103), 1);
    // The single display-start call is from the successful set of 101h; the refused set of 103h
    // adds none.
    EXPECT_EQ(vesaCalls(0x4F07), 1);                    // no display start after a refusal
}

// The VGA and the VESA path must both return to text mode through exactly one interrupt 10h call
// with AX 0003h.
TEST_F(VideoModes, EveryRowReturnsToTextModeThroughAx0003) {
    for (const char* text : {"320x200x8x1", "640x480x16x1"}) {
        PlatResetMachine(PlatDefaultProfile());
        KsDosMode mode{};
        ASSERT_EQ(KsDosSetVideoMode(text, &mode), 0);
        EXPECT_EQ(KsDosRestoreTextMode(&mode), 0);
        EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT) << text;
        EXPECT_EQ(PlatCountCalls(0x10, 0x0003), 1) << text;
    }
}

TEST_F(VideoModes, ConventionalMemoryHelpers) {
    uint16_t selector = 0;
    // Memory comes from DPMI function 0100h of interrupt 31h, in 16-byte paragraphs, and the
    // linear address returned is paragraph-aligned.
    const uint32_t linear = KsDosAllocDosMemory(512, &selector);
    ASSERT_NE(linear, 0u);
    EXPECT_EQ(linear % 16, 0u);
    const uint8_t bytes[512] = {};
    EXPECT_TRUE(PlatLowWrite(linear, bytes, 512));
    EXPECT_EQ(PlatCountCalls(0x31, 0x0100), 1);
    // Sizes round up to whole paragraphs: 512 bytes gives (512 + 15) / 16 = 32, and 17 bytes gives
    // 2.
    EXPECT_EQ(PlatCallLog().back().ebx, 32u);           // (512 + 15) / 16 paragraphs
    EXPECT_EQ(KsDosAllocDosMemory(17, nullptr) != 0, true);
    EXPECT_EQ(PlatCallLog().back().ebx, 2u);
    EXPECT_EQ(KsDosFreeDosMemory(selector), 0);
    // A selector already freed is refused with 1.
    EXPECT_EQ(KsDosFreeDosMemory(selector), 1);
    // A zero-byte request and a 1 MB request both return 0 rather than an address.
    EXPECT_EQ(KsDosAllocDosMemory(0, &selector), 0u);
    EXPECT_EQ(KsDosAllocDosMemory(0x100000, &selector), 0u);
    PlatMachineProfile().dosAllocFailAfter = 0;
    // When the emulated host refuses every allocation, the helper also returns 0.
    EXPECT_EQ(KsDosAllocDosMemory(16, &selector), 0u);
}

}  // namespace
