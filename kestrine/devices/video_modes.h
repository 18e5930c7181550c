// devices/video_modes.h: the DOS device's screen modes: the mode table, the mode text parser,
// the VESA BIOS calls (controller and mode information, mode set) made through the DPMI
// host's real-mode simulation with conventional-memory buffers, and the return to text mode.
// The current mode's information and the VESA controller information live in the display
// block, which the presentation routines read for their window moves.
#ifndef KESTRINE_DEVICES_VIDEO_MODES_H
#define KESTRINE_DEVICES_VIDEO_MODES_H

#include <cstddef>
#include <cstdint>

#include "platform.h"

#define KS_DOS_MODE_VGA 1
#define KS_DOS_MODE_VESA 2

struct KsDosMode {                      // one row of the mode table
    uint16_t width;
    uint16_t height;
    uint8_t depth;                      // 8, 15 or 16
    uint8_t buffers;                    // 1 in every row
    uint8_t kind;                       // KS_DOS_MODE_VGA or KS_DOS_MODE_VESA
    uint16_t mode;                      // BIOS mode number (VGA) or VESA mode number
};

// The VESA mode information block as the BIOS returns it (the first 270 bytes of the buffer,
// the standard's field names), followed by what the device derives from it.
struct KsDosModeInfo {
    uint16_t ModeAttributes;            // bit 0: supported by the hardware
    uint8_t WinAAttributes;             // bit 0 exists, bit 1 readable, bit 2 writable
    uint8_t WinBAttributes;
    uint16_t WinGranularity;            // KB
    uint16_t WinSize;                   // KB
    uint16_t WinASegment;
    uint16_t WinBSegment;
    uint32_t WinFuncPtr;
    uint16_t BytesPerScanLine;
    uint16_t XResolution;
    uint16_t YResolution;
    uint8_t XCharSize;
    uint8_t YCharSize;
    uint8_t NumberOfPlanes;
    uint8_t BitsPerPixel;
    uint8_t NumberOfBanks;
    uint8_t MemoryModel;
    uint8_t BankSize;
    uint8_t NumberOfImagePages;
    uint8_t Reserved1;
    uint8_t RedMaskSize;
    uint8_t RedFieldPosition;
    uint8_t GreenMaskSize;
    uint8_t GreenFieldPosition;
    uint8_t BlueMaskSize;
    uint8_t BlueFieldPosition;
    uint8_t RsvdMaskSize;
    uint8_t RsvdFieldPosition;
    uint8_t DirectColorModeInfo;
    uint32_t PhysBasePtr;
    uint32_t OffScreenMemOffset;
    uint16_t OffScreenMemSize;
    uint8_t Reserved2[220];             // the rest of the 270 bytes
    // Derived by the device:
    uint16_t windowSegment;             // real-mode segment of the window written through
    uint16_t writeWindow;               // 0 window A, 1 window B
    uint16_t bankStep;                  // granularity units per 64 KB bank; 0 for VGA
    uint32_t pitch;                     // bytes per scan line
    uint16_t readWindow;                // 1 when reads must go through window B
    uint16_t readSegment;               // real-mode segment of the window read through
};
static_assert(offsetof(KsDosModeInfo, BytesPerScanLine) == 16 &&
                  offsetof(KsDosModeInfo, BitsPerPixel) == 25 &&
                  offsetof(KsDosModeInfo, GreenMaskSize) == 33 &&
                  offsetof(KsDosModeInfo, windowSegment) == 270,
              "the information block keeps the BIOS's layout");

// The display block: what mode setting records for the copy routines that reach the screen.
struct KsDosDisplayState {
    PlatRealModeCall bankCall;          // the call structure of every window move
    uint8_t vesaInfo[256];              // the VESA controller information
    KsDosModeInfo modeInfo;             // the current mode
    int32_t backStride;                 // bytes per row of the back buffer being presented
    uint16_t windowPosition;            // the window position last set, granularity units
    uint16_t banked;                    // 0 VGA (direct access at A0000h), 1 VESA (window moves)
    const uint8_t (*font)[8];           // 96 glyphs of 8x8 text, characters 32 to 127
    const uint32_t* spanDither;         // copy of the raster state's ditherX, for the span loops
    int32_t blitRowBytes;               // transparent blit: row width in bytes
    int32_t blitScreenSkip;             // transparent blit: pitch minus the row width
};

int32_t KsDosSetVideoMode(const char* modeText, KsDosMode* out);  // 0; 1; -1 no VESA; -2 old VESA
int32_t KsDosCheckVesaMode(uint16_t mode);                         // 0 listed and supported, else 1
int32_t KsDosGetVesaInfo(uint8_t* out);                            // 256 bytes; 0 ok, 1 failed
int32_t KsDosGetVesaModeInfo(uint16_t mode, KsDosModeInfo* out);   // 0; unsupported when it failed
int32_t KsDosSetVesaMode(uint16_t mode);                           // 0 set, 1 refused
uint32_t KsDosGetVesaModeList(const uint8_t* vesaInfo);            // linear address of the list
void KsDosSetBiosMode(uint16_t mode);
int32_t KsDosSetTextMode(void);                                    // 0
int32_t KsDosCloseVesaMode(void);                                  // 0
int32_t KsDosRestoreTextMode(const KsDosMode* mode);               // 0
uint32_t KsDosAllocDosMemory(uint32_t bytes, uint16_t* selector);  // linear address; 0 refused
int32_t KsDosFreeDosMemory(uint16_t selector);                     // 0 ok, 1 failed

namespace ks {

KsDosDisplayState& dosDisplay();        // the one display block
const KsDosMode* dosModeTable();        // the sixteen rows, in search order
constexpr int32_t kDosModeCount = 16;

}  // namespace ks

#endif
