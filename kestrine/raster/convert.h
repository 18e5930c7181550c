// raster/convert.h: image-to-raster conversion and palette matching, the device table's image
// entries. Sources are 8-bit images with a palette or 24-bit RGB images (as the image files
// decode them); anything else is refused with KS_E_DEPTH_MISMATCH.
#ifndef KESTRINE_RASTER_CONVERT_H
#define KESTRINE_RASTER_CONVERT_H

#include "kestrine.h"

// A ramp entry and its distance from a colour: what the colour cube sorts.
struct KsPaletteDistance {
    int32_t distance;
    int32_t entry;
};

KsImage* KsRasterConvertImage(KsImage* image, int32_t flags);    // at the driver's depth; null if refused
KsImage* KsRasterRejectRasterToImage(KsImage* raster, int32_t flag, KsImage* out);  // null: not offered
void KsRasterBuildColorCube(int32_t rampLength);                  // at open, depth 8, after the ramps
int32_t KsRasterComparePaletteDistance(const void* a, const void* b);  // KsPaletteDistance: -1, 0, 1
KsImage* KsRasterConvertImage8(const KsImage* image, int32_t flags);   // ramp indices; null if refused
KsImage* KsRasterExtractIndexChannel(const KsImage* image);            // third colour bytes; null if refused
KsImage* KsRasterConvertImage16(const KsImage* image);                 // 5:6:5; null if refused

namespace ks {

constexpr int32_t kCubeCells = 64;      // 4 x 4 x 4 cells of the colour space
constexpr int32_t kCubeRefs = 8;        // candidates kept per cell

// What the last build at depth 8 made, for tests: the 256 gamma entries, the ramp entries
// each cell lists (cubeRefCount() of them, nearest to the cell centre first).
const int32_t* gammaTable();
const int32_t* cubeCell(int32_t cell);
int32_t cubeRefCount();

// The ramp entry (0 .. rampEntries - 1) nearest a colour of 16.16 components 0 .. 0xFFFF,
// among its cell's candidates.
int32_t nearestRampEntry(int32_t red, int32_t green, int32_t blue);

}  // namespace ks

#endif
