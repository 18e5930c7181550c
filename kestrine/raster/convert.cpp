// raster/convert.cpp: image-to-raster conversion. At depth 8 each colour is matched to the
// nearest palette ramp entry; the search is cut to 8 candidates by a 4 x 4 x 4 colour cube
// built at open, with a gamma table that takes the power function off the per-pixel path.
// The matching error may be diffused to later pixels on a serpentine path. At depth 16 the
// colours are packed 5:6:5. Converting a device raster back to an image is not offered.
//
// The gamma table, the ramp colours and the cube are built once per open from the ramps as
// they are then; later ramp changes are not seen here.
#include "raster/convert.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

#include "core/library.h"
#include "core/memory.h"
#include "raster/driver.h"
#include "raster/palette.h"

namespace {

struct Rgb {
    int32_t r, g, b;
};

int32_t gGamma[256];                    // byte -> 16.16 component through the library gamma
Rgb gColours[256];                      // ramp entry colours, bytes << 8
int32_t gCube[ks::kCubeCells][ks::kCubeRefs];
int32_t gRefs = 0;                      // candidates per cell; 0 until a cube is built

// Squared distance with each difference first rounded to 8-bit units.
int32_t distance(const Rgb& c, const Rgb& p) {
    const auto sq = [](int32_t d) {
        const int32_t s = (d + 0x80) >> 8;
        return s * s;
    };
    return sq(c.r - p.r) + sq(c.g - p.g) + sq(c.b - p.b);
}

int32_t cellOf(const Rgb& c) { return (c.r >> 14) * 16 + (c.g >> 14) * 4 + (c.b >> 14); }

// The first candidate with the strictly smallest distance.
int32_t nearest(const Rgb& c) {
    const int32_t* refs = gCube[cellOf(c)];
    int32_t best = refs[0];
    int32_t bestDistance = distance(c, gColours[best]);
    for (int32_t k = 1; k < gRefs; ++k) {
        const int32_t d = distance(c, gColours[refs[k]]);
        if (d < bestDistance) {
            bestDistance = d;
            best = refs[k];
        }
    }
    return best;
}

// Sources the conversions read: an 8-bit image with its palette, or 24-bit RGB with rows
// long enough. 0 when usable, else the code to refuse with.
int32_t sourceFault(const KsImage* s) {
    if (s == nullptr) return KS_E_NULL_ARGUMENT;
    if (s->width < 0 || s->height < 0) return KS_E_DEPTH_MISMATCH;
    const int64_t bytesPerPixel = s->depth == 8 ? 1 : s->depth == 24 ? 3 : 0;
    if (bytesPerPixel == 0 || (s->depth == 8 && s->palette == nullptr)) return KS_E_DEPTH_MISMATCH;
    if (s->width == 0 || s->height == 0) return 0;
    if (s->pixels == nullptr || int64_t{s->stride} < bytesPerPixel * s->width) return KS_E_DEPTH_MISMATCH;
    return 0;
}

// The red, green and blue bytes of pixel (x, y).
const uint8_t* sourceBytes(const KsImage* s, int32_t x, int32_t y) {
    const uint8_t* row = s->pixels + size_t(y) * size_t(s->stride);
    return s->depth == 24 ? row + size_t(x) * 3 : s->palette + size_t(row[x]) * 3;
}

KsImage* refuse(int32_t code) {
    KsSetError(code);
    return nullptr;
}

uint8_t* rowOf(KsImage* image, int32_t y) { return image->pixels + size_t(y) * size_t(image->stride); }

}  // namespace

namespace ks {

const int32_t* gammaTable() { return gGamma; }
const int32_t* cubeCell(int32_t cell) { return gCube[cell]; }
int32_t cubeRefCount() { return gRefs; }

int32_t nearestRampEntry(int32_t red, int32_t green, int32_t blue) {
    return gRefs == 0 ? 0 : nearest(Rgb{red, green, blue});
}

}  // namespace ks

void KsRasterBuildColorCube(int32_t rampLength) {
    const float g = static_cast<float>(ks::libraryGamma()) * 0x1p-16f;
    gGamma[0] = 0;
    for (int32_t i = 1; i < 256; ++i) {
        gGamma[i] = static_cast<int32_t>(std::trunc(std::pow(i * (1.0 / 255.0), double{g}) * 65536.0));
    }
    gGamma[255] = 0x10000;   // exactly 1.0, whatever the rounding of 255 x (1/255)

    const int32_t entries = std::clamp(ks::kRampCount * rampLength, 0, 256);
    for (int32_t e = 0; e < entries; ++e) {
        gColours[e] = {KsRasterPalette.red[e] << 8, KsRasterPalette.green[e] << 8, KsRasterPalette.blue[e] << 8};
    }
    gRefs = std::min(entries, ks::kCubeRefs);
    KsPaletteDistance pairs[256];
    for (int32_t c = 0; c < ks::kCubeCells; ++c) {
        const Rgb centre{(c >> 4) * 0x4000 + 0x2000, ((c >> 2) & 3) * 0x4000 + 0x2000, (c & 3) * 0x4000 + 0x2000};
        for (int32_t e = 0; e < entries; ++e) pairs[e] = {distance(centre, gColours[e]), e};
        std::stable_sort(pairs, pairs + entries, [](const KsPaletteDistance& a, const KsPaletteDistance& b) {
            return KsRasterComparePaletteDistance(&a, &b) < 0;
        });
        for (int32_t k = 0; k < gRefs; ++k) gCube[c][k] = pairs[k].entry;
    }
}

int32_t KsRasterComparePaletteDistance(const void* a, const void* b) {
    const int32_t da = static_cast<const KsPaletteDistance*>(a)->distance;
    const int32_t db = static_cast<const KsPaletteDistance*>(b)->distance;
    return da < db ? -1 : da > db ? 1 : 0;
}

KsImage* KsRasterConvertImage(KsImage* image, int32_t flags) {
    if (image == nullptr) return refuse(KS_E_NULL_ARGUMENT);
    switch (ks::rasterState().depth) {
        case 8: return KsRasterConvertImage8(image, flags);
        case 16: return KsRasterConvertImage16(image);
        default: return refuse(KS_E_DEPTH_MISMATCH);
    }
}

KsImage* KsRasterRejectRasterToImage(KsImage*, int32_t, KsImage*) { return nullptr; }

KsImage* KsRasterConvertImage8(const KsImage* s, int32_t flags) {
    if ((flags & KS_CONVERT_INDEX_CHANNEL) != 0) return KsRasterExtractIndexChannel(s);
    if (const int32_t fault = sourceFault(s)) return refuse(fault);
    if (gRefs == 0) return refuse(KS_E_DEPTH_MISMATCH);   // no ramps to match against
    KsImage* out = KsCreateImage(s->width, s->height, 8);
    if (out == nullptr) return nullptr;

    const bool linear = (flags & KS_CONVERT_LINEAR) != 0;
    const bool diffuse = (flags & KS_CONVERT_DIFFUSE) != 0;
    const auto colourOf = [&](const uint8_t* bytes) {
        const auto component = [&](uint8_t b) { return std::min(linear ? b * 256 : gGamma[b], 0xFFFF); };
        return Rgb{component(bytes[0]), component(bytes[1]), component(bytes[2])};
    };
    const int32_t base = ks::rasterState().rampBase;
    const auto pixelOf = [&](int32_t entry) { return static_cast<uint8_t>(base + entry); };
    const int32_t w = s->width, h = s->height;

    if (!diffuse && s->depth == 8) {   // 256 matches for the whole picture
        uint8_t table[256];
        for (int32_t i = 0; i < 256; ++i) table[i] = pixelOf(nearest(colourOf(s->palette + i * 3)));
        for (int32_t y = 0; y < h; ++y) {
            const uint8_t* src = s->pixels + size_t(y) * size_t(s->stride);
            uint8_t* dst = rowOf(out, y);
            for (int32_t x = 0; x < w; ++x) dst[x] = table[src[x]];
        }
        return out;
    }

    // Error rows with one entry of margin at each end: entry x + 1 belongs to column x.
    // `above` holds what the previous row pushed down, `below` collects for the next row.
    Rgb* above = nullptr;
    Rgb* below = nullptr;
    if (diffuse) {
        const size_t bytes = sizeof(Rgb) * (size_t(w) + 2);
        above = static_cast<Rgb*>(ks::allocateZeroed(bytes));
        below = above != nullptr ? static_cast<Rgb*>(ks::allocateZeroed(bytes)) : nullptr;
        if (below == nullptr) {
            ks::release(above);
            KsDestroyImage(out);
            return nullptr;
        }
    }
    for (int32_t y = 0; y < h; ++y) {
        const int32_t dir = y % 2 == 0 ? 1 : -1;   // even rows left to right, odd rows back
        const int32_t first = dir > 0 ? 0 : w - 1;
        uint8_t* dst = rowOf(out, y);
        Rgb carried{0, 0, 0};
        if (diffuse) std::memset(below, 0, sizeof(Rgb) * (size_t(w) + 2));
        for (int32_t i = 0, x = first; i < w; ++i, x += dir) {
            Rgb c = colourOf(sourceBytes(s, x, y));
            if (diffuse) {
                const Rgb& up = above[x + 1];
                carried = {carried.r + up.r, carried.g + up.g, carried.b + up.b};
                c = {std::clamp(c.r + carried.r, 0, 0xFFFF), std::clamp(c.g + carried.g, 0, 0xFFFF),
                     std::clamp(c.b + carried.b, 0, 0xFFFF)};
            }
            const int32_t entry = nearest(c);
            dst[x] = pixelOf(entry);
            if (diffuse) {
                const Rgb& p = gColours[entry];
                const Rgb q{(c.r - p.r) >> 4, (c.g - p.g) >> 4, (c.b - p.b) >> 4};
                Rgb& ahead = below[x + 1 + dir];
                Rgb& under = below[x + 1];
                Rgb& behind = below[x + 1 - dir];
                ahead = {ahead.r + 3 * q.r, ahead.g + 3 * q.g, ahead.b + 3 * q.b};
                under = {under.r + 5 * q.r, under.g + 5 * q.g, under.b + 5 * q.b};
                behind = {behind.r + q.r, behind.g + q.g, behind.b + q.b};
                carried = {7 * q.r, 7 * q.g, 7 * q.b};
            }
        }
        std::swap(above, below);
    }
    ks::release(above);
    ks::release(below);
    return out;
}

// No matching and no ramp base: the third byte is taken to be a palette index already (or a
// mask level).
KsImage* KsRasterExtractIndexChannel(const KsImage* s) {
    if (const int32_t fault = sourceFault(s)) return refuse(fault);
    KsImage* out = KsCreateImage(s->width, s->height, 8);
    if (out == nullptr) return nullptr;
    for (int32_t y = 0; y < s->height; ++y) {
        uint8_t* dst = rowOf(out, y);
        for (int32_t x = 0; x < s->width; ++x) dst[x] = sourceBytes(s, x, y)[2];
    }
    return out;
}

// Rounded to the nearest level, saturating at the top; 0 stays free for the transparent texel.
KsImage* KsRasterConvertImage16(const KsImage* s) {
    if (const int32_t fault = sourceFault(s)) return refuse(fault);
    KsImage* out = KsCreateImage(s->width, s->height, 16);
    if (out == nullptr) return nullptr;
    for (int32_t y = 0; y < s->height; ++y) {
        uint8_t* dst = rowOf(out, y);
        for (int32_t x = 0; x < s->width; ++x) {
            const uint8_t* c = sourceBytes(s, x, y);
            const uint32_t r5 = uint32_t(std::min(c[0] + 4, 255)) >> 3;
            const uint32_t g6 = uint32_t(std::min(c[1] + 2, 255)) >> 2;
            const uint32_t b5 = uint32_t(std::min(c[2] + 4, 255)) >> 3;
            uint16_t pixel = static_cast<uint16_t>(r5 << 11 | g6 << 5 | b5);
            if (pixel == 0) pixel = 1;
            std::memcpy(dst + size_t(x) * 2, &pixel, sizeof pixel);
        }
    }
    return out;
}
