// tests/platform_test.cpp: the emulated PC. Loud failure of calls it does not provide, the
// bounds of conventional memory and of the video windows, the DPMI host, the VESA blocks, the
// DAC and its retrace clock, scan-out, the mouse driver's delivery between calls, keyboard,
// shift flags, clock, the call, window and DAC logs, headless script replay, how a headless run
// ends (and that a program reading no input is left to end by itself), and the choice of host.
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "emulated_pc_fixture.h"
#include "emulator.h"
#include "kestrine.h"
#include "platform.h"

namespace {

PlatRegs call(int32_t intNo, uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
              PlatSRegs* s = nullptr) {
    PlatRegs r{};
    r.eax = eax;
    r.ebx = ebx;
    r.ecx = ecx;
    r.edx = edx;
    PlatIntCall(intNo, &r, &r, s);
    return r;
}

// INT 10h through DPMI 0300h, as the VESA calls are made.
PlatRealModeCall simulate(uint32_t eax, uint32_t ebx = 0, uint32_t ecx = 0, uint32_t edx = 0,
                          uint16_t es = 0) {
    PlatRealModeCall rm{};
    rm.eax = eax;
    rm.ebx = ebx;
    rm.ecx = ecx;
    rm.edx = edx;
    rm.es = es;
    PlatSRegs s{};
    s.data = &rm;
    const PlatRegs r = call(0x31, 0x0300, 0x0010, 0, 0, &s);
    EXPECT_EQ(r.flags & PLAT_FLAG_CARRY, 0u);
    return rm;
}

uint16_t word(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

uint32_t allocateParagraphs(uint32_t paragraphs, uint16_t* selector = nullptr) {
    const PlatRegs r = call(0x31, 0x0100, paragraphs);
    if (r.flags & PLAT_FLAG_CARRY) return 0;
    if (selector != nullptr) *selector = static_cast<uint16_t>(r.edx);
    return (r.eax & 0xFFFF) * 16;
}

class Platform : public KsEmulatedPcTest {
protected:
    // Sets a VESA mode of the live profile after letting `edit` change it.
    void setVesaMode(uint16_t number, const std::function<void(PlatVesaMode&)>& edit = {}) {
        PlatVesaMode* m = PlatFindProfileMode(PlatMachineProfile(), number);
        ASSERT_NE(m, nullptr);
        if (edit) edit(*m);
        ASSERT_EQ(simulate(0x4F02, number).eax & 0xFFFF, 0x004Fu);
    }
};

//------------------------------------------------------------------------------------------
// Calls that do not exist, and exit
//------------------------------------------------------------------------------------------
TEST_F(Platform, CallsNotProvidedStopTheProcessLoudly) {
    PlatRealModeCall rm{};
    PlatSRegs withStructure{};
    withStructure.data = &rm;
    const std::vector<std::pair<const char*, std::function<void()>>> cases = {
        {"INT 13h", [] { call(0x13, 0x0200); }},
        {"INT 10h teletype", [] { call(0x10, 0x0E41); }},
        {"INT 10h mode 12h", [] { call(0x10, 0x0012); }},
        {"VESA 4F03h", [] { call(0x10, 0x4F03); }},
        {"VESA 4F05h get", [] { call(0x10, 0x4F05, 0x0100); }},
        {"VESA 4F07h get", [] { call(0x10, 0x4F07, 0x0001); }},
        {"INT 16h read key", [] { call(0x16, 0x0000); }},
        {"INT 1Ah set time", [] { call(0x1A, 0x0100); }},
        {"INT 21h print", [] { call(0x21, 0x0900); }},
        {"INT 21h 06h output", [] { call(0x21, 0x0600, 0, 0, 0x41); }},
        {"DPMI 0500h", [] { call(0x31, 0x0500); }},
        {"DPMI 0300h INT 21h", [&] { call(0x31, 0x0300, 0x0021, 0, 0, &withStructure); }},
        {"DPMI 0300h stack words", [&] { call(0x31, 0x0300, 0x0010, 2, 0, &withStructure); }},
        {"DPMI 0300h no structure", [] { call(0x31, 0x0300, 0x0010); }},
        {"INT 33h position", [] { call(0x33, 0x0003); }},
        {"INT 33h handler without address", [] { call(0x33, 0x000C, 0, 0x3F); }},
        {"port 3C0h read", [] { PlatInPort(0x3C0); }},
        {"port 3DAh write", [] { PlatOutPort(0x3DA, 0); }},
    };
    for (const auto& [name, run] : cases) {
        testing::internal::CaptureStderr();
        int32_t status = -1;
        try {
            run();
        } catch (const ExitCalled& e) {
            status = e.status;
        }
        const std::string message = testing::internal::GetCapturedStderr();
        EXPECT_EQ(status, PLAT_EXIT_FAULT) << name;
        EXPECT_NE(message.find("platform: "), std::string::npos) << name;
    }
}

TEST_F(Platform, ExitGoesThroughTheHook) {
    try {
        PlatExit(3);
        FAIL() << "PlatExit returned";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, 3);
    }
}

//------------------------------------------------------------------------------------------
// Conventional memory and the DPMI host
//------------------------------------------------------------------------------------------
TEST_F(Platform, ConventionalMemoryRefusesEveryRangeNotWhollyInside) {
    const uint8_t bytes[4] = {1, 2, 3, 4};
    uint8_t back[4] = {};
    ASSERT_TRUE(PlatLowWrite(0x9FFFC, bytes, 4));     // the last four bytes below the hole
    ASSERT_TRUE(PlatLowRead(0x9FFFC, back, 4));
    EXPECT_EQ(std::memcmp(bytes, back, 4), 0);

    struct Case { uint32_t linear, bytes; bool write, allowed; };
    const Case cases[] = {
        {0x9FFFD, 4, true, false},      // runs into the video hole
        {0xA0000, 1, true, false},
        {0xA0000, 1, false, false},
        {0xBFFFF, 1, false, false},
        {0xC0000, 1, true, false},      // ROM is read-only
        {0xC0000, 4, false, true},
        {0xFFFFC, 4, false, true},
        {0xFFFFD, 4, false, false},     // past 1 MB
        {0xFFFFFFFE, 4, false, false},  // the end wraps around
        {0xFFFFFFFE, 4, true, false},
        {0, 0x100001, false, false},
    };
    std::vector<uint8_t> buffer(0x100001, 0xEE);
    for (const Case& c : cases) {
        const uint32_t before = PlatLowRefusals();
        const bool ok = c.write ? PlatLowWrite(c.linear, buffer.data(), c.bytes)
                                : PlatLowRead(c.linear, buffer.data(), c.bytes);
        EXPECT_EQ(ok, c.allowed) << std::hex << c.linear << " " << c.bytes;
        EXPECT_EQ(PlatLowRefusals() - before, c.allowed ? 0u : 1u);
    }
    ASSERT_TRUE(PlatLowRead(0x9FFFC, back, 4));        // the refused write changed nothing
    EXPECT_EQ(std::memcmp(bytes, back, 4), 0);
    EXPECT_FALSE(PlatLowWrite(0x1000, nullptr, 4));
}

TEST_F(Platform, DosMemoryBlocksDoNotOverlapAndAreReleasedOnce) {
    uint16_t s1 = 0, s2 = 0;
    const uint32_t a = allocateParagraphs(32, &s1);
    const uint32_t b = allocateParagraphs(32, &s2);
    ASSERT_NE(a, 0u);
    ASSERT_NE(b, 0u);
    EXPECT_NE(s1, s2);
    EXPECT_GE(a, 0x10000u);
    EXPECT_TRUE(a + 512 <= b || b + 512 <= a);
    EXPECT_LE(std::max(a, b) + 512, 0xA0000u);
    EXPECT_EQ(PlatDosBlocksInUse(), 2);

    EXPECT_EQ(call(0x31, 0x0101, 0, 0, s1).flags & PLAT_FLAG_CARRY, 0u);
    const PlatRegs again = call(0x31, 0x0101, 0, 0, s1);
    EXPECT_NE(again.flags & PLAT_FLAG_CARRY, 0u);
    EXPECT_EQ(again.eax & 0xFFFF, 0x8022u);
    uint8_t released = 0;
    ASSERT_TRUE(PlatLowRead(a, &released, 1));
    EXPECT_EQ(released, 0xCC);                         // given back means gone
    EXPECT_EQ(allocateParagraphs(32), a);              // first fit takes the freed block
    EXPECT_EQ(PlatDosBlocksInUse(), 2);

    const PlatRegs huge = call(0x31, 0x0100, 0xFFFF);
    EXPECT_NE(huge.flags & PLAT_FLAG_CARRY, 0u);
    EXPECT_EQ(huge.eax & 0xFFFF, 0x8008u);
    EXPECT_GT(huge.ebx & 0xFFFF, 0x8000u);             // the largest free run is offered
    EXPECT_LT(huge.ebx & 0xFFFF, 0x9000u);
}

TEST_F(Platform, DosAllocationsFailAsTheProfileSays) {
    PlatMachineProfile().dosAllocFailAfter = 1;
    EXPECT_NE(allocateParagraphs(1), 0u);
    EXPECT_EQ(allocateParagraphs(1), 0u);
    EXPECT_EQ(allocateParagraphs(1), 0u);
    EXPECT_EQ(PlatDosBlocksInUse(), 1);
}

TEST_F(Platform, LockSucceedsOrIsRefusedAsTheProfileSays) {
    int32_t record = 0;
    PlatSRegs s{};
    s.data = &record;
    EXPECT_EQ(call(0x31, 0x0600, 0, 0, 0, &s).flags & PLAT_FLAG_CARRY, 0u);
    EXPECT_EQ(PlatMouseDriver().lockedRegions, 1);
    PlatMachineProfile().refuseLock = true;
    EXPECT_NE(call(0x31, 0x0600, 0, 0, 0, &s).flags & PLAT_FLAG_CARRY, 0u);
    EXPECT_EQ(PlatMouseDriver().lockedRegions, 1);
}

//------------------------------------------------------------------------------------------
// The VESA BIOS through the real-mode simulation
//------------------------------------------------------------------------------------------
TEST_F(Platform, ControllerBlockPointsAtTheListWhereverTheProfilePutsIt) {
    const uint32_t buffer = allocateParagraphs(32);
    ASSERT_NE(buffer, 0u);
    std::vector<uint16_t> listed;
    for (const PlatVesaMode& m : PlatMachineProfile().modes) listed.push_back(m.number);
    listed.push_back(0xFFFF);

    for (PlatModeListPlace place :
         {PLAT_LIST_IN_ROM, PLAT_LIST_IN_RESERVED, PLAT_LIST_IN_OEM_AREA}) {
        PlatMachineProfile().listPlace = place;
        const PlatRealModeCall rm = simulate(0x4F00, 0, 0, 0, static_cast<uint16_t>(buffer >> 4));
        EXPECT_EQ(rm.eax & 0xFFFF, 0x004Fu);
        uint8_t block[256];
        ASSERT_TRUE(PlatLowRead(buffer, block, 256));
        EXPECT_EQ(std::memcmp(block, "VESA", 4), 0);
        EXPECT_EQ(word(block + 4), 0x0102);
        const uint32_t list = uint32_t{word(block + 16)} * 16 + word(block + 14);
        const uint32_t expected = place == PLAT_LIST_IN_ROM ? 0xC0100
                                  : place == PLAT_LIST_IN_RESERVED ? buffer + 34
                                                                   : buffer + 300;
        EXPECT_EQ(list, expected) << place;
        for (size_t i = 0; i < listed.size(); ++i) {
            uint8_t entry[2];
            ASSERT_TRUE(PlatLowRead(list + 2 * uint32_t(i), entry, 2));
            EXPECT_EQ(word(entry), listed[i]) << place << " entry " << i;
        }
    }
    EXPECT_EQ(PlatCountCalls(0x10, 0x4F00), 3);

    PlatMachineProfile().vesa = false;
    EXPECT_EQ(simulate(0x4F00, 0, 0, 0, static_cast<uint16_t>(buffer >> 4)).eax & 0xFFFF, 0x4F00u);
}

TEST_F(Platform, ModeInformationBlockHasTheStandardLayout) {
    const uint32_t buffer = allocateParagraphs(32);
    PlatVesaMode* m = PlatFindProfileMode(PlatMachineProfile(), 0x111);
    m->winAAttributes = 0x05;
    m->winBAttributes = 0x03;
    m->winBSegment = 0xB000;
    m->winGranularity = 4;
    m->bytesPerScanLine = 1344;
    const uint16_t segment = static_cast<uint16_t>(buffer >> 4);
    EXPECT_EQ(simulate(0x4F01, 0, 0x111, 0, segment).eax & 0xFFFF, 0x004Fu);
    uint8_t b[256];
    ASSERT_TRUE(PlatLowRead(buffer, b, 256));
    EXPECT_EQ(word(b + 0) & 1, 1);
    EXPECT_EQ(b[2], 0x05);
    EXPECT_EQ(b[3], 0x03);
    EXPECT_EQ(word(b + 4), 4);
    EXPECT_EQ(word(b + 6), 64);
    EXPECT_EQ(word(b + 8), 0xA000);
    EXPECT_EQ(word(b + 10), 0xB000);
    EXPECT_EQ(word(b + 16), 1344);
    EXPECT_EQ(word(b + 18), 640);
    EXPECT_EQ(word(b + 20), 480);
    EXPECT_EQ(b[25], 16);
    EXPECT_EQ(b[33], 6);                                // green mask of 5:6:5
    EXPECT_EQ(simulate(0x4F01, 0, 0x155, 0, segment).eax & 0xFFFF, 0x014Fu);
}

TEST_F(Platform, VesaModeSetIsRefusedAsTheProfileSays) {
    PlatFindProfileMode(PlatMachineProfile(), 0x101)->refuseSet = true;
    PlatFindProfileMode(PlatMachineProfile(), 0x103)->modeAttributes = 0x1A;
    EXPECT_EQ(simulate(0x4F02, 0x101).eax & 0xFFFF, 0x014Fu);
    EXPECT_EQ(simulate(0x4F02, 0x103).eax & 0xFFFF, 0x014Fu);   // not supported
    EXPECT_EQ(simulate(0x4F02, 0x155).eax & 0xFFFF, 0x014Fu);   // unknown
    EXPECT_EQ(simulate(0x4F02, 0x4105).eax & 0xFFFF, 0x014Fu);  // linear frame buffer
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_TEXT);
    EXPECT_EQ(simulate(0x4F02, 0x105).eax & 0xFFFF, 0x004Fu);
    EXPECT_EQ(PlatCurrentMode().kind, PLAT_MODE_VESA);
    EXPECT_EQ(PlatCurrentMode().number, 0x105);
}

//------------------------------------------------------------------------------------------
// Video windows
//------------------------------------------------------------------------------------------
TEST_F(Platform, Mode13hMapsOneWindowOntoTheFirst64K) {
    const uint8_t b[2] = {0x5A, 0xA5};
    uint8_t back[2] = {};
    EXPECT_FALSE(PlatVideoWrite(0xA0000, b, 1));       // text mode shows no window
    call(0x10, 0x0013);
    EXPECT_TRUE(PlatVideoWrite(0xA0000 + 100, b, 2));
    EXPECT_EQ(PlatVideoMemory()[100], 0x5A);
    EXPECT_TRUE(PlatVideoRead(0xAFFFE, back, 2));
    EXPECT_FALSE(PlatVideoWrite(0xAFFFF, b, 2));       // crosses the window's end
    EXPECT_FALSE(PlatVideoWrite(0x9FFFF, b, 2));
    EXPECT_FALSE(PlatVideoRead(0xB0000, back, 1));
    EXPECT_FALSE(PlatVideoWrite(0xA0000, nullptr, 1));
    EXPECT_EQ(PlatVideoRefusals(), 5u);
    EXPECT_EQ(PlatVideoMemory()[0xFFFF], 0);

    PlatVideoMemory()[0] = 9;
    PlatVideoMemory()[0x10000] = 9;
    call(0x10, 0x0013);                                // a mode set clears the window
    EXPECT_EQ(PlatVideoMemory()[0], 0);
    EXPECT_EQ(PlatVideoMemory()[0x10000], 9);
    PlatVideoMemory()[0] = 9;
    call(0x10, 0x0093);                                // bit 7 keeps video memory
    EXPECT_EQ(PlatVideoMemory()[0], 9);
    call(0x10, 0x0003);
    EXPECT_FALSE(PlatVideoRead(0xA0000, back, 1));
}

TEST_F(Platform, BankedWindowFollowsItsPositionAndStopsAtTheEndOfVideoMemory) {
    setVesaMode(0x101, [](PlatVesaMode& m) { m.winGranularity = 4; });
    const uint8_t v = 0x77;
    EXPECT_EQ(simulate(0x4F05, 0, 0, 16).eax & 0xFFFF, 0x004Fu);   // 16 x 4 KB: bank 1
    EXPECT_TRUE(PlatVideoWrite(0xA0000 + 3, &v, 1));
    EXPECT_EQ(PlatVideoMemory()[0x10003], 0x77);
    EXPECT_EQ(PlatCurrentMode().windowPosition[0], 16u);

    EXPECT_EQ(simulate(0x4F05, 0, 0, 1024).eax & 0xFFFF, 0x014Fu);  // past 4 MB
    EXPECT_EQ(simulate(0x4F05, 0x0001, 0, 0).eax & 0xFFFF, 0x014Fu); // no window B
    EXPECT_EQ(simulate(0x4F05, 0, 0, 1023).eax & 0xFFFF, 0x004Fu);   // the last 4 KB
    EXPECT_TRUE(PlatVideoWrite(0xA0000 + 4095, &v, 1));
    EXPECT_EQ(PlatVideoMemory()[PlatVideoMemorySize() - 1], 0x77);
    EXPECT_FALSE(PlatVideoWrite(0xA0000 + 4095, &v, 2));
    EXPECT_FALSE(PlatVideoWrite(0xA0000 + 4096, &v, 1));
    EXPECT_EQ(PlatVideoRefusals(), 2u);
    ASSERT_EQ(PlatWindowLog().size(), 2u);
    EXPECT_EQ(PlatWindowLog()[1].position, 1023u);
}

TEST_F(Platform, ReadsAndWritesUseTheWindowThatAllowsThem) {
    // Window A writes, window B reads, both at A000h with positions of their own.
    setVesaMode(0x101, [](PlatVesaMode& m) {
        m.winAAttributes = 0x05;
        m.winBAttributes = 0x03;
        m.winBSegment = 0xA000;
    });
    simulate(0x4F05, 0x0000, 0, 1);
    simulate(0x4F05, 0x0001, 0, 2);
    const uint8_t v = 0x42;
    ASSERT_TRUE(PlatVideoWrite(0xA0010, &v, 1));
    EXPECT_EQ(PlatVideoMemory()[0x10010], 0x42);
    PlatVideoMemory()[0x20010] = 0x24;
    uint8_t back = 0;
    ASSERT_TRUE(PlatVideoRead(0xA0010, &back, 1));
    EXPECT_EQ(back, 0x24);

    // A write-only window with no other: reads are refused.
    setVesaMode(0x103, [](PlatVesaMode& m) { m.winAAttributes = 0x05; });
    EXPECT_FALSE(PlatVideoRead(0xA0000, &back, 1));
    EXPECT_TRUE(PlatVideoWrite(0xA0000, &v, 1));

    // Window B at B000h is reached at its own segment.
    setVesaMode(0x105, [](PlatVesaMode& m) {
        m.winBAttributes = 0x07;
        m.winBSegment = 0xB000;
    });
    simulate(0x4F05, 0x0001, 0, 3);
    ASSERT_TRUE(PlatVideoWrite(0xB0001, &v, 1));
    EXPECT_EQ(PlatVideoMemory()[0x30001], 0x42);
}

//------------------------------------------------------------------------------------------
// DAC, retrace and scan-out
//------------------------------------------------------------------------------------------
TEST_F(Platform, DacPortsWriteAndReadSixBitEntries) {
    PlatOutPort(0x3C8, 255);
    const uint8_t values[6] = {63, 64 + 1, 0xFF, 10, 20, 30};   // entry 255, then 0 (wraps)
    for (uint8_t v : values) PlatOutPort(0x3C9, v);
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(dac[765], 63);
    EXPECT_EQ(dac[766], 1);
    EXPECT_EQ(dac[767], 63);
    EXPECT_EQ(dac[0], 10);
    EXPECT_EQ(PlatInPort(0x3C8), 1);

    PlatOutPort(0x3C7, 255);
    uint8_t back[6];
    for (uint8_t& b : back) b = PlatInPort(0x3C9);
    const uint8_t expected[6] = {63, 1, 63, 10, 20, 30};
    EXPECT_EQ(std::memcmp(back, expected, 6), 0);
    EXPECT_EQ(PlatDacLog().size(), 2u);
}

TEST_F(Platform, RetraceBitFollowsThePortClock) {
    PlatMachineProfile().retracePeriod = 10;
    PlatMachineProfile().retraceLength = 3;
    std::string bits;
    for (int i = 0; i < 20; ++i) bits += (PlatInPort(0x3DA) & 0x08) ? '1' : '0';
    EXPECT_EQ(bits, "00000001110000000111");
}

// A palette writer of the usual form: wait for the end of a retrace and the start of the next,
// then after every 61 entries only for a set retrace bit. The default profile's retrace fits
// such a burst exactly.
TEST_F(Platform, SixtyOneEntryBurstsEachFitOneRetrace) {
    auto waitSet = [] { while ((PlatInPort(0x3DA) & 0x08) == 0) {} };
    while ((PlatInPort(0x3DA) & 0x08) != 0) {}
    waitSet();
    PlatOutPort(0x3C8, 1);
    for (int32_t i = 0; i < 230; ++i) {
        if (i > 0 && i % 61 == 0) waitSet();
        for (int c = 0; c < 3; ++c) PlatOutPort(0x3C9, static_cast<uint8_t>(i & 63));
    }
    const std::vector<PlatDacWrite>& log = PlatDacLog();
    ASSERT_EQ(log.size(), 230u);
    for (const PlatDacWrite& w : log) EXPECT_TRUE(w.inRetrace) << w.index;
    EXPECT_EQ(log[60].retrace, log[0].retrace);
    EXPECT_EQ(log[61].retrace, log[0].retrace + 1);
    EXPECT_EQ(log[229].retrace, log[0].retrace + 3);
}

TEST_F(Platform, ScanOutShowsEachPixelFormat) {
    call(0x10, 0x0013);
    PlatOutPort(0x3C8, 7);
    PlatOutPort(0x3C9, 63);
    PlatOutPort(0x3C9, 32);
    PlatOutPort(0x3C9, 1);
    PlatVideoMemory()[320 * 2 + 5] = 7;
    PlatFrame f = PlatScanOut();
    ASSERT_EQ(f.width, 320);
    ASSERT_EQ(f.height, 200);
    EXPECT_EQ(f.rgb[320 * 2 + 5], 0xFF8204u);   // 6-bit 63, 32, 1 widened to 8 bits

    struct Case { uint16_t mode; uint16_t pixel; uint32_t rgb; };
    const Case cases[] = {
        {0x110, 0x7C00, 0xFF0000}, {0x110, 0x03E0, 0x00FF00}, {0x110, 0x001F, 0x0000FF},
        {0x111, 0xF800, 0xFF0000}, {0x111, 0x07E0, 0x00FF00}, {0x111, 0x001F, 0x0000FF},
        {0x111, 0x8410, 0x848284},
    };
    for (const Case& c : cases) {
        // A pitch wider than the picture: pixel (1, 1) lies at pitch + 2.
        setVesaMode(c.mode, [](PlatVesaMode& m) { m.bytesPerScanLine = 640 * 2 + 64; });
        PlatVideoMemory()[1344 + 2] = static_cast<uint8_t>(c.pixel);
        PlatVideoMemory()[1344 + 3] = static_cast<uint8_t>(c.pixel >> 8);
        f = PlatScanOut();
        EXPECT_EQ(f.rgb[640 + 1], c.rgb) << std::hex << c.mode << " " << c.pixel;
        EXPECT_EQ(f.rgb[1], 0u);
    }
    simulate(0x4F07, 0, 0, 1);                   // start one scan line down
    EXPECT_EQ(PlatScanOut().rgb[1], 0x848284u);

    call(0x10, 0x0003);
    f = PlatScanOut();
    EXPECT_EQ(f.width, 640);
    EXPECT_EQ(f.rgb[0], 0u);
}

TEST_F(Platform, FrameWrittenAsPpmMatchesTheScanOut) {
    call(0x10, 0x0013);
    for (uint32_t i = 0; i < 64000; ++i) PlatVideoMemory()[i] = static_cast<uint8_t>(i % 16);
    const std::string path = testing::TempDir() + "platform_frame.ppm";
    ASSERT_TRUE(PlatWriteFramePpm(path.c_str()));
    std::ifstream file(path, std::ios::binary);
    std::string magic;
    int32_t w = 0, h = 0, max = 0;
    file >> magic >> w >> h >> max;
    file.get();
    std::vector<char> pixels(size_t{320} * 200 * 3);
    file.read(pixels.data(), std::streamsize(pixels.size()));
    ASSERT_TRUE(file);
    EXPECT_EQ(magic, "P6");
    EXPECT_EQ(w, 320);
    EXPECT_EQ(h, 200);
    EXPECT_EQ(max, 255);
    const PlatFrame f = PlatScanOut();
    for (size_t i = 0; i < f.rgb.size(); ++i) {
        const uint32_t p = uint32_t(uint8_t(pixels[3 * i])) << 16 |
                           uint32_t(uint8_t(pixels[3 * i + 1])) << 8 | uint8_t(pixels[3 * i + 2]);
        ASSERT_EQ(p, f.rgb[i]) << i;
    }
    std::remove(path.c_str());
    EXPECT_FALSE(PlatWriteFramePpm("/nonexistent-directory/frame.ppm"));
}

//------------------------------------------------------------------------------------------
// Mouse driver
//------------------------------------------------------------------------------------------
std::vector<PlatRegs> gEvents;
void recordEvent(const PlatRegs* r) { gEvents.push_back(*r); }

class MouseDriver : public Platform {
protected:
    void SetUp() override {
        Platform::SetUp();
        gEvents.clear();
    }
    void install(uint32_t mask) {
        PlatSRegs s{};
        s.handler = recordEvent;
        call(0x33, 0x000C, 0, mask, 0, &s);
    }
};

TEST_F(MouseDriver, HandlerRunsOnlyWhenTheProgramPolls) {
    const PlatRegs reset = call(0x33, 0x0000);
    EXPECT_EQ(reset.eax & 0xFFFF, 0xFFFFu);
    EXPECT_EQ(reset.ebx & 0xFFFF, 3u);
    install(0x3F);
    PlatMouseMotion(10, -4);
    PlatMouseButtons(PLAT_BUTTON_LEFT);

    // Nothing in between calls of other kinds: memory, video, ports, DPMI, the driver itself.
    uint8_t b = 0;
    PlatLowRead(0x1000, &b, 1);
    PlatInPort(0x3DA);
    call(0x31, 0x0100, 1);
    call(0x33, 0x0002);
    call(0x10, 0x0013);
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(PlatMouseDriver().pendingEvents, 2);

    call(0x16, 0x0200);                          // the program reads the shift flags
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0].eax, 0x01u);
    EXPECT_EQ(int32_t(gEvents[0].esi), 10);
    EXPECT_EQ(int32_t(gEvents[0].edi), -4);
    EXPECT_EQ(gEvents[1].eax, 0x02u);
    EXPECT_EQ(gEvents[1].ebx, 1u);

    PlatMouseButtons(0);
    call(0x21, 0x0600, 0, 0, 0xFF);              // ... or polls the keyboard
    PlatMouseButtons(PLAT_BUTTON_RIGHT);
    call(0x1A, 0x0000);                          // ... or reads the clock
    ASSERT_EQ(gEvents.size(), 4u);
    EXPECT_EQ(gEvents[2].eax, 0x04u);
    EXPECT_EQ(gEvents[3].eax, 0x08u);
    EXPECT_EQ(gEvents[3].ebx, 2u);
}

TEST_F(MouseDriver, EventWordIsMaskedByTheCallMask) {
    install(0x3F);                               // movement, presses, releases but the middle's
    PlatMouseButtons(PLAT_BUTTON_MIDDLE);
    PlatMouseButtons(0);                         // middle release: outside the mask, no call
    PlatMouseButtons(PLAT_BUTTON_MIDDLE | PLAT_BUTTON_LEFT);
    PlatPump();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[0].eax, 0x20u);
    EXPECT_EQ(gEvents[1].eax, 0x22u);            // middle and left pressed at once

    // Left pressed as the middle button is let go: the release bit must not reach a handler
    // that did not ask for it, or it would read as a button of its own.
    gEvents.clear();
    PlatMouseButtons(PLAT_BUTTON_MIDDLE);
    PlatMouseButtons(PLAT_BUTTON_LEFT);
    PlatPump();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1].eax, 0x02u);
    EXPECT_EQ(gEvents[1].ebx, 1u);

    gEvents.clear();
    install(0x01);                               // movement only
    PlatMouseButtons(0);
    PlatMouseMotion(1, 0);
    PlatMouseButtons(PLAT_BUTTON_LEFT);
    PlatPump();
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(gEvents[0].eax, 0x01u);
    EXPECT_EQ(gEvents[0].ebx, 0u);
}

TEST_F(MouseDriver, MickeyCountsWrapAsSixteenBitValues) {
    install(0x3F);
    PlatMouseMotion(32767, -32768);
    PlatMouseMotion(1, -1);
    PlatPump();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(int32_t(gEvents[0].esi), 32767);
    EXPECT_EQ(int32_t(gEvents[1].esi), -32768);
    EXPECT_EQ(int32_t(gEvents[1].edi), 32767);
}

TEST_F(MouseDriver, ResetRemovesTheHandlerAndSettingsAreRecorded) {
    install(0x3F);
    call(0x33, 0x0002);
    call(0x33, 0x000F, 0, 4, 8);
    const PlatMouseDriverState s = PlatMouseDriver();
    EXPECT_TRUE(s.handlerInstalled);
    EXPECT_EQ(s.callMask, 0x3Fu);
    EXPECT_EQ(s.hideCount, 1);
    EXPECT_EQ(s.ratioX, 4u);
    EXPECT_EQ(s.ratioY, 8u);
    call(0x33, 0x0000);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
    PlatMouseMotion(5, 5);
    PlatPump();
    EXPECT_TRUE(gEvents.empty());
}

TEST_F(MouseDriver, WithoutADriverNothingAnswers) {
    PlatMachineProfile().mouseDriver = false;
    EXPECT_EQ(call(0x33, 0x0000).eax & 0xFFFF, 0x0000u);
    install(0x3F);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
    PlatMouseMotion(5, 5);
    PlatPump();
    EXPECT_TRUE(gEvents.empty());
    EXPECT_EQ(PlatMouseDriver().pendingEvents, 0);
}

// The logs fill only while recording is on: a long run keeps no history. A reset empties them
// and keeps the switch.
TEST_F(Platform, CallAndWindowLogsFillOnlyWhileRecording) {
    PlatRecordCalls(false);
    setVesaMode(0x111);
    for (uint32_t frame = 0; frame < 2000; ++frame) {
        for (uint32_t bank = 0; bank < 10; ++bank) simulate(0x4F05, 0, 0, bank);
        call(0x21, 0x0600, 0, 0, 0xFF);
        call(0x16, 0x0200);
        PlatFrameDone();
    }
    EXPECT_EQ(PlatCallLog().size(), 0u);
    EXPECT_EQ(PlatWindowLog().size(), 0u);
    EXPECT_EQ(PlatCountCalls(0x31, 0x0300), 0);

    PlatRecordCalls(true);
    simulate(0x4F05, 0, 0, 3);
    ASSERT_EQ(PlatCallLog().size(), 2u);               // DPMI 0300h, then the INT 10h it made
    EXPECT_TRUE(PlatCallLog()[1].simulated);
    ASSERT_EQ(PlatWindowLog().size(), 1u);
    EXPECT_EQ(PlatWindowLog()[0].position, 3u);
    PlatResetMachine(PlatDefaultProfile());
    EXPECT_TRUE(PlatRecordingCalls());
    EXPECT_EQ(PlatCallLog().size(), 0u);
    EXPECT_EQ(PlatWindowLog().size(), 0u);
}

// The DAC log too: 6,000 cycles of what an open and a close of the display do to the adapter
// (mode 13h, a whole palette through the ports, text mode), and a few real opens and closes of
// the library, with recording off leave it empty; turned on, it records again.
TEST_F(Platform, DacLogFillsOnlyWhileRecording) {
    PlatRecordCalls(false);
    PlatClearLogs();
    for (int32_t cycle = 0; cycle < 6000; ++cycle) {
        call(0x10, 0x0013);
        PlatOutPort(0x3C8, 0);
        for (int32_t i = 0; i < 768; ++i) PlatOutPort(0x3C9, static_cast<uint8_t>(i & 63));
        call(0x10, 0x0003);
    }
    for (int32_t cycle = 0; cycle < 3; ++cycle) {
        int32_t status = 0;
        ASSERT_NE(KsOpen("DOS", &status), 0) << "cycle " << cycle << ", status " << status;
        KsClose();
    }
    EXPECT_EQ(PlatDacLog().size(), 0u);
    EXPECT_EQ(PlatCallLog().size(), 0u);

    PlatRecordCalls(true);
    int32_t status = 0;
    ASSERT_NE(KsOpen("DOS", &status), 0) << status;
    KsClose();
    EXPECT_GT(PlatDacLog().size(), 0u) << "the palette of an open";
    PlatOutPort(0x3C8, 9);
    for (uint8_t v : {1, 2, 3}) PlatOutPort(0x3C9, v);
    ASSERT_FALSE(PlatDacLog().empty());
    EXPECT_EQ(PlatDacLog().back().index, 9u);
}

//------------------------------------------------------------------------------------------
// Keyboard, shift flags, clock
//------------------------------------------------------------------------------------------
TEST_F(Platform, KeyboardQueueGivesCharactersAndExtendedKeys) {
    auto poll = [] { return call(0x21, 0x0600, 0, 0, 0xFF); };
    PlatRegs r = poll();
    EXPECT_NE(r.flags & PLAT_FLAG_ZERO, 0u);
    EXPECT_EQ(r.eax & 0xFF, 0u);

    PlatKeyPress('a');
    PlatExtendedKeyPress(72);
    PlatKeyPress(27);
    const uint32_t expected[] = {'a', 0, 72, 27};
    for (uint32_t e : expected) {
        r = poll();
        EXPECT_EQ(r.flags & PLAT_FLAG_ZERO, 0u);
        EXPECT_EQ(r.eax & 0xFF, e);
    }
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);
}

TEST_F(Platform, ShiftFlagsAndClockAnswerTheBiosCalls) {
    PlatSetShiftFlags(0x01);                     // right Shift alone
    EXPECT_EQ(call(0x16, 0x0200).eax & 0xFF, 0x01u);
    PlatSetShiftFlags(0x06);
    EXPECT_EQ(call(0x16, 0x0200).eax & 0xFF, 0x06u);

    PlatRegs t = call(0x1A, 0x0000);
    EXPECT_EQ(t.ecx & 0xFFFF, 0u);
    EXPECT_EQ(t.edx & 0xFFFF, 0u);
    for (int i = 0; i < 3; ++i) PlatFrameDone();
    t = call(0x1A, 0x0000);                      // the headless clock ticks once a frame
    EXPECT_EQ((t.ecx & 0xFFFF) << 16 | (t.edx & 0xFFFF), 3u);
}

//------------------------------------------------------------------------------------------
// Headless script replay
//------------------------------------------------------------------------------------------
TEST_F(MouseDriver, HeadlessScriptReplaysInputAtItsFrames) {
    EXPECT_EQ(PlatActiveHost(), PLAT_HOST_HEADLESS);
    call(0x33, 0x0000);
    install(0x3F);
    call(0x10, 0x0013);
    const std::string dump = testing::TempDir() + "platform_script.ppm";
    const std::string script =
        "# a small walk\n"
        "at 0 key 97\n"
        "at 1 shift 0x02\n"
        "at 1 move 20 -4\r\n"
        "\n"
        "at 2 key up\n"
        "at 2 key esc\n"
        "at 3 button left down\n"
        "at 3 dump " + dump + "\n"
        "at 4 button left up\n"
        "limit 6\n";
    ASSERT_TRUE(PlatLoadInputScript(script));
    auto poll = [] { return call(0x21, 0x0600, 0, 0, 0xFF); };

    EXPECT_EQ(poll().eax & 0xFF, 97u);
    EXPECT_EQ(call(0x16, 0x0200).eax & 0xFF, 0u);
    PlatFrameDone();
    EXPECT_EQ(call(0x16, 0x0200).eax & 0xFF, 2u);
    ASSERT_EQ(gEvents.size(), 1u);
    EXPECT_EQ(int32_t(gEvents[0].esi), 20);
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);

    PlatFrameDone();
    EXPECT_EQ(poll().eax & 0xFF, 0u);
    EXPECT_EQ(poll().eax & 0xFF, 72u);
    EXPECT_EQ(poll().eax & 0xFF, 27u);

    PlatVideoMemory()[0] = 15;                   // white in the power-on palette
    std::remove(dump.c_str());
    PlatFrameDone();
    PlatPump();
    ASSERT_EQ(gEvents.size(), 2u);
    EXPECT_EQ(gEvents[1].eax, 0x02u);
    std::ifstream file(dump, std::ios::binary);
    std::string header;
    std::getline(file, header);
    EXPECT_EQ(header, "P6");
    std::getline(file, header);
    EXPECT_EQ(header, "320 200");
    std::getline(file, header);
    char first[3] = {};
    file.read(first, 3);
    EXPECT_EQ(uint8_t(first[0]), 0xFF);
    std::remove(dump.c_str());

    PlatFrameDone();
    PlatFrameDone();
    try {
        PlatFrameDone();
        FAIL() << "the frame limit did not end the run";
    } catch (const ExitCalled& e) {
        EXPECT_EQ(e.status, PLAT_EXIT_LIMIT);
    }
}

TEST_F(Platform, WaitingKeysArriveWhenTheProgramWaitsOnTheKeyboard) {
    ASSERT_TRUE(PlatLoadInputScript("at 1 wait text ab\nat 1 wait key enter\n"));
    auto poll = [] { return call(0x21, 0x0600, 0, 0, 0xFF); };
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);     // before frame 1: held back
    PlatFrameDone();
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);     // one poll a frame is no wait
    PlatFrameDone();
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);
    EXPECT_EQ(poll().eax & 0xFF, uint32_t('a'));      // the second poll without a frame waits
    EXPECT_EQ(poll().eax & 0xFF, uint32_t('b'));
    EXPECT_EQ(poll().eax & 0xFF, 13u);
    EXPECT_NE(poll().flags & PLAT_FLAG_ZERO, 0u);
}

TEST_F(Platform, BadScriptLinesAreRejectedWholeScripts) {
    ASSERT_TRUE(PlatLoadInputScript("at 0 key 65\n"));
    const char* bad[] = {
        "at x key 1",          "at 1 key 0",         "at 1 key 256",   "at 1 key bogus",
        "at 1 ext 300",        "at 1 shift -1",      "at 1 move 1",    "at 1 move 40000 0",
        "at 1 button left",    "at 1 button top up", "at 1 wait shift 2", "at 1 jump",
        "limit 0",             "at 1",               "every 3 key 1",  "at 1 wait",
    };
    testing::internal::CaptureStderr();
    for (const char* line : bad)
        EXPECT_FALSE(PlatLoadInputScript(std::string("at 0 key 66\n") + line + "\n")) << line;
    const std::string messages = testing::internal::GetCapturedStderr();
    EXPECT_NE(messages.find("line 2"), std::string::npos);
    // The script loaded before stays: its key is there, the rejected scripts' are not.
    EXPECT_EQ(call(0x21, 0x0600, 0, 0, 0xFF).eax & 0xFF, 65u);
    EXPECT_NE(call(0x21, 0x0600, 0, 0, 0xFF).flags & PLAT_FLAG_ZERO, 0u);
}

TEST_F(Platform, ScriptNamedByTheEnvironmentIsRead) {
    const std::string path = testing::TempDir() + "platform_script.txt";
    {
        std::ofstream file(path);
        file << "at 1 key 120\n";
    }
    setenv("KESTRINE_SCRIPT", path.c_str(), 1);
    PlatResetMachine(PlatDefaultProfile());           // a fresh host reads the variable
    PlatFrameDone();
    unsetenv("KESTRINE_SCRIPT");
    EXPECT_EQ(call(0x21, 0x0600, 0, 0, 0xFF).eax & 0xFF, 120u);
    std::remove(path.c_str());
    PlatResetMachine(PlatDefaultProfile());
}

//------------------------------------------------------------------------------------------
// How a headless run ends
//------------------------------------------------------------------------------------------
uint32_t pollKey() {
    const PlatRegs r = call(0x21, 0x0600, 0, 0, 0xFF);
    return (r.flags & PLAT_FLAG_ZERO) != 0 ? 0 : r.eax & 0xFF;
}

// What a program run reads: the keys of each pass of a main loop (one poll, then one frame)
// that gives up after `passes`; from pass `promptAt` on it also runs a prompt first, which polls
// until Enter without drawing. Frame numbers are those of the keys' passes.
struct Keys {
    std::vector<uint32_t> codes, frames;
    bool operator==(const Keys&) const = default;
};

Keys runLoop(uint32_t passes, uint32_t promptAt = UINT32_MAX) {
    Keys keys;
    auto read = [&keys] {
        const uint32_t key = pollKey();
        if (key != 0) {
            keys.codes.push_back(key);
            keys.frames.push_back(PlatFrameCount());
        }
        return key;
    };
    for (uint32_t pass = 0; pass < passes; ++pass) {
        for (uint32_t polls = 0; pass == promptAt && polls < 100000 && read() != 13; ++polls) {
        }
        if (read() == 27) break;
        PlatFrameDone();
    }
    return keys;
}

std::ostream& operator<<(std::ostream& out, const Keys& k) {
    for (size_t i = 0; i < k.codes.size(); ++i) out << k.codes[i] << "@" << k.frames[i] << " ";
    return out;
}

// Each run ends with the Enter and Escape that closing the window types: the frame after the
// script's last statement; for waits the program never asks for, 30 frames later; in a prompt
// the script leaves open, or one it cannot answer because its next statement needs frames,
// once the prompt has polled an empty keyboard a thousand times; and again for a prompt that
// opens after the end was typed and reads its Escape.
TEST_F(Platform, HeadlessRunsEndTheWayClosingTheWindowDoes) {
    struct Case {
        const char* what;
        const char* script;
        uint32_t promptAt;
        Keys expected;
        bool message;
    };
    const Case cases[] = {
        {"a script's end", "at 2 key 65\n", UINT32_MAX, {{65, 13, 27}, {2, 3, 4}}, false},
        {"an empty script", "", UINT32_MAX, {{13, 27}, {1, 2}}, false},
        {"waits never asked for", "at 2 wait key 65\n", UINT32_MAX, {{13, 27}, {33, 34}}, false},
        {"answered prompt", "at 1 key 66\nat 3 wait text a\nat 3 wait key enter\n", 3,
         {{66, 97, 13, 13, 27}, {1, 3, 3, 4, 5}}, false},
        {"prompt left open", "at 1 key 66\nat 3 shift 0\n", 3, {{66, 13, 27}, {1, 3, 3}}, false},
        {"prompt opened after the end", "at 1 key 66\n", 3, {{66, 13, 27, 13, 27}, {1, 2, 3, 3, 3}},
         false},
        {"prompt the script cannot answer", "at 1 key 66\nat 9 key 67\n", 3,
         {{66, 13, 27}, {1, 3, 3}}, true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        PlatResetMachine(PlatDefaultProfile());
        ASSERT_TRUE(PlatLoadInputScript(c.script));
        testing::internal::CaptureStderr();
        const Keys keys = runLoop(100, c.promptAt);
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(keys, c.expected) << keys;
        EXPECT_EQ(messages.find("ending the run") != std::string::npos, c.message) << messages;
    }
}

// After the end was typed, a program that goes on is stopped: 300 frames later, or when it
// waits on the keyboard a fourth time. The status is not the 124 of `timeout`.
TEST_F(Platform, AProgramThatIgnoresTheEndIsStopped) {
    EXPECT_NE(PLAT_EXIT_LIMIT, 124);
    EXPECT_NE(PLAT_EXIT_FAULT, 124);
    for (const bool waits : {false, true}) {
        SCOPED_TRACE(waits ? "waiting on the keyboard" : "drawing frames");
        PlatResetMachine(PlatDefaultProfile());
        ASSERT_TRUE(PlatLoadInputScript("at 1 key 65\n"));
        testing::internal::CaptureStderr();
        uint32_t frames = 0;
        try {
            for (; frames < 1000; ++frames) {
                if (frames >= 3 && waits) {
                    for (;;) pollKey();
                }
                pollKey();
                PlatFrameDone();
            }
            ADD_FAILURE() << "the run went on";
        } catch (const ExitCalled& e) {
            EXPECT_EQ(e.status, PLAT_EXIT_LIMIT);
        }
        const std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_NE(messages.find("stopping it"), std::string::npos) << messages;
        if (!waits) {
            EXPECT_EQ(PlatFrameCount(), 2u + 300u) << "typed after frame 2, stopped 300 later";
        }
    }
}

#ifdef KESTRINE_WITH_SDL
constexpr bool kWindowHostLinked = true;
#else
constexpr bool kWindowHostLinked = false;
#endif

// Environment variables for one test, put back afterwards.
class EnvironmentFor {
public:
    ~EnvironmentFor() {
        for (const auto& [name, value] : saved_) {
            if (value.has_value()) setenv(name.c_str(), value->c_str(), 1);
            else unsetenv(name.c_str());
        }
    }
    void set(const char* name, const char* value) {
        const char* old = std::getenv(name);
        saved_.emplace_back(name, old != nullptr ? std::optional<std::string>(old) : std::nullopt);
        if (value != nullptr) setenv(name, value, 1);
        else unsetenv(name);
    }

private:
    std::vector<std::pair<std::string, std::optional<std::string>>> saved_;
};

// A host the program did not choose: with no display a program that has the window host linked
// in says it runs headless, and with no script it says so and ends the run at the first frame.
// A test that chose the headless host drives the machine itself: no message, no end.
TEST_F(Platform, AProgramsOwnHeadlessRunSaysWhyAndEndsWithoutAScript) {
    struct Case {
        const char* what;
        PlatHostKind chosen;
        const char* forced;             // KESTRINE_HOST
        const char* headlessMessage;    // expected on the error stream, or null for none
        bool ends;
    };
    const Case cases[] = {
        {"no display", PLAT_HOST_AUTO, nullptr,
         kWindowHostLinked ? "no display can be opened; running headless" : nullptr, true},
        {"KESTRINE_HOST=headless", PLAT_HOST_AUTO, "headless", nullptr, true},
        {"chosen by the caller", PLAT_HOST_HEADLESS, nullptr, nullptr, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EnvironmentFor environment;
        for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KESTRINE_SCRIPT"})
            environment.set(name, nullptr);
        environment.set("KESTRINE_HOST", c.forced);
        testing::internal::CaptureStderr();
        PlatSelectHost(c.chosen);
        PlatResetMachine(PlatDefaultProfile());
        EXPECT_EQ(PlatActiveHost(), PLAT_HOST_HEADLESS);
        const Keys keys = runLoop(5);
        const std::string messages = testing::internal::GetCapturedStderr();
        PlatSelectHost(PLAT_HOST_HEADLESS);
        PlatResetMachine(PlatDefaultProfile());
        EXPECT_EQ(messages.find("running headless") != std::string::npos,
                  c.headlessMessage != nullptr) << messages;
        if (c.headlessMessage != nullptr) {
            EXPECT_NE(messages.find(c.headlessMessage), std::string::npos) << messages;
        }
        EXPECT_EQ(messages.find("no input script") != std::string::npos, c.ends) << messages;
        const Keys expected = c.ends ? Keys{{13, 27}, {1, 2}} : Keys{};
        EXPECT_EQ(keys, expected) << keys;
    }
}

// A program's own run (no window host to open, no script) that never polls input is not ended:
// no keys, no stop, nothing said, for as long as it draws. Once it polls, it reads the end at
// the first frame, with the message; with a script, the stop after the end counts only the
// frames in which it polled, so frames drawn without polling are never cut short.
TEST_F(Platform, AProgramThatNeverReadsInputRunsToItsOwnEnd) {
    EnvironmentFor environment;
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER", "KESTRINE_SCRIPT"})
        environment.set(name, nullptr);
    environment.set("KESTRINE_HOST", "headless");
    for (const bool scripted : {false, true}) {
        SCOPED_TRACE(scripted ? "with a script" : "without a script");
        PlatSelectHost(PLAT_HOST_AUTO);
        PlatResetMachine(PlatDefaultProfile());
        if (scripted) {
            ASSERT_TRUE(PlatLoadInputScript("at 1 key 65\n"));
        }
        testing::internal::CaptureStderr();
        try {
            for (uint32_t frame = 0; frame < 2000; ++frame) PlatFrameDone();
        } catch (const ExitCalled& e) {
            ADD_FAILURE() << "stopped with status " << e.status << " at frame " << PlatFrameCount();
        }
        std::string messages = testing::internal::GetCapturedStderr();
        EXPECT_EQ(messages, "");
        EXPECT_EQ(PlatFrameCount(), 2000u);

        testing::internal::CaptureStderr();
        uint32_t polledFrames = 0;
        Keys keys;
        try {
            if (scripted) {
                EXPECT_EQ(pollKey(), 65u);      // the script's key, then the end typed after it
                EXPECT_EQ(pollKey(), 13u);
                for (;; ++polledFrames) {
                    pollKey();
                    PlatFrameDone();
                    for (int i = 0; i < 5; ++i) PlatFrameDone();   // unpolled: not counted
                }
            }
            keys = runLoop(10);
        } catch (const ExitCalled& e) {
            EXPECT_TRUE(scripted);
            EXPECT_EQ(e.status, PLAT_EXIT_LIMIT);
        }
        messages = testing::internal::GetCapturedStderr();
        PlatSelectHost(PLAT_HOST_HEADLESS);
        PlatResetMachine(PlatDefaultProfile());
        if (scripted) {
            EXPECT_EQ(polledFrames + 1, 300u);
            EXPECT_NE(messages.find("stopping it"), std::string::npos) << messages;
        } else {
            EXPECT_EQ(keys, (Keys{{13, 27}, {2001, 2002}})) << keys;
            EXPECT_NE(messages.find("no input script"), std::string::npos) << messages;
        }
    }
}

// The same, as a whole program: one that links the library alone (no window host), opens the
// emulated display, draws 2,000 frames and closes, without a script, exits 0 and writes nothing
// on its error stream, whether KESTRINE_HOST names the headless host or nothing does.
TEST(PlatformProgram, AWindowlessProgramDrawsItsFramesAndSaysNothing) {
    for (const char* forced : {static_cast<const char*>(nullptr), "headless"}) {
        SCOPED_TRACE(forced != nullptr ? "KESTRINE_HOST=headless" : "no KESTRINE_HOST");
        char folder[] = "/tmp/kestrine-draw-XXXXXX";
        ASSERT_NE(mkdtemp(folder), nullptr);
        const std::string errors = std::string(folder) + "/stderr.txt";
        const pid_t pid = fork();
        if (pid == 0) {
            if (chdir(folder) != 0) _exit(111);
            for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "SDL_VIDEODRIVER",
                                     "KESTRINE_SCRIPT", "KESTRINE_HOST", "KSHOME"})
                unsetenv(name);
            if (forced != nullptr) setenv("KESTRINE_HOST", forced, 1);
            if (freopen(errors.c_str(), "w", stderr) == nullptr) _exit(112);
            execl(DRAW_FRAMES_PROGRAM, DRAW_FRAMES_PROGRAM, "2000", static_cast<char*>(nullptr));
            _exit(113);
        }
        ASSERT_GT(pid, 0);
        int status = 0;
        const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
        while (waitpid(pid, &status, WNOHANG) == 0) {
            if (std::chrono::steady_clock::now() > deadline) {
                kill(pid, SIGKILL);
                waitpid(pid, &status, 0);
                break;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        std::ifstream file(errors);
        const std::string messages((std::istreambuf_iterator<char>(file)),
                                   std::istreambuf_iterator<char>());
        std::filesystem::remove_all(folder);
        ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        EXPECT_EQ(WEXITSTATUS(status), 0) << messages;
        EXPECT_EQ(messages, "");
    }
}

}  // namespace
