// platform/adapter.cpp: the emulated display adapter. Owns 4 MB of video memory, the current
// mode and its window positions, the DAC with its port state machines, the retrace clock of
// port 3DAh, and the video BIOS (INT 10h: mode 13h, text mode 3, and the VESA functions
// 4F00h, 4F01h, 4F02h, 4F05h, 4F07h) that answers as the profile says. Scan-out turns the
// visible part of video memory into RGB pixels for the hosts.
//
// Video memory is reached only through the windows of the current mode: mode 13h maps
// A0000h..AFFFFh onto its first 64 KB; a VESA mode maps each of its windows A and B (where
// they exist) at their segment onto video memory at position x granularity.
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <vector>

#include "machine.h"

namespace {

// 4 << 20 bytes; controllerInfo reports this as 64 units of 64 KB.
constexpr uint32_t kVideoMemorySize = 4u << 20;
constexpr uint32_t kVgaWindow = 0xA0000;
constexpr uint32_t kVgaWindowSize = 0x10000;
constexpr uint32_t kOemStringOffset = 0x0000;    // in the ROM segment
constexpr uint32_t kRomListOffset = 0x0100;
// Room for 0x400 / 2 = 512 mode numbers in the ROM list.
constexpr uint32_t kRomListRoom = 0x0400;        // bytes kept for the mode list in ROM
// Leaves (256 - 34) / 2 = 111 two-byte slots for the list inside the block.
constexpr uint32_t kReservedListOffset = 34;     // inside the 256-byte controller block
// Leaves (512 - 300) / 2 = 106 two-byte slots.
constexpr uint32_t kOemAreaListOffset = 300;     // inside a 512-byte caller buffer
constexpr size_t kLogLimit = size_t{1} << 20;
constexpr char kOemString[] = "Kestrine emulated VGA";

// Power-on colours of the DAC: the sixteen text colours, then a grey ramp; 6-bit components.
constexpr uint8_t kDefaultDac[32][3] = {
    {0, 0, 0},    {0, 0, 42},   {0, 42, 0},   {0, 42, 42},  {42, 0, 0},   {42, 0, 42},
    {42, 21, 0},  {42, 42, 42}, {21, 21, 21}, {21, 21, 63}, {21, 63, 21}, {21, 63, 63},
    {63, 21, 21}, {63, 21, 63}, {63, 63, 21}, {63, 63, 63}, {0, 0, 0},    {5, 5, 5},
    {8, 8, 8},    {11, 11, 11}, {14, 14, 14}, {17, 17, 17}, {20, 20, 20}, {24, 24, 24},
    {28, 28, 28}, {32, 32, 32}, {36, 36, 36}, {40, 40, 40}, {45, 45, 45}, {50, 50, 50},
    {56, 56, 56}, {63, 63, 63},
};

// The single adapter state, reached only through adapter() and changed by the BIOS calls, the port
// handlers and the video window accessors.
struct Adapter {
    // Only the first 32 entries (96 bytes) come from the table; the remaining 224 entries stay
    // zero.
    Adapter() { std::memcpy(dac, kDefaultDac, sizeof kDefaultDac); }

    std::vector<uint8_t> vram = std::vector<uint8_t>(kVideoMemorySize, 0);
    PlatModeKind kind = PLAT_MODE_TEXT;
    uint16_t number = 3;
    PlatVesaMode vesa{};                // the VESA mode in use, as the profile had it
    // Index 0 is window A and index 1 is window B, counted in units of the mode's window
    // granularity.
    uint32_t windowPosition[2] = {0, 0};
    uint32_t startX = 0, startY = 0;
    uint8_t dac[768] = {};
    // Cursor into the DAC: entry 0..255 and component 0..2; after the third component the entry
    // advances and wraps from 255 to 0.
    uint32_t dacWriteIndex = 0, dacWriteComponent = 0;
    uint32_t dacReadIndex = 0, dacReadComponent = 0;
    // Set by a write to 3C7h and cleared by a write to 3C8h; reads of 3C7h report it.
    bool dacReading = false;
    // The only clock the retrace uses, so retrace timing depends solely on how many of these port
    // accesses the program has made.
    uint64_t portTicks = 0;             // 3DAh reads and 3C9h accesses
    std::vector<PlatWindowMove> windowLog;
    std::vector<PlatDacWrite> dacLog;
    uint32_t refusals = 0;
    // Set by anything that changes what scan-out would show; PlatTakeScreenChanged reads it and
    // clears it.
    bool changed = false;
};

Adapter& adapter() {
    static Adapter a;
    return a;
}

template <class T>
void appendLog(std::vector<T>& log, const T& entry) {
    // A full log drops its oldest half in one erase, so the erase cost is paid once per kLogLimit
    // / 2 appends, and the log keeps the newest 2^19 to 2^20 entries.
    if (log.size() >= kLogLimit) log.erase(log.begin(), log.begin() + kLogLimit / 2);
    log.push_back(entry);
}

void loadDefaultDac() {
    Adapter& a = adapter();
    // Clearing first makes entries 32..255 black before the 32 defaults are copied in.
    std::memset(a.dac, 0, sizeof a.dac);
    std::memcpy(a.dac, kDefaultDac, sizeof kDefaultDac);
    a.changed = true;
}

// True when [linear, linear + bytes) lies inside [start, start + size).
bool inside(uint32_t linear, uint32_t bytes, uint64_t start, uint64_t size) {
    // Compares offsets without forming linear + bytes, so nothing can wrap. For example, with
    // start A0000h and size 10000h, linear AFFFEh and 4 bytes give FFFEh > FFFCh and are refused.
    return linear >= start && bytes <= size && linear - start <= size - bytes;
}

// The video memory offset of a window access, or false when no window of the current mode
// holds the whole range with the wanted access.
bool mapWindow(uint32_t linear, uint32_t bytes, bool write, uint32_t& offset) {
    const Adapter& a = adapter();
    // Mode 13h has one fixed window, so only the first 64 KB of video memory is reachable.
    if (a.kind == PLAT_MODE_VGA) {
        if (!inside(linear, bytes, kVgaWindow, kVgaWindowSize)) return false;
        offset = linear - kVgaWindow;
        return true;
    }
    // Text mode has no window, so every access is refused.
    if (a.kind != PLAT_MODE_VESA) return false;
    // Window attribute bits: bit 0 means the window exists, bit 1 readable, bit 2 writable.
    const uint8_t need = write ? 0x04 : 0x02;
    // Window A is tried before window B, so when both hold the range, A decides the offset.
    for (uint32_t w = 0; w < 2; ++w) {
        const uint8_t attributes = w == 0 ? a.vesa.winAAttributes : a.vesa.winBAttributes;
        if ((attributes & 0x01) == 0 || (attributes & need) == 0) continue;
        const uint64_t base = uint64_t{w == 0 ? a.vesa.winASegment : a.vesa.winBSegment} * 16;
        const uint64_t size = uint64_t{a.vesa.winSize} * 1024;
        if (!inside(linear, bytes, base, size)) continue;
        // For example, with 64 KB granularity, position 3 and linear A0010h, at = 3 * 65536 + 10h
        // = 30010h.
        const uint64_t at =
            uint64_t{a.windowPosition[w]} * a.vesa.winGranularity * 1024 + (linear - base);
        // A position that would run the access past video memory makes this window fail; the other
        // window is still tried.
        if (at + bytes > a.vram.size()) continue;
        offset = static_cast<uint32_t>(at);
        return true;
    }
    return false;
}

// Retrace is the last `length` ticks of each period; with the default 2000 and 184, ticks
// 1816..1999 of each period are in retrace. A period of at least 1 prevents division by zero, and
// a length equal to the period means always in retrace.
bool inRetrace(uint64_t tick) {
    const PlatProfile& p = plat::profile();
    const uint64_t period = std::max<uint32_t>(p.retracePeriod, 1);
    const uint64_t length = std::min<uint64_t>(p.retraceLength, period);
    return tick % period >= period - length;
}

// Numbers the period a tick falls in, using the same clamp as inRetrace.
uint64_t retraceNumber(uint64_t tick) {
    return tick / std::max<uint32_t>(plat::profile().retracePeriod, 1);
}

void setStatus(PlatRealModeCall& r, bool ok) {
    // Keeps the upper half of EAX and sets AX to 004Fh on success or 014Fh on failure.
    r.eax = (r.eax & 0xFFFF0000u) | (ok ? 0x004Fu : 0x014Fu);
}

// Little-endian 16-bit store; bits of v above 16 are dropped.
void put16(uint8_t* p, uint32_t v) {
    p[0] = static_cast<uint8_t>(v);
    p[1] = static_cast<uint8_t>(v >> 8);
}

uint32_t bufferAddress(const PlatRealModeCall& r) {
    // Real-mode ES:DI to a linear address; for example, ES = 2000h and DI = 0100h give 20100h.
    return uint32_t{r.es} * 16 + (r.edi & 0xFFFF);
}

bool is555(const PlatVesaMode& m) {
    // 5:5:5 is either 15 bits or 16 bits with a 5-bit green; 16 bits with a 6-bit green is 5:6:5.
    return m.bitsPerPixel == 15 || (m.bitsPerPixel == 16 && m.greenMaskSize == 5);
}

void setBiosMode(uint32_t al) {
    Adapter& a = adapter();
    // Bit 7 of AL asks to keep video memory, and the mode is the low seven bits.
    const uint32_t mode = al & 0x7F;
    const bool keepMemory = (al & 0x80) != 0;
    if (mode == 0x13) {
        a.kind = PLAT_MODE_VGA;
        a.number = 0x13;
        // Only the 64 KB that mode 13h shows is cleared.
        if (!keepMemory) std::fill(a.vram.begin(), a.vram.begin() + kVgaWindowSize, 0);
        // Mode 13h always reloads the power-on palette; mode 3 leaves the DAC alone.
        loadDefaultDac();
    } else if (mode == 0x03) {
        a.kind = PLAT_MODE_TEXT;
        a.number = 0x03;
    } else {
        plat::fail("INT 10h AH=00h: video mode %02Xh is not provided", mode);
    }
    // Every accepted mode set puts both windows and the display start back at zero.
    a.windowPosition[0] = a.windowPosition[1] = 0;
    a.startX = a.startY = 0;
    a.changed = true;
    plat::host().modeChanged();
}

// 4F00h: the controller information block at ES:DI, with the mode list where the profile
// puts it.
void controllerInfo(PlatRealModeCall& r) {
    const PlatProfile& p = plat::profile();
    // Zeroed to 512 bytes because the OEM-area placement writes that many; the other placements
    // copy out only the first 256.
    uint8_t block[512] = {};
    std::memcpy(block, "VESA", 4);
    // Version at 4, OEM string pointer (offset then segment) at 6, mode list pointer at 14, memory
    // size at 18.
    put16(block + 4, p.vesaVersion);
    put16(block + 6, kOemStringOffset);
    put16(block + 8, plat::kRomSegment);
    put16(block + 18, kVideoMemorySize >> 16);   // in 64 KB units

    // Rewritten into ROM on every call, with its terminating NUL, since sizeof includes it.
    plat::biosWrite(uint32_t{plat::kRomSegment} * 16 + kOemStringOffset, kOemString,
                    sizeof kOemString);
    std::vector<uint16_t> list;
    for (const PlatVesaMode& m : p.modes)
        if (m.listed) list.push_back(m.number);
    // The terminator is just another entry, so when the list outgrows its room the terminator is
    // what gets cut first.
    if (p.listTerminated) list.push_back(0xFFFF);

    const uint32_t buffer = bufferAddress(r);
    uint32_t blockBytes = 256;
    uint8_t* at = nullptr;
    size_t room = 0;
    // The list pointer at offset 14 follows the list: for placements inside the caller's block it
    // is ES:DI plus the list's offset, otherwise it points into the ROM segment.
    if (p.listPlace == PLAT_LIST_IN_RESERVED) {
        at = block + kReservedListOffset;
        room = (256 - kReservedListOffset) / 2;
        put16(block + 14, r.edi + kReservedListOffset);
        put16(block + 16, r.es);
    } else if (p.listPlace == PLAT_LIST_IN_OEM_AREA) {
        at = block + kOemAreaListOffset;
        room = (512 - kOemAreaListOffset) / 2;
        blockBytes = 512;
        put16(block + 14, r.edi + kOemAreaListOffset);
        put16(block + 16, r.es);
    } else {
        // The ROM area is written whole, zero-filled past the list, and holds at most 512 entries.
        uint8_t rom[kRomListRoom] = {};
        for (size_t i = 0; i < list.size() && i < kRomListRoom / 2; ++i)
            put16(rom + 2 * i, list[i]);
        plat::biosWrite(uint32_t{plat::kRomSegment} * 16 + kRomListOffset, rom, sizeof rom);
        put16(block + 14, kRomListOffset);
        put16(block + 16, plat::kRomSegment);
    }
    // `at` stays null in the ROM case, so this fills only in-block lists, dropping entries beyond
    // `room`.
    for (size_t i = 0; at != nullptr && i < list.size() && i < room; ++i)
        put16(at + 2 * i, list[i]);
    // The status reports only whether the block reached low memory.
    setStatus(r, PlatLowWrite(buffer, block, blockBytes));
}

// 4F01h: the mode information block of CX at ES:DI; fails for a mode the BIOS does not know.
void modeInfo(PlatRealModeCall& r) {
    // Bits 14 and 15 of CX are masked off before the lookup, so flagged mode numbers find the same
    // mode.
    PlatVesaMode* m = PlatFindProfileMode(plat::profile(), r.ecx & 0x3FFF);
    if (m == nullptr) return setStatus(r, false);
    uint8_t b[256] = {};
    // Any depth other than 8 is described as direct colour.
    const bool direct = m->bitsPerPixel != 8;
    put16(b + 0, m->modeAttributes);
    b[2] = m->winAAttributes;
    b[3] = m->winBAttributes;
    put16(b + 4, m->winGranularity);
    put16(b + 6, m->winSize);
    put16(b + 8, m->winASegment);
    put16(b + 10, m->winBSegment);
    put16(b + 16, m->bytesPerScanLine);
    put16(b + 18, m->width);
    put16(b + 20, m->height);
    b[22] = 8;                          // character cell
    b[23] = 16;
    b[24] = 1;                          // planes
    b[25] = m->bitsPerPixel;
    b[26] = 1;                          // banks
    b[27] = direct ? 6 : 4;             // direct colour or packed pixel
    b[30] = 1;
    if (direct) {
        // 5:6:5 gives red 5 bits at 11, green 6 at 5, blue 5 at 0 and no reserved field; 5:5:5
        // gives red at 10, green 5 at 5, blue at 0 and a 1-bit reserved field at 15.
        const bool five = is555(*m);
        b[31] = 5;                      // red mask size and position
        b[32] = five ? 10 : 11;
        b[33] = m->greenMaskSize;
        b[34] = 5;
        b[35] = 5;                      // blue
        b[36] = 0;
        b[37] = five ? 1 : 0;           // the unused top bit of 5:5:5
        b[38] = five ? 15 : 0;
    }
    setStatus(r, PlatLowWrite(bufferAddress(r), b, sizeof b));
}

// 4F02h: BX = mode (bit 15: keep video memory, bit 14: linear frame buffer, not offered).
void setVesaMode(PlatRealModeCall& r) {
    Adapter& a = adapter();
    const uint32_t bx = r.ebx & 0xFFFF;
    const PlatVesaMode* m = PlatFindProfileMode(plat::profile(), bx & 0x3FFF);
    // Refused for an unknown mode, a linear frame buffer request, a mode whose attribute bit 0 is
    // clear, or one the profile marks refuseSet.
    const bool ok = m != nullptr && (bx & 0x4000) == 0 && (m->modeAttributes & 0x01) != 0 &&
                    !m->refuseSet;
    // On refusal the current mode and video memory stay untouched.
    if (!ok) return setStatus(r, false);
    a.kind = PLAT_MODE_VESA;
    a.number = m->number;
    a.vesa = *m;
    a.windowPosition[0] = a.windowPosition[1] = 0;
    a.startX = a.startY = 0;
    // Without bit 15 all 4 MB is cleared, not only the visible part.
    if ((bx & 0x8000) == 0) std::fill(a.vram.begin(), a.vram.end(), 0);
    // Only 8-bit modes reload the power-on palette; direct-colour modes leave the DAC alone.
    if (m->bitsPerPixel == 8) loadDefaultDac();
    a.changed = true;
    setStatus(r, true);
    plat::host().modeChanged();
}

// 4F05h, BH = 0: move window BL to position DX (granularity units).
void moveWindow(PlatRealModeCall& r) {
    Adapter& a = adapter();
    // Only BH = 0, which sets the position, is handled here.
    if ((r.ebx & 0xFF00) != 0) plat::fail("INT 10h 4F05h BH=%02Xh is not provided",
                                          (r.ebx >> 8) & 0xFF);
    const uint32_t window = r.ebx & 0xFF;
    const uint32_t position = r.edx & 0xFFFF;
    if (a.kind != PLAT_MODE_VESA || window > 1) return setStatus(r, false);
    const uint8_t attributes = window == 0 ? a.vesa.winAAttributes : a.vesa.winBAttributes;
    // Only the window's start is checked against memory; with 64 KB granularity, position 63 (4032
    // KB) is accepted and position 64 (4 MB) is refused.
    const uint64_t at = uint64_t{position} * a.vesa.winGranularity * 1024;
    if ((attributes & 0x01) == 0 || at >= a.vram.size()) return setStatus(r, false);
    a.windowPosition[window] = position;
    // Only accepted moves are logged, and only while recording.
    if (plat::recording()) appendLog(a.windowLog, PlatWindowMove{window, position});
    setStatus(r, true);
}

// 4F07h, BL = 00h or 80h: the first pixel CX and scan line DX shown.
void setDisplayStart(PlatRealModeCall& r) {
    Adapter& a = adapter();
    const uint32_t bl = r.ebx & 0xFF;
    // BL = 80h is handled exactly like 00h: the new start takes effect at once.
    if (bl != 0x00 && bl != 0x80) plat::fail("INT 10h 4F07h BL=%02Xh is not provided", bl);
    if (a.kind != PLAT_MODE_VESA) return setStatus(r, false);
    // The values are not checked against the mode; scan-out shows any pixel beyond video memory as
    // black.
    a.startX = r.ecx & 0xFFFF;
    a.startY = r.edx & 0xFFFF;
    a.changed = true;
    setStatus(r, true);
}

void vesaBios(PlatRealModeCall& r) {
    const uint32_t al = r.eax & 0xFF;
    // The subfunction check comes before the profile's vesa flag, so an unsupported subfunction
    // fails even on a BIOS without the extension.
    if (al != 0x00 && al != 0x01 && al != 0x02 && al != 0x05 && al != 0x07)
        plat::fail("INT 10h AX=4F%02Xh is not provided", al);
    if (!plat::profile().vesa) return;   // a BIOS without the extension leaves AX alone
    switch (al) {
        case 0x00: controllerInfo(r); break;
        case 0x01: modeInfo(r); break;
        case 0x02: setVesaMode(r); break;
        case 0x05: moveWindow(r); break;
        default: setDisplayStart(r); break;
    }
}

// Widens 6 bits to 8 by repeating the top two bits in the low two: 63 gives 255, 42 gives 170 and
// 21 gives 85.
uint32_t dacToRgb(const uint8_t* entry) {
    auto widen = [](uint8_t c) { return uint32_t((c << 2) | (c >> 4)); };
    return widen(entry[0]) << 16 | widen(entry[1]) << 8 | widen(entry[2]);
}

// The same widening for 5 bits: 31 gives 255 and 16 gives 132.
uint32_t fiveToEight(uint32_t c) { return (c << 3) | (c >> 2); }

}  // namespace

namespace plat {

// Restores the power-on state without notifying the host; changed is set only through
// loadDefaultDac.
void resetAdapter() {
    Adapter& a = adapter();
    std::fill(a.vram.begin(), a.vram.end(), 0);
    a.kind = PLAT_MODE_TEXT;
    a.number = 3;
    a.vesa = PlatVesaMode{};
    a.windowPosition[0] = a.windowPosition[1] = 0;
    a.startX = a.startY = 0;
    loadDefaultDac();
    a.dacWriteIndex = a.dacWriteComponent = a.dacReadIndex = a.dacReadComponent = 0;
    a.dacReading = false;
    a.portTicks = 0;
    a.windowLog.clear();
    a.dacLog.clear();
    a.refusals = 0;
}

void clearAdapterLogs() {
    adapter().windowLog.clear();
    adapter().dacLog.clear();
}

void videoBios(PlatRealModeCall& r) {
    const uint32_t ax = r.eax & 0xFFFF;
    // AH = 00h sets a BIOS mode, AH = 4Fh goes to the VESA functions, and any other AH fails.
    if ((ax >> 8) == 0x00) return setBiosMode(ax & 0xFF);
    if ((ax >> 8) == 0x4F) return vesaBios(r);
    fail("INT 10h AX=%04Xh is not provided", ax);
}

uint8_t adapterInPort(uint16_t port) {
    Adapter& a = adapter();
    switch (port) {
        // Each status read advances the clock by one tick and returns 09h inside retrace and 00h
        // outside.
        case 0x3DA: return inRetrace(a.portTicks++) ? 0x09 : 0x00;
        case 0x3C7: return a.dacReading ? 0x03 : 0x00;
        case 0x3C8: return static_cast<uint8_t>(a.dacWriteIndex);
        case 0x3C9: {
            // Returns the component at the read cursor, then advances it; after blue it moves to
            // the next entry, wrapping 255 to 0.
            const uint8_t v = a.dac[a.dacReadIndex * 3 + a.dacReadComponent];
            ++a.portTicks;
            if (++a.dacReadComponent == 3) {
                a.dacReadComponent = 0;
                a.dacReadIndex = (a.dacReadIndex + 1) & 0xFF;
            }
            return v;
        }
        default: fail("reading port %03Xh is not provided", port);
    }
}

void adapterOutPort(uint16_t port, uint8_t value) {
    Adapter& a = adapter();
    switch (port) {
        case 0x3C7:
            a.dacReadIndex = value;
            a.dacReadComponent = 0;
            a.dacReading = true;
            return;
        case 0x3C8:
            a.dacWriteIndex = value;
            a.dacWriteComponent = 0;
            a.dacReading = false;
            return;
        case 0x3C9: {
            // Only the low 6 bits are stored, matching the 6-bit DAC components.
            a.dac[a.dacWriteIndex * 3 + a.dacWriteComponent] = value & 0x3F;
            const uint64_t tick = a.portTicks++;
            a.changed = true;
            if (++a.dacWriteComponent == 3) {
                // One log entry per completed colour, timed by the tick of its third component.
                if (plat::recording())
                    appendLog(a.dacLog, PlatDacWrite{a.dacWriteIndex,
                                                     static_cast<uint32_t>(retraceNumber(tick)),
                                                     inRetrace(tick)});
                a.dacWriteComponent = 0;
                a.dacWriteIndex = (a.dacWriteIndex + 1) & 0xFF;
            }
            return;
        }
        default: fail("writing port %03Xh is not provided", port);
    }
}

}  // namespace plat

bool PlatVideoRead(uint32_t linear, void* dst, uint32_t bytes) {
    Adapter& a = adapter();
    uint32_t offset = 0;
    // A null pointer or a range outside every usable window is refused and counted.
    if (dst == nullptr || !mapWindow(linear, bytes, false, offset)) {
        ++a.refusals;
        return false;
    }
    // Zero bytes succeed when the address lies inside a window, and nothing is copied.
    if (bytes > 0) std::memcpy(dst, a.vram.data() + offset, bytes);
    return true;
}

bool PlatVideoWrite(uint32_t linear, const void* src, uint32_t bytes) {
    Adapter& a = adapter();
    uint32_t offset = 0;
    if (src == nullptr || !mapWindow(linear, bytes, true, offset)) {
        ++a.refusals;
        return false;
    }
    if (bytes > 0) std::memcpy(a.vram.data() + offset, src, bytes);
    // Marks the screen changed even for a zero-byte write.
    a.changed = true;
    return true;
}

PlatModeState PlatCurrentMode(void) {
    const Adapter& a = adapter();
    PlatModeState s{};
    s.kind = a.kind;
    s.number = a.number;
    s.windowPosition[0] = a.windowPosition[0];
    s.windowPosition[1] = a.windowPosition[1];
    s.displayStartX = a.startX;
    s.displayStartY = a.startY;
    if (a.kind == PLAT_MODE_VGA) {
        s.width = 320;
        s.height = 200;
        s.bitsPerPixel = 8;
        s.pitch = 320;
    } else if (a.kind == PLAT_MODE_VESA) {
        s.width = a.vesa.width;
        s.height = a.vesa.height;
        // Reports 15 for any 5:5:5 mode, whether the profile listed it as 15 or 16 bits.
        s.bitsPerPixel = a.vesa.bitsPerPixel == 8 ? 8 : is555(a.vesa) ? 15 : 16;
        s.pitch = a.vesa.bytesPerScanLine;
    }
    return s;
}

PlatFrame PlatScanOut(void) {
    const Adapter& a = adapter();
    PlatFrame f{};
    // Text mode content is not drawn; the hosts get a 640x400 black frame.
    if (a.kind == PLAT_MODE_TEXT) {
        f.width = 640;
        f.height = 400;
        f.rgb.assign(size_t{640} * 400, 0);
        return f;
    }
    const PlatModeState s = PlatCurrentMode();
    f.width = s.width;
    f.height = s.height;
    f.rgb.assign(size_t(s.width) * size_t(s.height), 0);
    const uint32_t bytesPerPixel = s.bitsPerPixel == 8 ? 1 : 2;
    // Mode 13h ignores the display start. For 640x480 at 16 bits (pitch 1280), a start of (10, 2)
    // gives 2 * 1280 + 10 * 2 = 2580.
    const uint64_t start = a.kind == PLAT_MODE_VGA
                               ? 0
                               : uint64_t{a.startY} * uint32_t(s.pitch) + a.startX * bytesPerPixel;
    for (int32_t y = 0; y < s.height; ++y) {
        for (int32_t x = 0; x < s.width; ++x) {
            const uint64_t at = start + uint64_t(y) * uint32_t(s.pitch) + x * bytesPerPixel;
            if (at + bytesPerPixel > a.vram.size()) continue;   // past video memory: black
            uint32_t& out = f.rgb[size_t(y) * size_t(s.width) + size_t(x)];
            if (bytesPerPixel == 1) {
                // The byte is a palette index; it picks a three-byte DAC entry.
                out = dacToRgb(a.dac + a.vram[at] * 3);
                continue;
            }
            // A little-endian 16-bit pixel.
            const uint32_t p = a.vram[at] | uint32_t(a.vram[at + 1]) << 8;
            if (s.bitsPerPixel == 15) {
                out = fiveToEight((p >> 10) & 31) << 16 | fiveToEight((p >> 5) & 31) << 8 |
                      fiveToEight(p & 31);
            } else {
                // Green has 6 bits in 5:6:5 and widens the same way as the DAC components.
                const uint32_t g = (p >> 5) & 63;
                out = fiveToEight((p >> 11) & 31) << 16 | ((g << 2) | (g >> 4)) << 8 |
                      fiveToEight(p & 31);
            }
        }
    }
    return f;
}

// Binary PPM (P6): a text header with width, height and maximum 255, then three bytes per pixel.
bool PlatWriteFramePpm(const char* path) {
    if (path == nullptr) return false;
    const PlatFrame f = PlatScanOut();
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) return false;
    std::vector<uint8_t> bytes;
    bytes.reserve(f.rgb.size() * 3);
    for (uint32_t p : f.rgb) {
        bytes.push_back(static_cast<uint8_t>(p >> 16));
        bytes.push_back(static_cast<uint8_t>(p >> 8));
        bytes.push_back(static_cast<uint8_t>(p));
    }
    const bool ok = std::fprintf(file, "P6\n%d %d\n255\n", f.width, f.height) > 0 &&
                    std::fwrite(bytes.data(), 1, bytes.size(), file) == bytes.size();
    // The file is closed even after a failed write; success needs both the write and the close.
    return std::fclose(file) == 0 && ok;
}

uint8_t* PlatVideoMemory(void) { return adapter().vram.data(); }
uint32_t PlatVideoMemorySize(void) { return kVideoMemorySize; }
void PlatReadDac(uint8_t out[768]) { std::memcpy(out, adapter().dac, 768); }

bool PlatTakeScreenChanged(void) {
    const bool changed = adapter().changed;
    adapter().changed = false;
    return changed;
}

const std::vector<PlatWindowMove>& PlatWindowLog(void) { return adapter().windowLog; }
const std::vector<PlatDacWrite>& PlatDacLog(void) { return adapter().dacLog; }
uint32_t PlatVideoRefusals(void) { return adapter().refusals; }

// Returns the first mode with the number, as a pointer into the profile that the caller may
// change.
PlatVesaMode* PlatFindProfileMode(PlatProfile& profile, uint16_t number) {
    for (PlatVesaMode& m : profile.modes)
        if (m.number == number) return &m;
    return nullptr;
}

PlatProfile PlatDefaultProfile(void) {
    struct Row { uint16_t number, width, height; uint8_t bits; };
    static constexpr Row kModes[] = {
        {0x100, 640, 400, 8},    {0x101, 640, 480, 8},    {0x103, 800, 600, 8},
        {0x105, 1024, 768, 8},   {0x107, 1280, 1024, 8},  {0x10D, 320, 200, 15},
        {0x10E, 320, 200, 16},   {0x110, 640, 480, 15},   {0x111, 640, 480, 16},
        {0x113, 800, 600, 15},   {0x114, 800, 600, 16},   {0x116, 1024, 768, 15},
        {0x117, 1024, 768, 16},  {0x119, 1280, 1024, 15}, {0x11A, 1280, 1024, 16},
    };
    PlatProfile p{};
    p.vesa = true;
    p.vesaVersion = 0x0102;
    p.listPlace = PLAT_LIST_IN_ROM;
    p.listTerminated = true;
    for (const Row& r : kModes) {
        PlatVesaMode m{};
        m.number = r.number;
        m.width = r.width;
        m.height = r.height;
        m.bitsPerPixel = r.bits;
        m.greenMaskSize = r.bits == 16 ? 6 : r.bits == 15 ? 5 : 0;
        m.modeAttributes = 0x1B;        // supported, extended information, colour, graphics
        m.winAAttributes = 0x07;        // exists, readable, writable
        m.winBAttributes = 0x00;
        m.winGranularity = 64;
        m.winSize = 64;
        m.winASegment = 0xA000;
        m.winBSegment = 0x0000;
        // Pitch is width times bytes per pixel, with no padding.
        m.bytesPerScanLine = static_cast<uint16_t>(r.width * (r.bits == 8 ? 1 : 2));
        m.listed = true;
        m.refuseSet = false;
        p.modes.push_back(m);
    }
    p.mouseDriver = true;
    p.refuseLock = false;
    p.dosAllocFailAfter = -1;
    p.retracePeriod = 2000;
    // One status read and 61 DAC entries (3 data accesses each) fit in one retrace: the burst
    // the palette writers are built for.
    p.retraceLength = 1 + 61 * 3;
    return p;
}
