// tests/dos_mouse_test.cpp: the DOS device's mouse: initialisation through the emulated INT 33h
// driver and its failures, the event handler's buttons, halved horizontal counts, first-event
// base, scaling and clamping, limits and shift from the main line, and the handler reached
// through the driver at the program's polls.
#include <gtest/gtest.h>

#include "dos_support.h"

namespace {

class DosMouse : public DosTest {
protected:
    // Calls the handler as the driver does: the events, and the running counts.
    static void event(uint32_t mask, int32_t countX, int32_t countY) {
        PlatRegs r{};
        r.eax = mask;
        r.esi = static_cast<uint32_t>(int32_t{static_cast<int16_t>(countX)});
        r.edi = static_cast<uint32_t>(int32_t{static_cast<int16_t>(countY)});
        KsDosMouseHandler(&r);
    }
    static void limits(int32_t x, int32_t y, int32_t w, int32_t h) {
        const KsRect r{x, y, w, h};
        KsDosSetMouseLimits(&r);
    }
    static KsDosMouseState& m() { return ks::dosMouse(); }
};

TEST_F(DosMouse, InitialisationTalksToTheDriver) {
    EXPECT_EQ(KsDosInitMouse(), 0);
    const PlatMouseDriverState d = PlatMouseDriver();
    EXPECT_TRUE(d.handlerInstalled);
    EXPECT_EQ(d.callMask, 0x3Fu);
    EXPECT_EQ(d.hideCount, 1);
    EXPECT_EQ(d.ratioX, 4u);
    EXPECT_EQ(d.ratioY, 8u);
    EXPECT_EQ(d.lockedRegions, 2);              // the record, then the handler
    EXPECT_EQ(m().shift, 0);
    EXPECT_EQ(KsDosResetMouse(), -1);
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);

    PlatProfile p = PlatDefaultProfile();
    p.mouseDriver = false;
    PlatResetMachine(p);
    EXPECT_EQ(KsDosInitMouse(), 1);
    EXPECT_EQ(KsDosResetMouse(), 0);
    EXPECT_EQ(PlatCountCalls(0x33, 0x000C), 0);

    p = PlatDefaultProfile();
    p.refuseLock = true;
    PlatResetMachine(p);
    EXPECT_EQ(KsDosInitMouse(), -1);
    EXPECT_EQ(PlatCountCalls(0x33, 0x000C), 0);  // no handler without the lock
    EXPECT_FALSE(PlatMouseDriver().handlerInstalled);
}

TEST_F(DosMouse, ButtonsFollowTheEventMask) {
    limits(0, 0, 319, 199);
    struct Step { uint32_t mask; uint16_t buttons; };
    const Step steps[] = {
        {0x02, 0x02},        // left pressed
        {0x04, 0x00},        // left released
        {0x08, 0x08},        // right pressed
        {0x02, 0x0A},        // left pressed as well
        {0x10, 0x02},        // right released
        {0x20, 0x22},        // middle pressed
        {0x04, 0x20},        // left released; the middle bit stays
        {0x01, 0x20},        // movement only
    };
    for (const Step& s : steps) {
        event(s.mask, 0, 0);
        EXPECT_EQ(m().buttons, s.buttons) << s.mask;
    }
}

TEST_F(DosMouse, MovementIsHalvedHorizontallyAndClamped) {
    limits(0, 0, 319, 199);
    event(0x02, 40, 30);                        // the first event only sets the base
    EXPECT_EQ(m().x, 0);
    EXPECT_EQ(m().y, 0);
    EXPECT_EQ(m().buttons, 0x02);
    event(0x01, 60, 40);                        // right by 20, down by 10
    EXPECT_EQ(m().x, 10);
    EXPECT_EQ(m().y, 10);
    event(0x01, 57, 40);                        // 57 >> 1 = 28: two pixels back
    EXPECT_EQ(m().x, 8);
    event(0x01, -3, 40);                        // -3 >> 1 = -2 (arithmetic): 30 back, held at 0
    EXPECT_EQ(m().x, 0);
    EXPECT_EQ(m().rawX, 0);
    event(0x01, 1000, 40);                      // past maxX
    EXPECT_EQ(m().x, 319);
    event(0x01, 980, 40);                       // back by 10 answers at once
    EXPECT_EQ(m().x, 309);
    event(0x01, 980, 5000);
    EXPECT_EQ(m().y, 199);
    event(0x01, 980, 4990);
    EXPECT_EQ(m().y, 189);
    // A count that wraps round gives one large jump, then the limits hold it.
    event(0x01, 980, 32767);
    event(0x01, 980, -32768);
    EXPECT_GE(m().y, 0);
    EXPECT_LE(m().y, 199);
    int32_t x = -1, y = -1, b = -1;
    KsDosReadMouse(&x, &y, &b);
    EXPECT_EQ(x, m().x);
    EXPECT_EQ(y, m().y);
    EXPECT_EQ(b, 0x02);
}

TEST_F(DosMouse, ShiftScalesAndKeepsThePosition) {
    limits(-1000, -1000, 2000, 2000);
    event(0x01, 0, 0);
    event(0x01, 200, 100);
    ASSERT_EQ(m().x, 100);
    ASSERT_EQ(m().y, 100);
    KsDosSetMouseShift(2);
    EXPECT_EQ(m().x, 100);
    EXPECT_EQ(m().rawX, 400);
    event(0x01, 208, 100);                      // four raw units: one pixel
    EXPECT_EQ(m().x, 101);
    KsDosSetMouseShift(-1);
    EXPECT_EQ(m().rawX, 50);
    EXPECT_EQ(m().rawY, 50);
    event(0x01, 210, 103);                      // one raw unit right, three down
    EXPECT_EQ(m().x, 102);
    EXPECT_EQ(m().y, 106);
    // Shifts past 15 either way are held at 15.
    KsDosSetMouseShift(40);
    EXPECT_EQ(m().shift, 15);
    KsDosSetMouseShift(-40);
    EXPECT_EQ(m().shift, -15);
    event(0x01, 300, 200);
    EXPECT_LE(m().x, 1000);
}

TEST_F(DosMouse, LimitsAreInclusiveAndClampAtOnce) {
    limits(0, 0, 2000, 2000);
    event(0x01, 0, 0);
    event(0x01, 1000, 400);
    ASSERT_EQ(m().x, 500);
    limits(0, 0, 319, 199);
    EXPECT_EQ(m().x, 319);
    EXPECT_EQ(m().y, 199);
    EXPECT_EQ(m().maxX, 319);
    limits(400, 300, 10, 10);
    EXPECT_EQ(m().x, 400);
    EXPECT_EQ(m().y, 300);
    // Limits beyond the 16-bit range of the position are held inside it.
    limits(INT32_MAX - 5, 0, 100, 100);
    EXPECT_EQ(m().minX, 32767);
    EXPECT_EQ(m().maxX, 32767);
    limits(-40000, -5, INT32_MAX, 10);
    EXPECT_EQ(m().minX, -32768);
    EXPECT_EQ(m().maxX, 32767);
}

// Through the emulated driver: events reach the handler at the program's polls, and the
// control codes set the range and read the record.
TEST_F(DosMouse, DriverEventsReachTheDeviceAtPolls) {
    ASSERT_EQ(openMode(320, 200, 8, true), -1);
    const KsRect range{0, 0, 319, 199};
    ASSERT_EQ(KsControlDevice(KS_CONTROL_SET_MOUSE_RANGE, 0, const_cast<KsRect*>(&range)), -1);
    PlatMouseButtons(PLAT_BUTTON_LEFT);
    PlatMouseMotion(20, 10);                    // queued: nothing happens before a poll
    KsDosMouseBlock b{};
    KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &b);
    EXPECT_EQ(b.buttons, 0);
    PlatPump();
    KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &b);
    EXPECT_EQ(b.buttons, 0x02);
    EXPECT_EQ(b.x, 10);                         // the press set the base, the motion moved
    EXPECT_EQ(b.y, 10);
    PlatMouseButtons(PLAT_BUTTON_MIDDLE);
    PlatMouseButtons(0);                        // a middle release is not asked for
    PlatMouseMotion(2000, 0);
    PlatPump();
    KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &b);
    EXPECT_EQ(b.buttons, 0x20);
    EXPECT_EQ(b.x, 319);
    // Range with a shift: the position stays, the raw counts rescale.
    const KsRect wide{0, 0, 639, 399};
    ASSERT_EQ(KsControlDevice(KS_CONTROL_SET_MOUSE_RANGE, 1, const_cast<KsRect*>(&wide)), -1);
    EXPECT_EQ(ks::dosMouse().shift, 1);
    EXPECT_EQ(ks::dosMouse().rawX, 638);
    KsControlDevice(KS_CONTROL_READ_MOUSE, 0, &b);
    EXPECT_EQ(b.x, 319);
}

}  // namespace
