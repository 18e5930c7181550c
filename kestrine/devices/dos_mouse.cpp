// devices/dos_mouse.cpp: the mouse of "DOSMOUSE". At open an event handler is installed with
// the INT 33h driver; the driver calls it on every mouse event, and it keeps one state record
// up to date: the buttons, and a position built from the driver's running movement counts
// (horizontal counts halved), scaled by a shift and clamped to limits. The main line reads the
// record and sets its limits and shift. The record and the handler are locked against paging
// before the handler goes in, because it may run at any moment.
//
// The handler touches the record only, with a fixed amount of integer work: no library
// calls, no allocation. Shifts are kept within -15..15 and limits within the 16-bit range the
// position is stored in, so no scaling step overflows.
#include "devices/dos_mouse.h"

#include <algorithm>

namespace {

constexpr uint32_t kEventMask = 0x3F;       // movement, left and right press and release, middle press
constexpr uint32_t kHandlerBytes = 4096;    // nominal extent of the handler's code for the lock

KsDosMouseState gMouse{};

// Raw units to pixels and back by the record's shift (arithmetic shifts; done on unsigned
// words where bits move left so that negative values shift as two's complement).
int32_t toPixels(int32_t raw, int32_t shift) {
    if (shift > 0) return raw >> shift;
    return static_cast<int32_t>(static_cast<uint32_t>(raw) << -shift);
}

int32_t toRaw(int32_t pixels, int32_t shift) {
    if (shift > 0) return static_cast<int32_t>(static_cast<uint32_t>(pixels) << shift);
    return pixels >> -shift;
}

// The end of every event: the position from the raw counts, then the limits, each clamp
// writing the raw count back so that the pointer answers at once when the mouse turns round.
void placeAndClamp(KsDosMouseState& m) {
    m.x = static_cast<int16_t>(toPixels(m.rawX, m.shift));
    m.y = static_cast<int16_t>(toPixels(m.rawY, m.shift));
    if (m.x < m.minX) {
        m.x = static_cast<int16_t>(m.minX);
        m.rawX = toRaw(m.minX, m.shift);
    }
    if (m.x > m.maxX) {
        m.x = static_cast<int16_t>(m.maxX);
        m.rawX = toRaw(m.maxX, m.shift);
    }
    if (m.y < m.minY) {
        m.y = static_cast<int16_t>(m.minY);
        m.rawY = toRaw(m.minY, m.shift);
    }
    if (m.y > m.maxY) {
        m.y = static_cast<int16_t>(m.maxY);
        m.rawY = toRaw(m.maxY, m.shift);
    }
}

int32_t limit16(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT16_MIN, INT16_MAX)); }

uint32_t mouseCall(uint32_t ax, uint32_t cx = 0, uint32_t dx = 0, PlatSRegs* s = nullptr) {
    PlatRegs r{};
    r.eax = ax;
    r.ecx = cx;
    r.edx = dx;
    PlatIntCall(0x33, &r, &r, s);
    return r.eax & 0xFFFF;
}

}  // namespace

namespace ks {

KsDosMouseState& dosMouse() { return gMouse; }

}  // namespace ks

int32_t KsDosInitMouse(void) {
    if (mouseCall(0x0000) != 0xFFFF) return 1;      // reset: FFFFh when a driver answers
    mouseCall(0x0002);                              // hide the driver's own cursor
    mouseCall(0x000F, 4, 8);                        // mickeys per 8 pixels
    if (KsDosLockRegion(&gMouse, sizeof gMouse) == 0) return -1;
    if (KsDosLockRegion(reinterpret_cast<const void*>(&KsDosMouseHandler), kHandlerBytes) == 0)
        return -1;
    PlatSRegs s{};
    s.handler = KsDosMouseHandler;                  // ES:EDX on a PC
    mouseCall(0x000C, kEventMask, 0, &s);
    gMouse.shift = 0;
    gMouse.rawX = gMouse.rawY = 0;
    gMouse.x = gMouse.y = 0;
    return 0;
}

int32_t KsDosResetMouse(void) { return mouseCall(0x0000) == 0xFFFF ? -1 : 0; }

// AX: the events of this call; SI, DI: the driver's running horizontal and vertical counts.
void KsDosMouseHandler(const PlatRegs* regs) {
    KsDosMouseState& m = gMouse;
    const uint32_t mask = regs->eax & 0xFFFF;
    m.buttons = static_cast<uint16_t>((m.buttons & ~((mask >> 1) & 0x0Au)) | (mask & 0xEAu));
    const int16_t h = static_cast<int16_t>(static_cast<int16_t>(regs->esi & 0xFFFF) >> 1);
    const int16_t v = static_cast<int16_t>(regs->edi & 0xFFFF);
    if (m.havePrevious != 0) {
        m.rawX = static_cast<int32_t>(static_cast<uint32_t>(m.rawX) +
                                      static_cast<uint32_t>(h - m.previousHorizontalHalf));
        m.rawY = static_cast<int32_t>(static_cast<uint32_t>(m.rawY) +
                                      static_cast<uint32_t>(v - m.previousVertical));
    } else {
        m.havePrevious = 1;                         // the first event only sets the base
    }
    m.previousHorizontalHalf = h;
    m.previousVertical = v;
    placeAndClamp(m);
}

int32_t KsDosLockRegion(const void* address, uint32_t bytes) {
    const uint32_t linear = static_cast<uint32_t>(reinterpret_cast<uintptr_t>(address));
    PlatRegs r{};
    r.eax = 0x0600;
    r.ebx = linear >> 16;
    r.ecx = linear & 0xFFFF;
    r.esi = bytes >> 16;
    r.edi = bytes & 0xFFFF;
    PlatSRegs s{};
    s.data = const_cast<void*>(address);
    PlatIntCall(0x31, &r, &r, &s);
    return (r.flags & PLAT_FLAG_CARRY) != 0 ? 0 : 1;
}

// Both ends are inclusive: (0, 0, 319, 199) allows x from 0 to 319.
void KsDosSetMouseLimits(const KsRect* rect) {
    if (rect == nullptr) return;
    gMouse.minX = limit16(rect->x);
    gMouse.maxX = limit16(int64_t{rect->x} + rect->width);
    gMouse.minY = limit16(rect->y);
    gMouse.maxY = limit16(int64_t{rect->y} + rect->height);
    placeAndClamp(gMouse);
}

// The pixel position stays; the raw counts are rescaled to the new shift.
void KsDosSetMouseShift(int32_t shift) {
    const int32_t s = std::clamp(shift, -kKsDosMaxMouseShift, kKsDosMaxMouseShift);
    gMouse.rawX = toRaw(gMouse.x, s);
    gMouse.rawY = toRaw(gMouse.y, s);
    gMouse.shift = s;
}

void KsDosReadMouse(int32_t* x, int32_t* y, int32_t* buttons) {
    if (buttons != nullptr) *buttons = gMouse.buttons;
    if (x != nullptr) *x = gMouse.x;
    if (y != nullptr) *y = gMouse.y;
}
