// The device table installer and the null device.
#include <gtest/gtest.h>

#include <set>

#include "core/device.h"
#include "core/library.h"
#include "library_fixture.h"

namespace {

// An open routine that records what the installer left in the table.
struct Snapshot {
    int calls = 0;
    KsDeviceTable table{};
    KsFixed gamma = 0;
};
Snapshot gSpy;
int32_t gSpyResult = 1;

// Copies the table exactly as the installer hands it over and reads the library gamma at that
// moment, so the tests see the state before any device fills the table; it returns gSpyResult,
// which the installer is expected to pass back unchanged.
int32_t spyOpen(KsDeviceTable* table, void*, int32_t, KsOpenOption*) {
    ++gSpy.calls;
    gSpy.table = *table;
    gSpy.gamma = ks::libraryGamma();
    return gSpyResult;
}

class Installer : public ::testing::Test {
protected:
    // gSpy and gSpyResult are globals shared by every test, so each test starts from zero calls
    // and a result of 1, with no error left pending.
    void SetUp() override {
        KsGetAndClearError();
        gSpy = Snapshot{};
        gSpyResult = 1;
    }
};

TEST_F(Installer, ResetsTheFixedSlotsBeforeTheDeviceOpens) {
    // Non-default gamma, beforeDrawClump and control are set first, so the checks below prove that
    // the installer overwrites them before calling the open routine.
    KsSetGamma(0x20000);
    KsDevice.beforeDrawClump = [](KsClump*) {};
    KsDevice.control = KsNullControl;
    ASSERT_EQ(KsInstallDevice(spyOpen, nullptr, 0, nullptr), 1);
    ASSERT_EQ(gSpy.calls, 1);
    // Only slots 13 to 24 and 29 to 32 must hold KsDrawNothing; the next test checks that 25 to 28
    // and 33 to 36 are merely non-null.
    for (int32_t slot = 13; slot <= 36; ++slot) {
        const bool opaque = slot <= 24 || (slot >= 29 && slot <= 32);
        if (opaque) {
            EXPECT_EQ(*ks::renderSlot(gSpy.table, slot), KsDrawNothing) << slot;
        }
    }
    EXPECT_EQ(gSpy.table.maxPolygonVertices, 4);
    EXPECT_EQ(gSpy.table.control, nullptr);
    EXPECT_EQ(gSpy.table.beforeDrawClump, nullptr);
    // Gamma read inside the open routine is 145635, not the 0x20000 set above, so the installer
    // resets gamma as well.
    EXPECT_EQ(gSpy.gamma, 145635);
}

TEST_F(Installer, SlotsCalledWithoutATestAreNeverNull) {
    ASSERT_EQ(KsInstallDevice(spyOpen, nullptr, 0, nullptr), 1);
    const KsDeviceTable& t = gSpy.table;
    for (int32_t slot = 13; slot <= 36; ++slot)
        EXPECT_NE(*ks::renderSlot(const_cast<KsDeviceTable&>(t), slot), nullptr) << slot;
    EXPECT_NE(t.blitBackdrop, nullptr);
    EXPECT_NE(t.clearZRect, nullptr);
    EXPECT_NE(t.isFrontFacing, nullptr);
    EXPECT_NE(t.imageToRaster, nullptr);
    EXPECT_NE(t.query, nullptr);
    EXPECT_NE(t.close, nullptr);
    intptr_t out = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_DEPTH, &out), 0);    // the default answers nothing
    EXPECT_EQ(KsControlDevice(1005, 0, nullptr), 0);      // no control slot: nothing handled
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Installer, RefusesBadOptionCountsBeforeTheDeviceOpens) {
    KsOpenOption option{7, 0};
    struct Case { int32_t count; KsOpenOption* options; int32_t result, error, calls; };
    // Each row gives count, options, expected result, expected error and expected open calls: a
    // count of 2 with null options and a negative count are refused without calling spyOpen, while
    // a count of 0 with null options and a count of 1 with an array both reach it.
    const Case cases[] = {
        {0, nullptr, 1, 0, 1},
        {1, &option, 1, 0, 1},
        {2, nullptr, 0, KS_E_NULL_ARGUMENT, 0},
        {-1, &option, 0, KS_E_OUT_OF_RANGE, 0},
    };
    for (const auto& c : cases) {
        // SetUp runs once per test, so the call count is cleared for each case by hand.
        gSpy.calls = 0;
        EXPECT_EQ(KsInstallDevice(spyOpen, nullptr, c.count, c.options), c.result) << c.count;
        EXPECT_EQ(KsGetAndClearError(), c.error) << c.count;
        EXPECT_EQ(gSpy.calls, c.calls) << c.count;
    }
}

TEST_F(Installer, PassesTheDeviceResultOn) {
    // Includes 0, -1 and 7 to show that the installer neither normalises nor interprets the value.
    for (int32_t result : {0, 1, -1, 7}) {
        gSpyResult = result;
        EXPECT_EQ(KsInstallDevice(spyOpen, nullptr, 0, nullptr), result);
    }
}

class NullDevice : public KsLibraryTest {};

TEST_F(NullDevice, FillsTheTable) {
    EXPECT_EQ(KsDevice.depth, 8);
    EXPECT_EQ(KsDevice.shadeLevels, 255);
    EXPECT_EQ(KsDevice.maxPolygonVertices, 32);
    EXPECT_EQ(KsDevice.beforeDrawClump, nullptr);
    EXPECT_EQ(KsDevice.isFrontFacing, KsNullIsFrontFacing);
    // Each render slot holds a routine of its own, so materials can tell their pairs apart.
    std::set<KsRenderRoutine> routines;
    // Twenty-four slots giving twenty-four distinct routines means no two slots share one, and
    // none is the do-nothing routine.
    for (int32_t slot = 13; slot <= 36; ++slot) routines.insert(*ks::renderSlot(KsDevice, slot));
    EXPECT_EQ(routines.size(), 24u);
    EXPECT_EQ(routines.count(KsDrawNothing), 0u);
}

TEST_F(NullDevice, ColoursPackTheTopByteOfEachComponent) {
    // 0xFFFF and 0x8000 contribute their top bytes 0xFF and 0x80, with red in bits 24 to 31 and
    // green in 16 to 23, giving 0xFF800000; reading back puts each byte in the component's high
    // byte, so red returns 0xFF00.
    const KsColor c{0xFFFF, 0x8000, 0};
    const int32_t pixel = KsNullColorToPixel(&c);
    EXPECT_EQ(static_cast<uint32_t>(pixel), 0xFF800000u);
    KsColor back{};
    KsNullPixelToColor(pixel, &back);
    EXPECT_EQ(back.red, 0xFF00);
    EXPECT_EQ(back.green, 0x8000);
    EXPECT_EQ(back.blue, 0);
    const KsColor full{0x10000, 0x10000, 0x10000};
    EXPECT_EQ(KsNullColorToPixel(&full), 0);          // 1.0 itself has a zero top byte
    // For these arguments the shade index is their sum, 0x100 + 0x80 = 0x180.
    EXPECT_EQ(KsNullShadeIndex(0x100, 0x80), 0x180);
}

TEST_F(NullDevice, FacingTestAcceptsCounterClockwiseOnly) {
    auto vertex = [](int32_t x, int32_t y) {
        KsVertex v{};
        // Screen coordinates are 16.16 fixed point, so whole pixels are shifted left by 16.
        v.sx = x << 16;
        v.sy = y << 16;
        return v;
    };
    struct Case { int32_t x0, y0, x1, y1, x2, y2, facing; };
    const Case cases[] = {
        {0, 0, 10, 0, 0, 10, 0},     // clockwise on a y-down screen
        {0, 0, 0, 10, 10, 0, 1},     // the same points the other way round
        {0, 0, 5, 5, 10, 10, 0},     // collinear: degenerate is not front-facing
    };
    for (const auto& c : cases) {
        KsVertex a = vertex(c.x0, c.y0), b = vertex(c.x1, c.y1), d = vertex(c.x2, c.y2);
        KsVertex* const vs[3] = {&a, &b, &d};
        EXPECT_EQ(KsDevice.isFrontFacing(vs), c.facing);
    }
}

TEST_F(NullDevice, QueriesAndControls) {
    // Codes 0 to 11 are swept: only depth, indexed and has-palette answer -1 and write out; every
    // other code returns 0, leaves the sentinel 1234 in place and sets no error.
    for (int32_t code = 0; code <= 11; ++code) {
        intptr_t out = 1234;
        const int32_t answered = KsQueryDevice(code, &out);
        if (code == KS_QUERY_DEPTH) {
            EXPECT_EQ(answered, -1);
            EXPECT_EQ(out, 8);
        } else if (code == KS_QUERY_INDEXED || code == KS_QUERY_HAS_PALETTE) {
            EXPECT_EQ(answered, -1);
            EXPECT_EQ(out, 0);
        } else {
            EXPECT_EQ(answered, 0);
            EXPECT_EQ(out, 1234);
        }
    }
    EXPECT_EQ(KsGetError(), 0);
    // Unlike the installer's default table, the null device's control routine does set
    // KS_E_BAD_CONTROL for a code it does not know.
    EXPECT_EQ(KsControlDevice(1005, 0, nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_CONTROL);
}

TEST_F(NullDevice, ImagesConvertToEightBitsOfTheSameSize) {
    KsImage* image = KsCreateImage(16, 9, 24);
    KsImage* raster = KsDevice.imageToRaster(image, 0);
    ASSERT_NE(raster, nullptr);
    EXPECT_EQ(raster->width, 16);
    EXPECT_EQ(raster->height, 9);
    EXPECT_EQ(raster->depth, 8);
    // Conversion back to an image gives null here without setting an error code.
    EXPECT_EQ(KsDevice.rasterToImage(raster, 0, nullptr), nullptr);
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyImage(raster);
    KsDestroyImage(image);
}

}  // namespace
