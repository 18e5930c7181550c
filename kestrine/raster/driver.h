// raster/driver.h: the raster driver's state, for the fillers of raster/ and for the display
// devices that open the driver and create camera rasters.
#ifndef KESTRINE_RASTER_DRIVER_H
#define KESTRINE_RASTER_DRIVER_H

#include <cstdint>

#include "kestrine.h"

// [dx + 32][dy]: the 16.16 slope (dx << 16) / dy of short edges, truncated; column 0 unused.
using KsQuotientTable = int32_t[65][32];
static_assert(sizeof(KsQuotientTable) == 2080 * sizeof(int32_t));

// The driver's one global record. The display device sets rampBase before it opens the driver
// and grows the z-buffer through KsRasterAllocZBuffer; everything else is the driver's.
struct KsRasterState {
    int32_t depth;                      // bits per pixel of the rasters: 1, 8 or 16
    int32_t fillerColumnMask;           // 3 perspective, 1 parallel: masks the texture-mode bits
    int32_t viewportWidthFixed;         // current viewport width << 16
    int32_t viewportHeightFixed;        // current viewport height << 16
    int32_t stride;                     // bytes per row of the current raster
    uint8_t** rowTable;                 // rowTable[y]: first pixel of row y of the current raster
    uint16_t* zBuffer;                  // shared by every camera; 0 farthest; null until grown
    int32_t zBufferRows;
    int32_t zRowShift1, zRowShift2;     // a z row holds 2^zRowShift1 + 2^zRowShift2 entries
    int32_t (*quotientTable)[32];       // KsQuotientTable, built at open
    int32_t rampBase;                   // palette index of ramp 0's first entry at depth 8
    int32_t rampEntries;                // 10 x ramp length at depth 8, else 0
    uint8_t* shadeTable;                // KsShadeTable of the depth, null until built
    const uint32_t* ditherX;            // window of 8 seeds into KsDitherSeedsX
    const uint32_t* ditherY;            // window of 8 seeds into KsDitherSeedsY
};

// Eight successive states of s ^= s >> 6, stored twice so that a window of eight may start at
// any of the first eight positions.
extern const uint32_t KsDitherSeedsX[16];
extern const uint32_t KsDitherSeedsY[16];

namespace ks {

KsRasterState& rasterState();

// Entries in one z-buffer row.
inline int32_t zRowLength(const KsRasterState& s) {
    return (1 << s.zRowShift1) + (1 << s.zRowShift2);
}

// The z entry of row y's first pixel.
inline uint16_t* zRowAt(const KsRasterState& s, int32_t y) {
    return s.zBuffer + ((y << s.zRowShift1) + (y << s.zRowShift2));
}

// Shade tables carry 256 rows whatever the ramp length, so that a light row computed from
// an interpolated level plus dither (which may overshoot the last level by a rounding step, or
// wrap below level 0 to row 255) still reads a defined row: rows past the last level repeat
// it up to row 127, rows 128 to 255 repeat row 0.
constexpr int32_t kShadeRows = 256;

// The 16-bit shade table as a lookup of lit texels, a row of kLitRowEntries for each shade
// row r: entry [r][bits] for the bits 6 to 15 of a 5:6:5 pixel (red and green's upper five
// bits) is the lit red << 11 OR the lit green << 6, and entry [r][kLitBlue + b] the lit blue b,
// as row r gives them. Built with the 16-bit shade table, so that a lit texel t is
// row[t >> 6] OR row[kLitBlue + (t AND 31)]: two reads where three were.
constexpr int32_t kLitBlue = 1024;
constexpr int32_t kLitRowEntries = kLitBlue + 32;
using KsLitTexels16 = uint16_t[kShadeRows][kLitRowEntries];

// The lookup row of a 16-bit shade-table row, or null when the row is not one of the current
// shade table's rows (a row of another table, or no table).
const uint16_t* litLookupRow16(const uint8_t* shadeRow);

// Builds the lookup from a 16-bit shade table of kShadeRows rows (the open does), or drops it,
// after which 16-bit texels are lit channel by channel until the next build.
void buildLitLookup16(const uint8_t* table);
void forgetLitLookup16();

}  // namespace ks

#endif
