// platform/emulator.h: the controls of the emulated PC, for tests and for the hosts.
//
// The adapter profile says what the video BIOS, the VESA BIOS, the DPMI host and the mouse
// driver answer, so tests can drive every failure path (no VESA, an old version, modes that
// are unlisted or unsupported, odd windows, granularities and pitches, refused mode sets,
// failed conventional-memory allocations, no mouse driver, a refused lock). The rest injects
// input as a host would, captures what the screen shows, and reads back logs of the calls.
#ifndef KESTRINE_PLATFORM_EMULATOR_H
#define KESTRINE_PLATFORM_EMULATOR_H

#include <cstdint>
#include <string>
#include <vector>

#include "platform.h"

//------------------------------------------------------------------------------------------
// Adapter profile
//------------------------------------------------------------------------------------------
struct PlatVesaMode {                   // one mode the VESA BIOS knows
    uint16_t number;
    uint16_t width, height;
    uint8_t bitsPerPixel;               // as reported: 8, 15 or 16
    uint8_t greenMaskSize;              // 6 shows 16-bit pixels as 5:6:5, 5 as 5:5:5
    uint16_t modeAttributes;            // bit 0 supported by the hardware
    uint8_t winAAttributes;             // bit 0 exists, bit 1 readable, bit 2 writable
    uint8_t winBAttributes;
    uint16_t winGranularity;            // KB per window position unit
    uint16_t winSize;                   // KB
    uint16_t winASegment, winBSegment;
    uint16_t bytesPerScanLine;
    bool listed;                        // appears in the controller's mode list
    bool refuseSet;                     // 4F02h refuses it
};

enum PlatModeListPlace : int32_t {
    PLAT_LIST_IN_ROM = 0,               // in the BIOS ROM at C000h
    PLAT_LIST_IN_RESERVED = 1,          // inside the caller's buffer, at offset 34
    PLAT_LIST_IN_OEM_AREA = 2,          // inside the caller's 512-byte buffer, at offset 300
};

struct PlatProfile {
    bool vesa;                          // false: INT 10h 4Fxxh answers nothing
    uint16_t vesaVersion;               // BCD major.minor, 0102h for 1.2
    PlatModeListPlace listPlace;
    bool listTerminated;                // false: the list has no FFFFh end
    std::vector<PlatVesaMode> modes;
    bool mouseDriver;                   // false: INT 33h leaves every register alone
    bool refuseLock;                    // DPMI 0600h fails
    int32_t dosAllocFailAfter;          // 0100h fails once this many more succeed; -1 never
    uint32_t retracePeriod;             // port ticks from one vertical retrace to the next
    uint32_t retraceLength;             // port ticks that 3DAh bit 3 stays set
};

PlatProfile PlatDefaultProfile(void);   // VESA 1.2 with the fifteen usual modes, mouse present
PlatVesaMode* PlatFindProfileMode(PlatProfile& profile, uint16_t number);  // null if absent

// Resets the whole machine to power-on state with this profile: memory, adapter (text mode),
// DAC, mouse driver, keyboard, clock, frame count, logs and the host's input script.
void PlatResetMachine(const PlatProfile& profile);
PlatProfile& PlatMachineProfile(void);  // the live profile; changes apply from the next call

//------------------------------------------------------------------------------------------
// Host selection and process exit
//------------------------------------------------------------------------------------------
enum PlatHostKind : int32_t {
    PLAT_HOST_AUTO = 0,                 // window when built with SDL2 and a display exists
    PLAT_HOST_HEADLESS = 1,
    PLAT_HOST_WINDOW = 2,
};

// Chooses the host (KESTRINE_HOST=headless or window overrides AUTO); closes the current one.
//
// How a program's headless run (chosen by KESTRINE_HOST or for want of a display) goes:
//   - A program that reads input (polls the keyboard, the shift flags or the clock: the calls
//     that run PlatPump) can wait for input that never comes, so its run always ends: the host
//     types the end after the input script, or at once without one, and stops a program that
//     goes on polling (see hosts/headless.cpp).
//   - A program that never reads input is not ended: it draws as many frames as it likes and
//     ends by itself. Only a script's `limit` stops it.
//   - "platform: no display can be opened; running headless" is said only by a program that has
//     the window host linked in (it wanted a window), and "no window can be opened" only when
//     a window was asked for; "no input script ..." only when the end is typed for want of a
//     script, which needs input polled. A program that neither has the window host nor reads
//     input says nothing.
// A caller that chooses PLAT_HOST_HEADLESS here drives the machine itself: without an input
// script its run is not ended, whatever it polls.
void PlatSelectHost(PlatHostKind kind);
PlatHostKind PlatActiveHost(void);      // starts the host when none runs yet

// Closes the window host's window the way its close button does (the program then reads the
// keys that closing types). False when the host is headless or no window is open.
bool PlatRequestWindowClose(void);

// The hook receives the status of PlatExit after output is flushed; when it returns, the
// process exits. Tests install one that throws. Null removes it.
typedef void (*PlatExitHook)(int32_t status);
void PlatSetExitHook(PlatExitHook hook);

// Reads a headless input script (see hosts/headless.cpp for its lines) in place of the one
// named by KESTRINE_SCRIPT. False with a message on the error stream for a bad line, or when
// the host is not headless.
bool PlatLoadInputScript(const std::string& text);

//------------------------------------------------------------------------------------------
// Input, as a host delivers it
//------------------------------------------------------------------------------------------
#define PLAT_BUTTON_LEFT 0x01
#define PLAT_BUTTON_RIGHT 0x02
#define PLAT_BUTTON_MIDDLE 0x04

void PlatKeyPress(uint8_t code);             // an ordinary key: its character code, 1..255
void PlatExtendedKeyPress(uint8_t scanCode); // an extended key: 0, then its scan code
void PlatSetShiftFlags(uint8_t flags);       // bit 0 right Shift, 1 left Shift, 2 Ctrl, 3 Alt
uint8_t PlatShiftFlags(void);
void PlatMouseMotion(int32_t mickeysX, int32_t mickeysY);  // queued until the next pump
void PlatMouseButtons(uint32_t buttons);                   // PLAT_BUTTON_* held; queued
uint32_t PlatFrameCount(void);               // PlatFrameDone calls since the reset

//------------------------------------------------------------------------------------------
// The screen
//------------------------------------------------------------------------------------------
enum PlatModeKind : int32_t { PLAT_MODE_TEXT = 0, PLAT_MODE_VGA = 1, PLAT_MODE_VESA = 2 };

struct PlatModeState {
    PlatModeKind kind;
    uint16_t number;                    // 3, 13h or the VESA mode number
    int32_t width, height;              // pixels (text mode: 0)
    int32_t bitsPerPixel;               // 8, 15 or 16 as scanned out
    int32_t pitch;                      // bytes per scan line
    uint32_t windowPosition[2];         // windows A and B, in granularity units
    uint32_t displayStartX, displayStartY;
};
PlatModeState PlatCurrentMode(void);

// What the screen shows, as 0xRRGGBB pixels: 8-bit modes through the DAC, 15-bit as 5:5:5,
// 16-bit as 5:6:5; text mode as a blank 640 x 400 frame.
struct PlatFrame {
    int32_t width, height;
    std::vector<uint32_t> rgb;
};
PlatFrame PlatScanOut(void);
bool PlatWriteFramePpm(const char* path);    // binary PPM of PlatScanOut; false if unwritable

uint8_t* PlatVideoMemory(void);              // the 4 MB of video memory, for tests and hosts
uint32_t PlatVideoMemorySize(void);
void PlatReadDac(uint8_t out[768]);          // the 256 DAC entries, 6-bit red, green, blue
bool PlatTakeScreenChanged(void);            // video memory or DAC written since the last take

//------------------------------------------------------------------------------------------
// Logs and counters
//------------------------------------------------------------------------------------------
// The call, window and DAC logs fill only while recording is on. It is off when the process
// starts, so that a long run keeps no history; tests that read the logs turn it on. Resetting
// the machine empties the logs and leaves the switch as it is.
void PlatRecordCalls(bool on);
bool PlatRecordingCalls(void);

struct PlatCallRecord {
    int32_t intNo;                      // the interrupt; 10h for INT 10h simulated by DPMI 0300h
    bool simulated;                     // made through DPMI 0300h
    uint32_t eax, ebx, ecx, edx;        // registers on entry
};
const std::vector<PlatCallRecord>& PlatCallLog(void);
int32_t PlatCountCalls(int32_t intNo, uint32_t ax);   // calls of intNo with AX (low 16 bits)
void PlatClearLogs(void);

struct PlatWindowMove {
    uint32_t window;                    // 0 A, 1 B
    uint32_t position;                  // granularity units
};
const std::vector<PlatWindowMove>& PlatWindowLog(void);

struct PlatDacWrite {                   // one DAC entry completed through port 3C9h
    uint32_t index;
    uint32_t retrace;                   // number of the retrace period it fell into
    bool inRetrace;                     // whether 3DAh bit 3 was set when it was written
};
const std::vector<PlatDacWrite>& PlatDacLog(void);

uint32_t PlatVideoRefusals(void);       // video window accesses refused since the reset
uint32_t PlatLowRefusals(void);         // conventional memory accesses refused since the reset
int32_t PlatDosBlocksInUse(void);       // DPMI 0100h blocks not yet released

struct PlatMouseDriverState {
    bool handlerInstalled;
    uint32_t callMask;
    int32_t hideCount;                  // 0002h calls since the reset
    uint32_t ratioX, ratioY;            // 000Fh mickeys per 8 pixels
    int16_t mickeysX, mickeysY;         // running counts
    uint32_t buttons;                   // PLAT_BUTTON_* as the driver last reported them
    int32_t pendingEvents;              // queued, not yet delivered
    int32_t lockedRegions;              // DPMI 0600h calls that succeeded
};
PlatMouseDriverState PlatMouseDriver(void);

#endif  // KESTRINE_PLATFORM_EMULATOR_H
