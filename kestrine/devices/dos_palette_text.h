// devices/dos_palette_text.h: the VGA DAC (hardware palette) of the 8-bit modes and 8x8 text
// drawn straight to the screen.
#ifndef KESTRINE_DEVICES_DOS_PALETTE_TEXT_H
#define KESTRINE_DEVICES_DOS_PALETTE_TEXT_H

#include <cstdint>

// Entries are three bytes (red, green, blue), each 0 to 63. The index wraps at 256.
void KsDosWritePalette(const uint8_t* buffer, int32_t first, int32_t count);
void KsDosReadPalette(uint8_t* buffer, int32_t first, int32_t count);
void KsDosWriteDacRaw(int32_t first, int32_t count, const uint8_t* source);
void KsDosReadDacRaw(int32_t first, int32_t count, uint8_t* destination);

int32_t KsDosAllocGlyphBuffer(void);    // 0 allocated, 1 failed
void KsDosFreeGlyphBuffer(void);
void KsDosDrawChar(int32_t x, int32_t y, int32_t c, int32_t color);
void KsDosDrawText(int32_t x, int32_t y, const char* text, int32_t color);

extern const uint8_t kKsDosFont[96][8];  // characters 32 to 127, bit 7 the leftmost pixel

#endif
