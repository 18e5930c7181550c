// tests/dos_palette_text_test.cpp: the VGA DAC writes and reads of the DOS device (retrace
// bursts of 61 entries, 6-bit values, exact byte counts) and 8x8 text straight to the screen
// (glyph bits, colours of each depth, cells off the screen and codes without a glyph).
#include <gtest/gtest.h>

#include <cstring>
#include <set>
#include <vector>

#include "devices/dos_palette_text.h"
#include "dos_support.h"

namespace {

using DosPaletteText = DosTest;

TEST_F(DosPaletteText, WritesGoInRetraceBurstsOf61) {
    std::vector<uint8_t> entries(230 * 3);
    for (size_t i = 0; i < entries.size(); ++i) entries[i] = static_cast<uint8_t>((i * 7) & 0x3F);
    PlatClearLogs();
    KsDosWritePalette(entries.data(), 1, 230);
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(std::memcmp(dac + 3, entries.data(), entries.size()), 0);

    // Four retraces: before entry 1 and after entries 61, 122 and 183, each burst in one.
    const std::vector<PlatDacWrite>& log = PlatDacLog();
    ASSERT_EQ(log.size(), 230u);
    std::set<uint32_t> periods;
    for (size_t i = 0; i < log.size(); ++i) {
        EXPECT_EQ(log[i].index, 1 + i);
        EXPECT_TRUE(log[i].inRetrace) << i;
        EXPECT_EQ(log[i].retrace, log[i - i % 61].retrace) << i;
        periods.insert(log[i].retrace);
    }
    EXPECT_EQ(periods.size(), 4u);
}

TEST_F(DosPaletteText, ReadsExactlyTheEntriesAsked) {
    std::vector<uint8_t> buffer(768 + 16, 0xAA);
    KsDosReadPalette(buffer.data(), 0, 256);
    uint8_t dac[768];
    PlatReadDac(dac);
    EXPECT_EQ(std::memcmp(buffer.data(), dac, 768), 0);
    for (size_t i = 768; i < buffer.size(); ++i) EXPECT_EQ(buffer[i], 0xAA);
    std::fill(buffer.begin(), buffer.end(), 0xAA);
    KsDosReadPalette(buffer.data(), 15, 2);
    EXPECT_EQ(std::memcmp(buffer.data(), dac + 45, 6), 0);
    EXPECT_EQ(buffer[6], 0xAA);
}

TEST_F(DosPaletteText, FontHasTheGivenGlyphs) {
    const uint8_t bang[8] = {0x18, 0x18, 0x18, 0x18, 0x18, 0x00, 0x18, 0x00};
    EXPECT_EQ(std::memcmp(kKsDosFont[1], bang, 8), 0);
    for (int32_t r = 0; r < 8; ++r) EXPECT_EQ(kKsDosFont[0][r], 0);
    // Every printable character other than the space has a glyph, and no two are alike.
    std::set<std::vector<uint8_t>> glyphs;
    for (int32_t c = 33; c < 127; ++c) {
        std::vector<uint8_t> g(kKsDosFont[c - 32], kKsDosFont[c - 32] + 8);
        EXPECT_NE(g, std::vector<uint8_t>(8, 0)) << char(c);
        EXPECT_TRUE(glyphs.insert(g).second) << char(c);
    }
}

TEST_F(DosPaletteText, CharacterCellInEachDepth) {
    struct Case { int32_t w, h, depth; int32_t color; uint32_t set; };
    for (const Case c : {Case{320, 200, 8, 23, 23}, Case{640, 480, 15, 0xF800, 0x7C00},
                         Case{800, 600, 16, 0, 1}, Case{800, 600, 16, 0xFFFF, 0xFFFF}}) {
        ASSERT_EQ(openMode(c.w, c.h, c.depth), -1);
        std::memset(PlatVideoMemory(), 0x5A, PlatVideoMemorySize());
        KsDosCharBlock b{0, 0, '!', c.color};
        EXPECT_EQ(KsControlDevice(KS_CONTROL_DRAW_CHAR, 0, &b), -1);
        for (int32_t y = 0; y < 8; ++y) {
            for (int32_t x = 0; x < 8; ++x) {
                const bool set = (x == 3 || x == 4) && y != 5 && y != 7;
                EXPECT_EQ(ksScreenPixel(x, y), set ? c.set : 0u) << x << "," << y;
            }
        }
        EXPECT_EQ(ksScreenPixel(8, 0), c.depth == 8 ? 0x5Au : 0x5A5Au);   // only the cell
        EXPECT_EQ(ksScreenPixel(0, 8), c.depth == 8 ? 0x5Au : 0x5A5Au);
        closeLibrary();
    }
}

TEST_F(DosPaletteText, TextAdvancesAndSkipsWhatCannotBeDrawn) {
    ASSERT_EQ(openMode(320, 200, 8), -1);
    std::memset(PlatVideoMemory(), 0x5A, 64000);
    KsDosDrawText(296, 100, "!!!!", 9);          // cells at 296, 304 and 312; 320 is off the screen
    for (int32_t i = 0; i < 3; ++i) EXPECT_EQ(ksScreenPixel(296 + 8 * i + 3, 100), 9u) << i;
    EXPECT_EQ(PlatVideoRefusals(), 0u);
    // Cells reaching past any edge, and codes without a glyph, draw nothing.
    std::vector<uint8_t> before(PlatVideoMemory(), PlatVideoMemory() + 64000);
    for (const KsDosCharBlock b : {KsDosCharBlock{316, 0, '!', 9}, KsDosCharBlock{-1, 0, '!', 9},
                                   KsDosCharBlock{0, 193, '!', 9}, KsDosCharBlock{0, -4, '!', 9},
                                   KsDosCharBlock{0, 0, 200, 9}, KsDosCharBlock{0, 0, 31, 9},
                                   KsDosCharBlock{INT32_MAX, 0, '!', 9}}) {
        KsDosCharBlock block = b;
        EXPECT_EQ(KsControlDevice(KS_CONTROL_DRAW_CHAR, 0, &block), -1);
    }
    KsDosDrawText(INT32_MAX - 8, 0, "!!", 9);
    KsDosDrawText(0, 0, nullptr, 9);
    EXPECT_EQ(std::memcmp(before.data(), PlatVideoMemory(), 64000), 0);
    EXPECT_EQ(PlatVideoRefusals(), 0u);
    // The control takes the low byte of the character word.
    KsDosCharBlock low{0, 0, 0x100 + '!', 9};
    EXPECT_EQ(KsControlDevice(KS_CONTROL_DRAW_CHAR, 0, &low), -1);
    EXPECT_EQ(ksScreenPixel(3, 0), 9u);
}

}  // namespace
