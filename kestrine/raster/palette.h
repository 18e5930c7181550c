// raster/palette.h: the palette ramps and the shade-table builds, for the raster driver's open
// and for the display devices that load the ramps into a hardware palette.
#ifndef KESTRINE_RASTER_PALETTE_H
#define KESTRINE_RASTER_PALETTE_H

#include <cstdint>

#include "kestrine.h"

// Ramp entry e (0 .. 10 N - 1) is shown at palette index rampBase + e. Ramp r is entries
// r N .. r N + N - 1, darkest first.
struct KsRasterPaletteArrays {
    uint8_t red[256];
    uint8_t green[256];
    uint8_t blue[256];
};
extern KsRasterPaletteArrays KsRasterPalette;

namespace ks {

constexpr int32_t kRampCount = 10;

// True when ramps of length n fit the 256-entry palette from rampBase on, and are long
// enough to have a dark and a light part.
bool rampsFit(int32_t n, int32_t rampBase);

// Builds ramp r (0..9) of length n with the given hue (16.16 turn) and saturation.
void buildColorRamp(int32_t ramp, KsFixed hue, KsFixed saturation, int32_t n);

// The ten library ramps in order.
void buildAllRamps(int32_t n);

// Fill a shade table of kShadeRows rows: 256 bytes a row at depth 8 (ramp length n, ramps
// from rampBase), 32 bytes a row at depth 16.
void buildShadeTable8(uint8_t* table, int32_t n, int32_t rampBase);
void buildShadeTable16(uint8_t* table);

}  // namespace ks

#endif
