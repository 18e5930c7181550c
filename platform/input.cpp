// platform/input.cpp: the emulated input services. Owns the mouse driver (INT 33h: reset,
// hide cursor, mickey ratio, event handler), the keyboard queue that DOS console input
// (INT 21h 06h) reads, the BIOS shift flags (INT 16h 02h) and the tick clock (INT 1Ah 00h).
//
// Hosts and tests queue mouse events at any time; the driver takes them one by one only in
// deliverMouseEvents, which runs in PlatPump: the handler is therefore called between the
// program's own calls, never in the middle of library code, and always with the events of
// one change AND the call mask.
#include <cstdint>
#include <deque>

#include "machine.h"

namespace {

constexpr size_t kKeyQueueLimit = 256;
constexpr size_t kMouseQueueLimit = 1024;   // beyond it, motion joins the last event
constexpr int32_t kMouseRangeX = 640;       // the driver's own cursor range
constexpr int32_t kMouseRangeY = 200;

struct MouseEvent {
    int32_t mickeysX, mickeysY;
    uint32_t buttons;                       // every button held after the event
};

struct Input {
    // Mouse driver.
    PlatMouseHandler handler = nullptr;
    uint32_t callMask = 0;
    int32_t hideCount = 0;
    uint32_t ratioX = 8, ratioY = 16;
    uint16_t mickeysX = 0, mickeysY = 0;    // running counts; wrap as 16-bit values do
    uint32_t buttons = 0;                   // as the driver last reported them
    uint32_t heldButtons = 0;               // as the host last queued them
    int32_t x = kMouseRangeX / 2, y = kMouseRangeY / 2;
    int32_t restX = 0, restY = 0;           // eighths of mickeys not yet a whole pixel
    std::deque<MouseEvent> events;
    bool delivering = false;
    // Keyboard.
    std::deque<uint8_t> keys;
    uint8_t shiftFlags = 0;
    int32_t emptyPolls = 0;                 // polls of an empty queue since the last frame
};

Input& input() {
    static Input i;
    return i;
}

void resetMouseDriver() {
    Input& in = input();
    in.handler = nullptr;
    in.callMask = 0;
    in.ratioX = 8;
    in.ratioY = 16;
    in.mickeysX = in.mickeysY = 0;
    in.x = kMouseRangeX / 2;
    in.y = kMouseRangeY / 2;
    in.restX = in.restY = 0;
}

// Moves the driver's cursor by mickeys at `ratio` mickeys per 8 pixels, keeping the rest.
int32_t moveCursor(int32_t at, int32_t mickeys, uint32_t ratio, int32_t& rest, int32_t range) {
    const int64_t eighths = int64_t{rest} + int64_t{mickeys} * 8;
    const int64_t r = ratio == 0 ? 1 : ratio;
    const int64_t step = eighths / r;
    rest = static_cast<int32_t>(eighths - step * r);
    const int64_t moved = at + step;
    return static_cast<int32_t>(moved < 0 ? 0 : moved >= range ? range - 1 : moved);
}

uint32_t eventMask(uint32_t before, uint32_t after, bool moved) {
    uint32_t mask = moved ? 0x01 : 0;
    const uint32_t changed = before ^ after;
    if (changed & PLAT_BUTTON_LEFT) mask |= (after & PLAT_BUTTON_LEFT) ? 0x02 : 0x04;
    if (changed & PLAT_BUTTON_RIGHT) mask |= (after & PLAT_BUTTON_RIGHT) ? 0x08 : 0x10;
    if (changed & PLAT_BUTTON_MIDDLE) mask |= (after & PLAT_BUTTON_MIDDLE) ? 0x20 : 0x40;
    return mask;
}

int32_t saturatedSum(int32_t a, int32_t b) {
    const int64_t sum = int64_t{a} + b;
    return static_cast<int32_t>(sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : sum);
}

uint32_t signExtend16(uint16_t v) {
    return static_cast<uint32_t>(int32_t{static_cast<int16_t>(v)});
}

void setLow16(uint32_t& reg, uint32_t value) { reg = (reg & 0xFFFF0000u) | (value & 0xFFFF); }
void setLow8(uint32_t& reg, uint32_t value) { reg = (reg & 0xFFFFFF00u) | (value & 0xFF); }

}  // namespace

namespace plat {

void resetInput() {
    input() = Input{};
}

void deliverMouseEvents() {
    Input& in = input();
    if (in.delivering) return;              // a handler that polls must not nest deliveries
    in.delivering = true;
    while (!in.events.empty()) {
        const MouseEvent e = in.events.front();
        in.events.pop_front();
        if (!profile().mouseDriver) continue;
        const bool moved = e.mickeysX != 0 || e.mickeysY != 0;
        const uint32_t mask = eventMask(in.buttons, e.buttons, moved);
        in.mickeysX = static_cast<uint16_t>(in.mickeysX + static_cast<uint32_t>(e.mickeysX));
        in.mickeysY = static_cast<uint16_t>(in.mickeysY + static_cast<uint32_t>(e.mickeysY));
        in.x = moveCursor(in.x, e.mickeysX, in.ratioX, in.restX, kMouseRangeX);
        in.y = moveCursor(in.y, e.mickeysY, in.ratioY, in.restY, kMouseRangeY);
        in.buttons = e.buttons;
        if (in.handler == nullptr || (mask & in.callMask) == 0) continue;
        PlatRegs r{};
        r.eax = mask & in.callMask;
        r.ebx = in.buttons;
        r.ecx = static_cast<uint32_t>(in.x);
        r.edx = static_cast<uint32_t>(in.y);
        r.esi = signExtend16(in.mickeysX);
        r.edi = signExtend16(in.mickeysY);
        in.handler(&r);
    }
    in.delivering = false;
}

void noteFrameDone() { input().emptyPolls = 0; }

void mouseDriver(PlatRegs& r, PlatSRegs* s) {
    Input& in = input();
    const uint32_t ax = r.eax & 0xFFFF;
    if (ax != 0x0000 && ax != 0x0002 && ax != 0x000F && ax != 0x000C)
        fail("INT 33h AX=%04Xh is not provided", ax);
    if (!profile().mouseDriver) return;     // no driver: the vector leads nowhere
    switch (ax) {
        case 0x0000:
            resetMouseDriver();
            in.hideCount = 0;
            setLow16(r.eax, 0xFFFF);
            setLow16(r.ebx, 3);
            return;
        case 0x0002: ++in.hideCount; return;
        case 0x000F:
            in.ratioX = r.ecx & 0xFFFF;
            in.ratioY = r.edx & 0xFFFF;
            return;
        default:
            if (s == nullptr) fail("INT 33h 000Ch without the handler's address");
            in.callMask = r.ecx & 0xFFFF;
            in.handler = s->handler;
            return;
    }
}

void keyboardBios(PlatRegs& r) {
    const uint32_t ah = (r.eax >> 8) & 0xFF;
    if (ah != 0x02) fail("INT 16h AH=%02Xh is not provided", ah);
    PlatPump();
    setLow8(r.eax, input().shiftFlags);
}

void clockBios(PlatRegs& r) {
    const uint32_t ah = (r.eax >> 8) & 0xFF;
    if (ah != 0x00) fail("INT 1Ah AH=%02Xh is not provided", ah);
    PlatPump();
    const uint32_t ticks = host().ticks();
    setLow16(r.ecx, ticks >> 16);
    setLow16(r.edx, ticks);
    setLow8(r.eax, 0);                      // no midnight passed since the last read
}

// INT 21h 06h with DL = FFh: a key without waiting; zero flag set when there is none.
void dosConsole(PlatRegs& r) {
    if (((r.eax >> 8) & 0xFF) != 0x06 || (r.edx & 0xFF) != 0xFF)
        fail("INT 21h AX=%04Xh DL=%02Xh is not provided", r.eax & 0xFFFF, r.edx & 0xFF);
    Input& in = input();
    PlatPump();
    if (in.keys.empty() && ++in.emptyPolls >= 2) host().keyWait();
    if (in.keys.empty()) {
        setLow8(r.eax, 0);
        r.flags |= PLAT_FLAG_ZERO;
        return;
    }
    setLow8(r.eax, in.keys.front());
    in.keys.pop_front();
    in.emptyPolls = 0;
    r.flags &= ~PLAT_FLAG_ZERO;
}

}  // namespace plat

void PlatKeyPress(uint8_t code) {
    std::deque<uint8_t>& keys = input().keys;
    if (code != 0 && keys.size() < kKeyQueueLimit) keys.push_back(code);
}

void PlatExtendedKeyPress(uint8_t scanCode) {
    std::deque<uint8_t>& keys = input().keys;
    if (keys.size() + 2 > kKeyQueueLimit) return;
    keys.push_back(0);
    keys.push_back(scanCode);
}

void PlatSetShiftFlags(uint8_t flags) { input().shiftFlags = flags; }
uint8_t PlatShiftFlags(void) { return input().shiftFlags; }

void PlatMouseMotion(int32_t mickeysX, int32_t mickeysY) {
    Input& in = input();
    if (mickeysX == 0 && mickeysY == 0) return;
    if (in.events.size() < kMouseQueueLimit) {
        in.events.push_back({mickeysX, mickeysY, in.heldButtons});
    } else if (in.events.back().buttons == in.heldButtons) {
        in.events.back().mickeysX = saturatedSum(in.events.back().mickeysX, mickeysX);
        in.events.back().mickeysY = saturatedSum(in.events.back().mickeysY, mickeysY);
    }
}

void PlatMouseButtons(uint32_t buttons) {
    Input& in = input();
    in.heldButtons = buttons & (PLAT_BUTTON_LEFT | PLAT_BUTTON_RIGHT | PLAT_BUTTON_MIDDLE);
    if (in.events.size() < kMouseQueueLimit) in.events.push_back({0, 0, in.heldButtons});
}

PlatMouseDriverState PlatMouseDriver(void) {
    const Input& in = input();
    PlatMouseDriverState s{};
    s.handlerInstalled = in.handler != nullptr;
    s.callMask = in.callMask;
    s.hideCount = in.hideCount;
    s.ratioX = in.ratioX;
    s.ratioY = in.ratioY;
    s.mickeysX = static_cast<int16_t>(in.mickeysX);
    s.mickeysY = static_cast<int16_t>(in.mickeysY);
    s.buttons = in.buttons;
    s.pendingEvents = static_cast<int32_t>(in.events.size());
    s.lockedRegions = plat::lockedRegions();
    return s;
}
