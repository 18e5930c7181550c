// platform/platform.h: the emulated PC that the DOS device and the demo programs run on.
//
// Everything the library and the programs would get from DOS, the BIOS, the DPMI host, the
// VGA hardware and the mouse driver comes through the calls below, and through nothing else:
//   - PlatIntCall: the software interrupts (INT 10h video and VESA BIOS, INT 16h shift flags,
//     INT 1Ah tick count, INT 21h function 06h console input, INT 31h DPMI, INT 33h mouse).
//     Only the functions the library and programs use are there; any other call stops the
//     process loudly, because it means the caller expects a service that does not exist.
//   - PlatInPort / PlatOutPort: the VGA DAC (3C7h, 3C8h, 3C9h) and input status (3DAh) ports.
//   - PlatLowRead / PlatLowWrite: the 1 MB of conventional memory, by linear address.
//   - PlatVideoRead / PlatVideoWrite: the video memory windows at A0000h (and wherever the
//     mode's windows sit), mapped onto the current bank of 4 MB of video memory.
// Memory and window calls check the whole range first and refuse (return false, touching
// nothing) any access that does not lie wholly inside what the machine has there.
//
// Mouse events reach the handler installed with INT 33h 000Ch only inside PlatPump, which the
// keyboard, shift-flag and clock calls run first (the program's polls), never in the middle of
// other code. The emulator's own controls (profiles, event injection, logs, frame capture) are
// in platform/emulator.h.
#ifndef KESTRINE_PLATFORM_H
#define KESTRINE_PLATFORM_H

#include <cstddef>
#include <cstdint>

//------------------------------------------------------------------------------------------
// Registers
//------------------------------------------------------------------------------------------
#define PLAT_FLAG_CARRY 0x0001u         // set by DPMI calls that fail
#define PLAT_FLAG_ZERO 0x0040u          // set by INT 21h 06h when no key is waiting

struct PlatRegs {                       // the general registers of one interrupt call
    uint32_t eax, ebx, ecx, edx, esi, edi, ebp;
    uint32_t flags;                     // PLAT_FLAG_* bits as the call left them
};

// The mouse driver calls the handler with AX = the events that happened AND the call mask,
// BX = button state (bit 0 left, 1 right, 2 middle), CX, DX = the driver's cursor position and
// SI, DI = its running horizontal and vertical mickey counts (signed 16-bit, sign-extended).
typedef void (*PlatMouseHandler)(const PlatRegs* regs);

struct PlatSRegs {                      // segment registers and the far pointers of a call
    uint16_t es, ds, fs, gs;
    void* data;                         // DPMI 0300h: the PlatRealModeCall; 0600h: the region
    PlatMouseHandler handler;           // INT 33h 000Ch: the event handler (ES:EDX on a PC)
};

// The DPMI real-mode call structure (DPMI 0300h): the registers of the simulated real-mode
// interrupt, in and out. Segment:offset pairs inside it address conventional memory.
struct PlatRealModeCall {
    uint32_t edi, esi, ebp, reserved, ebx, edx, ecx, eax;
    uint16_t flags, es, ds, fs, gs, ip, cs, sp, ss;
};
static_assert(offsetof(PlatRealModeCall, eax) == 28 && offsetof(PlatRealModeCall, ss) == 48,
              "the real-mode call structure keeps its 50-byte layout");

//------------------------------------------------------------------------------------------
// Calls
//------------------------------------------------------------------------------------------
// Runs software interrupt intNo with the registers in `in`, leaving the results in `out` (which
// may be `in`). Returns the resulting EAX. sregs is needed by DPMI 0300h and 0600h and by
// INT 33h 000Ch, and may be null elsewhere.
uint32_t PlatIntCall(int32_t intNo, const PlatRegs* in, PlatRegs* out, PlatSRegs* sregs);

uint8_t PlatInPort(uint16_t port);                  // 3C7h, 3C8h, 3C9h, 3DAh
void PlatOutPort(uint16_t port, uint8_t value);     // 3C7h, 3C8h, 3C9h

// Conventional memory: writes below A0000h, reads below A0000h and from the ROM area
// C0000h..FFFFFh. False (nothing copied) when any byte of the range lies outside.
bool PlatLowRead(uint32_t linear, void* dst, uint32_t bytes);
bool PlatLowWrite(uint32_t linear, const void* src, uint32_t bytes);

// Video memory through the windows of the current mode: the whole range must lie in one
// window that allows the access (readable or writable) and land inside video memory at that
// window's position. False (nothing copied) otherwise, also in text mode.
bool PlatVideoRead(uint32_t linear, void* dst, uint32_t bytes);
bool PlatVideoWrite(uint32_t linear, const void* src, uint32_t bytes);

// Delivers pending input (mouse events to the handler) and lets the host show the screen.
// The keyboard, shift-flag and clock interrupts run it first.
void PlatPump(void);

// The display device calls this when a batch of screen updates is complete (one frame): the
// window host presents, the headless host advances its clock and replays its input script.
void PlatFrameDone(void);

// Ends the process: flushes output, closes the host, then exits with status (or hands the
// status to the hook tests installed with PlatSetExitHook).
[[noreturn]] void PlatExit(int32_t status);

// Exit statuses of the platform's own, apart from the programs' 0 and 255 (-1). Neither is 124,
// the status `timeout` gives a command it stopped.
#define PLAT_EXIT_FAULT 70              // a call the emulated PC does not provide, or the
                                        // window host lost its display
#define PLAT_EXIT_LIMIT 3               // a headless run reached its frame limit, or its
                                        // program went on polling after the input ended

#endif  // KESTRINE_PLATFORM_H
