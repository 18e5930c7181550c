// devices/video_modes.cpp: screen modes of the DOS device. Owns the mode table and the display
// block, parses mode texts such as "640x480x15x1", sets VGA mode 13h through the video BIOS or
// a VESA mode through the VESA BIOS, and returns to text mode. VESA calls are real-mode BIOS
// calls made through the DPMI host's simulation (0300h) with a 512-byte conventional-memory
// buffer (0100h, 0101h) that is released after each call.
//
// The BIOS is platform input and is checked as such: the mode list is searched in a copy of
// the controller block (the list may lie inside the buffer, which is gone by then) and never
// past a fixed number of entries; a mode whose information call failed, or whose window
// granularity, window size or scan-line length could not drive the bank walk, or whose pixel
// size disagrees with its row, counts as unsupported.
#include "devices/video_modes.h"

#include <bit>
#include <cstring>

namespace {

constexpr KsDosMode kModeTable[ks::kDosModeCount] = {
    {320, 200, 8, 1, KS_DOS_MODE_VGA, 0x13},     {640, 400, 8, 1, KS_DOS_MODE_VESA, 0x100},
    {640, 480, 8, 1, KS_DOS_MODE_VESA, 0x101},   {800, 600, 8, 1, KS_DOS_MODE_VESA, 0x103},
    {1024, 768, 8, 1, KS_DOS_MODE_VESA, 0x105},  {1280, 1024, 8, 1, KS_DOS_MODE_VESA, 0x107},
    {320, 200, 16, 1, KS_DOS_MODE_VESA, 0x10E},  {800, 600, 16, 1, KS_DOS_MODE_VESA, 0x114},
    {1024, 768, 16, 1, KS_DOS_MODE_VESA, 0x117}, {1280, 1024, 16, 1, KS_DOS_MODE_VESA, 0x11A},
    {640, 480, 16, 1, KS_DOS_MODE_VESA, 0x111},  {320, 200, 15, 1, KS_DOS_MODE_VESA, 0x10D},
    {640, 480, 15, 1, KS_DOS_MODE_VESA, 0x110},  {800, 600, 15, 1, KS_DOS_MODE_VESA, 0x113},
    {1024, 768, 15, 1, KS_DOS_MODE_VESA, 0x116}, {1280, 1024, 15, 1, KS_DOS_MODE_VESA, 0x119},
};

constexpr size_t kMaxModeText = 14;
constexpr uint32_t kInfoBufferBytes = 512;
constexpr uint32_t kModeInfoBytes = 270;
constexpr int32_t kMaxListEntries = 1024;      // a list without its end stops here
constexpr uint16_t kListEnd = 0xFFFF;
constexpr uint32_t kVgaWindow = 0xA0000;
constexpr uint32_t kVgaClearBytes = 65535;

static_assert(std::endian::native == std::endian::little,
              "the BIOS blocks are copied into records as they lie in memory");

KsDosDisplayState gDisplay{};

// The last controller block as it lay in conventional memory, and where it lay there.
uint8_t gInfoCopy[kInfoBufferBytes];
uint32_t gInfoBase = 0;
bool gHaveInfoCopy = false;

// INT 10h in real mode through DPMI 0300h (BL = 10h, BH = 0, CX = 0 stack words).
void callVideoBios(PlatRealModeCall& rm) {
    PlatRegs in{};
    in.eax = 0x0300;
    in.ebx = 0x0010;
    PlatSRegs s{};
    s.data = &rm;
    PlatRegs out{};
    PlatIntCall(0x31, &in, &out, &s);
}

uint16_t read16(const uint8_t* p) { return static_cast<uint16_t>(p[0] | p[1] << 8); }

// One word of the mode list: from the saved controller block when it lies there, otherwise
// from conventional memory. False when the address is not readable.
bool readListWord(uint32_t linear, uint16_t& word) {
    if (gHaveInfoCopy && linear >= gInfoBase && linear - gInfoBase <= kInfoBufferBytes - 2) {
        word = read16(gInfoCopy + (linear - gInfoBase));
        return true;
    }
    uint8_t bytes[2];
    if (!PlatLowRead(linear, bytes, 2)) return false;
    word = read16(bytes);
    return true;
}

// Zeroes a conventional-memory buffer so that a BIOS call that fails leaves nothing stale.
void clearBuffer(uint32_t linear, uint32_t bytes) {
    static const uint8_t kZeros[kInfoBufferBytes] = {};
    PlatLowWrite(linear, kZeros, bytes);
}

// A granularity that divides 64 KB into whole units and a window of at least 64 KB: the
// bank walk moves the window by whole 64 KB banks.
bool usableWindows(const KsDosModeInfo& info) {
    const uint32_t g = info.WinGranularity;
    return g >= 1 && g <= 64 && 64 % g == 0 && info.WinSize >= 64 && info.BytesPerScanLine != 0;
}

void deriveModeFields(KsDosModeInfo& info) {
    if ((info.WinAAttributes & 0x05) == 0x05) {
        info.windowSegment = info.WinASegment;
        info.writeWindow = 0;
    } else if ((info.WinBAttributes & 0x05) == 0x05) {
        info.windowSegment = info.WinBSegment;
        info.writeWindow = 1;
    } else {
        info.windowSegment = 0xA000;
        info.writeWindow = 0;
    }
    info.readWindow = (info.WinAAttributes & 0x02) == 0 ? 1 : 0;
    // Reads are addressed at the read window's own segment, which need not be the written
    // window's (A readable at A000h beside B writable at B000h).
    info.readSegment = info.readWindow != 0 ? info.WinBSegment : info.WinASegment;
    if (info.readSegment == 0) info.readSegment = info.windowSegment;
    if (usableWindows(info)) {
        info.bankStep = static_cast<uint16_t>(64 / info.WinGranularity);
    } else {
        info.bankStep = 0;
        info.ModeAttributes &= static_cast<uint16_t>(~0x0001u);
    }
    info.pitch = info.BytesPerScanLine;
    if (info.BitsPerPixel == 15) info.BitsPerPixel = 16;   // stored in two bytes
}

void fillVgaModeInfo(const KsDosMode& row) {
    KsDosModeInfo& info = gDisplay.modeInfo;
    std::memset(&info, 0, sizeof info);
    info.WinGranularity = 64;
    info.WinSize = 64;
    info.WinASegment = 0xA000;
    info.BytesPerScanLine = static_cast<uint16_t>(row.depth / 8 * row.width);
    info.XResolution = row.width;
    info.YResolution = row.height;
    info.BitsPerPixel = row.depth;
    info.windowSegment = 0xA000;
    info.readSegment = 0xA000;
    info.writeWindow = 0;
    info.bankStep = 0;
    info.pitch = info.BytesPerScanLine;
}

// The pixel size the BIOS reports must be the row's: 8 bits for an 8-bit row, two bytes (15
// or 16 bits, recorded as 16) for a 15- or 16-bit row. Every copy to and from the screen steps
// by the reported size while the rasters and pointer blocks are sized by the row.
bool depthAgrees(const KsDosMode& row, const KsDosModeInfo& info) {
    return row.depth == 8 ? info.BitsPerPixel == 8 : info.BitsPerPixel == 16;
}

const KsDosMode* findRow(const int64_t numbers[4]) {
    for (const KsDosMode& row : kModeTable) {
        if (numbers[0] == row.width && numbers[1] == row.height && numbers[2] == row.depth &&
            numbers[3] == row.buffers)
            return &row;
    }
    return nullptr;
}

}  // namespace

namespace ks {

KsDosDisplayState& dosDisplay() { return gDisplay; }
const KsDosMode* dosModeTable() { return kModeTable; }

}  // namespace ks

int32_t KsDosSetVideoMode(const char* modeText, KsDosMode* out) {
    if (modeText == nullptr) return 1;
    size_t length = 0;
    while (length <= kMaxModeText && modeText[length] != '\0') ++length;
    if (length > kMaxModeText) return 1;

    // Digits build the current number; any other character moves on to the next. Fourteen
    // characters keep every number far inside 64 bits.
    int64_t numbers[4] = {0, 0, 0, 0};
    int32_t separators = 0;
    for (size_t i = 0; i < length && separators < 4; ++i) {
        const char c = modeText[i];
        if (c >= '0' && c <= '9') {
            numbers[separators] = numbers[separators] * 10 + (c - '0');
        } else {
            ++separators;
        }
    }
    if (separators != 3) return 1;
    const KsDosMode* row = findRow(numbers);
    if (row == nullptr) return 1;

    if (row->kind == KS_DOS_MODE_VGA) {
        static const uint8_t kZeros[kVgaClearBytes] = {};
        KsDosSetBiosMode(row->mode);
        PlatVideoWrite(kVgaWindow, kZeros, kVgaClearBytes);
        fillVgaModeInfo(*row);
        gDisplay.banked = 0;
    } else if (row->kind == KS_DOS_MODE_VESA) {
        if (KsDosGetVesaInfo(gDisplay.vesaInfo) != 0) return -1;
        if (std::memcmp(gDisplay.vesaInfo, "VESA", 4) != 0) return -1;
        if (read16(gDisplay.vesaInfo + 4) < 0x0100) return -2;
        gDisplay.banked = 1;
        if (KsDosCheckVesaMode(row->mode) != 0 || !depthAgrees(*row, gDisplay.modeInfo)) return 1;
        if (KsDosSetVesaMode(row->mode) != 0) return 1;
    } else {
        return 1;
    }
    if (out != nullptr) *out = *row;
    return 0;
}

int32_t KsDosCheckVesaMode(uint16_t mode) {
    const uint32_t list = KsDosGetVesaModeList(gDisplay.vesaInfo);
    for (int32_t i = 0; i < kMaxListEntries; ++i) {
        uint16_t entry = kListEnd;
        if (!readListWord(list + 2 * uint32_t(i), entry) || entry == kListEnd) return 1;
        if (entry == mode) {
            KsDosGetVesaModeInfo(mode, &gDisplay.modeInfo);
            return (gDisplay.modeInfo.ModeAttributes & 0x0001) != 0 ? 0 : 1;
        }
    }
    return 1;
}

int32_t KsDosGetVesaInfo(uint8_t* out) {
    if (out == nullptr) return 1;
    uint16_t selector = 0;
    const uint32_t buffer = KsDosAllocDosMemory(kInfoBufferBytes, &selector);
    if (buffer == 0) return 1;
    clearBuffer(buffer, kInfoBufferBytes);
    PlatRealModeCall rm{};
    rm.eax = 0x4F00;
    rm.es = static_cast<uint16_t>(buffer >> 4);
    rm.edi = 0;
    callVideoBios(rm);
    const bool ok = (rm.eax & 0xFFFF) == 0x004F && PlatLowRead(buffer, gInfoCopy, kInfoBufferBytes);
    if (ok) {
        gInfoBase = buffer;
        gHaveInfoCopy = true;
        std::memcpy(out, gInfoCopy, 256);
    }
    KsDosFreeDosMemory(selector);
    return ok ? 0 : 1;
}

int32_t KsDosGetVesaModeInfo(uint16_t mode, KsDosModeInfo* out) {
    if (out == nullptr) return 0;
    uint8_t block[kModeInfoBytes] = {};
    uint16_t selector = 0;
    const uint32_t buffer = KsDosAllocDosMemory(kInfoBufferBytes, &selector);
    if (buffer != 0) {
        clearBuffer(buffer, kInfoBufferBytes);
        PlatRealModeCall rm{};
        rm.eax = 0x4F01;
        rm.ecx = mode;
        rm.es = static_cast<uint16_t>(buffer >> 4);
        rm.edi = 0;
        callVideoBios(rm);
        // A failed call leaves the block zero: the mode then reads as unsupported.
        if ((rm.eax & 0xFFFF) != 0x004F || !PlatLowRead(buffer, block, kModeInfoBytes))
            std::memset(block, 0, sizeof block);
        KsDosFreeDosMemory(selector);
    }
    std::memcpy(out, block, kModeInfoBytes);
    deriveModeFields(*out);
    return 0;
}

int32_t KsDosSetVesaMode(uint16_t mode) {
    PlatRealModeCall rm{};
    rm.eax = 0x4F02;
    rm.ebx = mode & 0x3FFFu;            // windowed access; the BIOS clears video memory
    callVideoBios(rm);
    if ((rm.eax & 0xFFFF) != 0x004F) return 1;
    rm = PlatRealModeCall{};
    rm.eax = 0x4F07;                    // display start: first pixel of the first scan line
    rm.ebx = 0;
    rm.ecx = 0;
    rm.edx = 0;
    callVideoBios(rm);
    return 0;
}

uint32_t KsDosGetVesaModeList(const uint8_t* vesaInfo) {
    if (vesaInfo == nullptr) return 0;
    const uint32_t offset = read16(vesaInfo + 14);
    const uint32_t segment = read16(vesaInfo + 16);
    return segment * 16 + offset;
}

void KsDosSetBiosMode(uint16_t mode) {
    PlatRegs r{};
    r.eax = mode & 0xFFu;               // AH = 00h, AL = mode
    PlatIntCall(0x10, &r, &r, nullptr);
}

int32_t KsDosSetTextMode(void) {
    PlatRegs r{};
    r.eax = 0x0003;
    PlatIntCall(0x10, &r, &r, nullptr);
    return 0;
}

int32_t KsDosCloseVesaMode(void) { return KsDosSetTextMode(); }

int32_t KsDosRestoreTextMode(const KsDosMode* mode) {
    if (mode != nullptr && mode->kind == KS_DOS_MODE_VESA) return KsDosCloseVesaMode();
    return KsDosSetTextMode();
}

uint32_t KsDosAllocDosMemory(uint32_t bytes, uint16_t* selector) {
    if (bytes == 0 || bytes > 0xFFFF0u) return 0;   // BX holds at most FFFFh paragraphs
    PlatRegs r{};
    r.eax = 0x0100;
    r.ebx = (bytes + 15) / 16;
    PlatIntCall(0x31, &r, &r, nullptr);
    if ((r.flags & PLAT_FLAG_CARRY) != 0) return 0;
    if (selector != nullptr) *selector = static_cast<uint16_t>(r.edx);
    return (r.eax & 0xFFFF) * 16;
}

int32_t KsDosFreeDosMemory(uint16_t selector) {
    PlatRegs r{};
    r.eax = 0x0101;
    r.edx = selector;
    PlatIntCall(0x31, &r, &r, nullptr);
    return (r.flags & PLAT_FLAG_CARRY) != 0 ? 1 : 0;
}
