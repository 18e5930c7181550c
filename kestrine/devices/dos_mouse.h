// devices/dos_mouse.h: the DOS device's mouse: the state record that the driver's event
// handler keeps up to date, and the main line's reads and settings of it.
#ifndef KESTRINE_DEVICES_DOS_MOUSE_H
#define KESTRINE_DEVICES_DOS_MOUSE_H

#include <cstdint>

#include "kestrine.h"
#include "platform.h"

// Written by the event handler and by the main line; nothing else is shared with the handler.
struct KsDosMouseState {
    uint16_t buttons;                   // bit 1 left down, bit 3 right down, bit 5 middle pressed
    int16_t x, y;                       // pixels
    int32_t rawX, rawY;                 // accumulated movement; x = rawX scaled by shift
    int32_t maxX, maxY;                 // inclusive limits, within the 16-bit range
    int32_t minX, minY;
    int32_t havePrevious;               // 0 until the first event was seen
    int16_t previousHorizontalHalf;     // half the driver's horizontal count at the last event
    int16_t previousVertical;           // the driver's vertical count at the last event
    int32_t shift;                      // x = rawX >> shift (shift > 0), rawX << -shift otherwise
};
static_assert(sizeof(KsDosMouseState) == 44, "the handler's record keeps its 44 bytes");

constexpr int32_t kKsDosMaxMouseShift = 15;   // shifts are limited to -15..15

int32_t KsDosInitMouse(void);           // 0 ready; 1 no driver; -1 memory lock refused
int32_t KsDosResetMouse(void);          // -1 when a driver answered, else 0
void KsDosMouseHandler(const PlatRegs* regs);
int32_t KsDosLockRegion(const void* address, uint32_t bytes);   // 1 locked, 0 refused
void KsDosSetMouseLimits(const KsRect* rect);
void KsDosSetMouseShift(int32_t shift);
void KsDosReadMouse(int32_t* x, int32_t* y, int32_t* buttons);

namespace ks {

KsDosMouseState& dosMouse();

}  // namespace ks

#endif
