// tests/dos_control_test.cpp: the DOS device's control and query codes: every query in an
// 8-bit, a 15-bit and a 16-bit mode, the palette read, the ramp control and its refusals, the
// colour-to-pixel rule with the worked values, material colours read back at each mode's
// precision, unknown codes, and missing blocks.
#include <gtest/gtest.h>

#include <cstring>
#include <type_traits>
#include <vector>

#include "core/device.h"
#include "devices/dos_control.h"
#include "dos_support.h"
#include "raster/palette.h"
#include "script_support.h"

namespace {

using DosControl = DosTest;

constexpr int32_t kNotAnswered = INT32_MIN;   // the query answers 0 and writes nothing
constexpr int32_t kBadQuery = INT32_MIN + 1;  // the query answers 0 with KS_E_BAD_QUERY

TEST_F(DosControl, QueriesInEachKindOfMode) {
    struct Mode { int32_t w, h, depth; };
    const int32_t codes[] = {1, 2, 3, 4, 5, 6, 8, 9, 10, 1001, 1002, 1003, 1004, 999};
    const Mode modes[] = {{320, 200, 8}, {640, 480, 15}, {800, 600, 16}};
    const int32_t answers[3][14] = {
        {8, -1, -1, 1, 10, 23, 256, 1, 230, 320, 200, 8, 1, kBadQuery},
        {16, 0, 0, kBadQuery, kBadQuery, kBadQuery, kNotAnswered, kNotAnswered, kNotAnswered,
         640, 480, 15, 1, kBadQuery},
        {16, 0, 0, kBadQuery, kBadQuery, kBadQuery, kNotAnswered, kNotAnswered, kNotAnswered,
         800, 600, 16, 1, kBadQuery},
    };
    for (int32_t m = 0; m < 3; ++m) {
        ASSERT_EQ(openMode(modes[m].w, modes[m].h, modes[m].depth), -1);
        for (int32_t i = 0; i < 14; ++i) {
            intptr_t out = 12345;
            const int32_t r = KsQueryDevice(codes[i], &out);
            const int32_t want = answers[m][i];
            const int32_t error = KsGetAndClearError();
            if (want == kNotAnswered || want == kBadQuery) {
                EXPECT_EQ(r, 0) << modes[m].depth << " code " << codes[i];
                EXPECT_EQ(out, 12345) << modes[m].depth << " code " << codes[i];
                EXPECT_EQ(error, want == kBadQuery ? KS_E_BAD_QUERY : 0) << codes[i];
            } else {
                EXPECT_EQ(r, -1) << modes[m].depth << " code " << codes[i];
                EXPECT_EQ(out, want) << modes[m].depth << " code " << codes[i];
                EXPECT_EQ(error, 0) << codes[i];
            }
        }
        // A missing answer word is refused, for the device's codes and the driver's alike.
        for (const int32_t code : {1, 3, 1001, 7}) {
            EXPECT_EQ(KsQueryDevice(code, nullptr), 0) << code;
            EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT) << code;
        }
        closeLibrary();
    }
}

// The declared answer word is pointer-sized for every code, so the palette's address arrives
// whole through it, numbers keep their sign, and nothing past the word is written.
TEST_F(DosControl, PaletteReadAnswersTheBufferAddress) {
    static_assert(std::is_same_v<decltype(&KsQueryDevice), int32_t (*)(int32_t, intptr_t*)>);
    ASSERT_EQ(openMode(320, 200, 8), -1);
    struct {
        intptr_t answer;
        int32_t after;
    } word{0, 0x5A5A5A5A};
    EXPECT_EQ(KsQueryDevice(KS_QUERY_READ_PALETTE, &word.answer), -1);
    ASSERT_EQ(word.answer, reinterpret_cast<intptr_t>(ks::dosPaletteBuffer()));
    EXPECT_EQ(word.after, 0x5A5A5A5A);
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(std::memcmp(reinterpret_cast<const uint8_t*>(word.answer), dac, 768), 0);
    EXPECT_EQ(dac[3 * 1], KsRasterPalette.red[0] >> 2);
    word.answer = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_HAS_PALETTE, &word.answer), -1);
    EXPECT_EQ(word.answer, -1);
    closeLibrary();
    ASSERT_EQ(openMode(800, 600, 16), -1);
    word.answer = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_READ_PALETTE, &word.answer), 0);
    EXPECT_EQ(word.answer, 0);
    EXPECT_EQ(word.after, 0x5A5A5A5A);
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(DosControl, RampControlRebuildsOneRampInTheDac) {
    ASSERT_EQ(openMode(320, 200, 8), -1);
    uint8_t before[768];
    PlatReadDac(before);
    KsDosRampBlock red{0, KS_FIXED_ONE};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_RAMP, 10, &red), 0);
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_RAMP, -1, &red), 0);
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_RAMP, 0, nullptr), 0);
    EXPECT_EQ(KsGetError(), 0);
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(std::memcmp(before, dac, 768), 0);

    // Ramp 0, the grey one, turned red: only its 23 entries change.
    EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_RAMP, 0, &red), -1);
    PlatReadDac(dac);
    for (int32_t i = 1; i <= 23; ++i) {
        EXPECT_EQ(dac[3 * i], KsRasterPalette.red[i - 1] >> 2) << i;
        EXPECT_EQ(dac[3 * i + 1], dac[3 * i + 2]) << i;
        if (i > 1 && i < 18) {
            EXPECT_GT(dac[3 * i], dac[3 * i + 1]) << i;
        }
    }
    EXPECT_EQ(std::memcmp(before + 72, dac + 72, 768 - 72), 0);
    EXPECT_EQ(std::memcmp(before, dac, 3), 0);
    EXPECT_EQ(std::memcmp(ks::dosPaletteBuffer() + 3, dac + 3, 69), 0);
    // Colour to pixel still sends grey colours to ramp 0.
    KsColor grey{0x8000, 0x8000, 0x8000};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &grey) & 0xFF, 1 + 11);

    // Outside the 8-bit modes there is no palette to load.
    closeLibrary();
    ASSERT_EQ(openMode(800, 600, 16), -1);
    const KsRasterPaletteArrays arrays = KsRasterPalette;
    for (int32_t ramp = 0; ramp < 10; ++ramp)
        EXPECT_EQ(KsControlDevice(KS_CONTROL_SET_RAMP, ramp, &red), 0) << ramp;
    EXPECT_EQ(std::memcmp(&arrays, &KsRasterPalette, sizeof arrays), 0);
}

TEST_F(DosControl, ColourToPixel) {
    ASSERT_EQ(openMode(320, 200, 8), -1);
    ASSERT_EQ(KsDevice.shadeLevels, 23);
    struct Case { KsColor in; int32_t shade; };
    const Case cases[] = {
        {{0, 0, 0}, 0},
        {{KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE}, 22},
        {{0xFFFF, 0xFFFF, 0xFFFF}, 21},           // the truncated products stay below 22
        {{KS_FIXED_ONE, 0x8000, 0}, 17},
        {{0, 0x8000, KS_FIXED_ONE}, 17},
        {{0x4000, KS_FIXED_ONE, 0x4000}, 17},
        {{5 * KS_FIXED_ONE, 0, 0}, 22},           // held at the ramp's last entry
    };
    for (const Case& c : cases) {
        KsColor block = c.in;
        const KsColor limited{std::min(c.in.red, 0xFFFF), std::min(c.in.green, 0xFFFF),
                              std::min(c.in.blue, 0xFFFF)};
        const int32_t p = KsDevice.colorToPixel(&limited);
        EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &block), p + c.shade)
            << c.in.red << "," << c.in.green << "," << c.in.blue;
    }
    // The worked values: black is palette index 1, white 23, 0xFFFF grey 22.
    KsColor black{0, 0, 0}, white{KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE}, near{0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &black) & 0xFF, 1);
    EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &white) & 0xFF, 23);
    EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &near) & 0xFF, 22);
    // Negative components are set to 0 in the block itself.
    KsColor negative{-KS_FIXED_ONE, 0x4000, -5};
    KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &negative);
    EXPECT_EQ(negative.red, 0);
    EXPECT_EQ(negative.green, 0x4000);
    EXPECT_EQ(negative.blue, 0);

    closeLibrary();
    ASSERT_EQ(openMode(800, 600, 16), -1);
    KsColor red{KS_FIXED_ONE, 0, 0};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_RGB_TO_PIXEL, 0, &red), 0xF800);
}

// A material keeps its colour as a pixel of the mode, so the colour reads back at the mode's
// precision: 8 bits a component in the 8-bit modes, 5:6:5 in the 15- and 16-bit ones. The script
// statement "color 1 0 0" leaves red 0xFF00 at 8 bits and 0xF800 at 16.
TEST_F(DosControl, MaterialColoursReadBackAtTheModesPrecision) {
    struct Case { KsFixed in[3]; KsFixed back[3]; };
    struct Mode { int32_t depth; std::vector<Case> cases; KsFixed scriptRed; };
    const Mode modes[] = {
        {8, {{{KS_FIXED_ONE, 0, 0}, {0xFF00, 0, 0}}, {{0x1234, KS_FIXED_ONE, 0x80}, {0x1200, 0xFF00, 0}}}, 0xFF00},
        {15, {{{KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE}, {0xF800, 0xFC00, 0xF800}}}, 0xF800},
        {16, {{{KS_FIXED_ONE, 0, 0}, {0xF800, 0, 0}}, {{0x1234, KS_FIXED_ONE, 0x8000}, {0x1000, 0xFC00, 0x8000}}}, 0xF800},
    };
    for (const Mode& mode : modes) {
        SCOPED_TRACE(mode.depth);
        ASSERT_EQ(openMode(320, 200, mode.depth), -1);
        KsMaterial* m = KsCreateMaterial();
        for (const Case& c : mode.cases) {
            KsFixed out[3] = {-1, -1, -1};
            KsSetMaterialColor(m, c.in[0], c.in[1], c.in[2]);
            ASSERT_EQ(KsGetMaterialColor(m, out), out);
            EXPECT_EQ((std::vector<KsFixed>(out, out + 3)), (std::vector<KsFixed>(c.back, c.back + 3)));
        }
        KsDestroyMaterial(m);
        FILE* f = ksStreamOf("modelbegin\nclumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                             "color 1 0 0\npolygon 3 1 2 3\nclumpend\nmodelend\n");
        KsClump* c = KsReadScript(f);
        std::fclose(f);
        ASSERT_NE(c, nullptr);
        KsFixed out[3] = {-1, -1, -1};
        KsGetPolygonColor(ksPolygonsOf(c).at(0), out);
        EXPECT_EQ((std::vector<KsFixed>(out, out + 3)), (std::vector<KsFixed>{mode.scriptRed, 0, 0}));
        EXPECT_EQ(KsGetAndClearError(), KS_E_NONE);
        closeLibrary();
    }
}

TEST_F(DosControl, UnknownCodesAndMissingBlocks) {
    ASSERT_EQ(openMode(320, 200, 8, true), -1);
    EXPECT_EQ(KsControlDevice(999, 0, nullptr), 0);
    EXPECT_EQ(KsGetError(), 0);
    KsSetError(KS_E_BAD_MODE);
    EXPECT_EQ(KsControlDevice(2, 5, nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);       // left as it was
    for (const int32_t code : {1005, 1006, 1007, 1008, 1009, 1010, 1011, 1013}) {
        EXPECT_EQ(KsControlDevice(code, 0, nullptr), 0) << code;
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT) << code;
    }
    EXPECT_EQ(KsControlDevice(KS_CONTROL_HIDE_POINTER, 0, nullptr), -1);
    EXPECT_EQ(KsGetError(), 0);
}

}  // namespace
