// platform/machine.h: what the files of the emulated PC share. machine.cpp owns conventional
// memory, the DPMI host, the interrupt dispatcher, the call log, the frame count, the host and
// process exit; adapter.cpp the video BIOS, video memory, windows, DAC and scan-out; input.cpp
// the mouse driver, keyboard, shift flags and clock. Nothing outside platform/ includes this.
#ifndef KESTRINE_PLATFORM_MACHINE_H
#define KESTRINE_PLATFORM_MACHINE_H

#include <cstdint>
#include <memory>
#include <string>

#include "emulator.h"

namespace plat {

constexpr uint32_t kLowMemorySize = 0x100000;     // 1 MB of real-mode address space
constexpr uint32_t kVideoHoleStart = 0xA0000;     // video windows; not conventional memory
constexpr uint32_t kRomStart = 0xC0000;           // BIOS ROM: readable, written by the BIOS only
constexpr uint16_t kRomSegment = 0xC000;

// Reports a call the machine does not provide and ends the process (PLAT_EXIT_FAULT).
[[noreturn]] void fail(const char* format, ...) __attribute__((format(printf, 1, 2)));

PlatProfile& profile();
bool recording();                       // whether the call and window logs fill
int32_t lockedRegions();                // DPMI 0600h calls that succeeded

// Raw conventional memory for the emulated BIOS: the same bounds as the public calls, plus
// the ROM area for writes. False when the range does not fit.
bool biosWrite(uint32_t linear, const void* src, uint32_t bytes);
bool biosRead(uint32_t linear, void* dst, uint32_t bytes);

// adapter.cpp
void resetAdapter();
void videoBios(PlatRealModeCall& r);    // INT 10h on real-mode registers
uint8_t adapterInPort(uint16_t port);
void adapterOutPort(uint16_t port, uint8_t value);
void clearAdapterLogs();

// input.cpp
void resetInput();
void keyboardBios(PlatRegs& r);         // INT 16h
void clockBios(PlatRegs& r);            // INT 1Ah
void dosConsole(PlatRegs& r);           // INT 21h
void mouseDriver(PlatRegs& r, PlatSRegs* s);  // INT 33h
void deliverMouseEvents();
void noteFrameDone();

// The back end that shows the screen and supplies input.
class Host {
public:
    virtual ~Host() = default;
    virtual PlatHostKind kind() const = 0;
    virtual void pump() = 0;                    // gather input; present when the screen changed
    virtual void frameDone(uint32_t frame) = 0; // a frame is complete; frame counts from 1
    virtual void keyWait() = 0;                 // the program keeps polling an empty keyboard
    virtual uint32_t ticks() = 0;               // BIOS ticks (18.2 per second) since midnight
    virtual void modeChanged() = 0;             // the video mode was set
    virtual bool requestClose() = 0;            // close the window as its close button does
    virtual void close() = 0;                   // release the display; the process ends next
};

Host& host();                                   // starts the chosen host on first use
// driven: the caller chose the headless host through PlatSelectHost and feeds input itself,
// so a run without a script is not ended for want of one.
std::unique_ptr<Host> makeHeadlessHost(bool driven);
std::unique_ptr<Host> makeWindowHost();         // null when there is no display to open

// The window host lives in a target of its own (kestrine_window) so that programs which never
// open a window do not link SDL2; when it is linked in, it hands makeWindowHost its opener.
typedef std::unique_ptr<Host> (*WindowHostOpener)();
void setWindowHostOpener(WindowHostOpener opener);
bool windowHostLinked();                        // whether the window host registered itself

bool loadHeadlessScript(Host& host, const std::string& text);

}  // namespace plat

#endif
