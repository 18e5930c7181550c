// raster/palette.cpp: palette ramps, shade tables and colour conversion. Owns KsRasterPalette.
// At depth 8 every colour is drawn from one of ten ramps of N palette entries (dark to light),
// and light moves along the ramp; at depth 16 colours are 5:6:5 and light maps each 5-bit
// channel through a 32-column table. The float and double steps below are deliberate: the
// tables must come out entry for entry the same on every build, so each rounding is where it
// is written (no contraction, no fast-math).
#include "raster/palette.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "core/device.h"
#include "core/library.h"
#include "raster/driver.h"

KsRasterPaletteArrays KsRasterPalette{};

namespace {

constexpr KsFixed kOne = 0x10000;

// Truncating 16.16 product of non-negative operands.
inline int32_t mulFixed(int32_t a, int32_t b) {
    return static_cast<int32_t>((int64_t{a} * b) >> 16);
}

inline uint8_t toByte(int32_t component) {   // 0..1.0 -> floor(c x 255 / 65536)
    return static_cast<uint8_t>((int64_t{component} * 255) >> 16);
}

inline int32_t clampComponent(int32_t c, int32_t top) { return std::clamp(c, 0, top); }

// Gamma step of a ramp byte: 0 stays 0.
uint8_t gammaByte(uint8_t c, float exponent) {
    if (c == 0) return 0;
    constexpr double kInv255 = 1.0 / 255.0;
    const double v = std::pow(c * kInv255, static_cast<double>(exponent)) * 255.0;
    return static_cast<uint8_t>(std::clamp(v, 0.0, 255.0));
}

// Hue (16.16 turn) and saturation of the ten library ramps, in ramp order.
constexpr KsFixed kRampHue[ks::kRampCount] = {-0x10000, 0, 0, 0x1555, 0x2AAA,
                                              0x5555, 0x5555, 0x8000, 0xAAAA, 0xD555};
constexpr KsFixed kRampSaturation[ks::kRampCount] = {0, kOne, 0x8000, kOne, kOne,
                                                     kOne, 0x8000, kOne, kOne, kOne};

// The ramp a colour is drawn from: grey unless clearly saturated, then the nearest sixth of
// the hue circle, with a window around a twelfth for orange.
int32_t rampOf(const KsHsv& hsv) {
    if (hsv.hue < 0 || hsv.saturation < 0x4000) return 0;
    if (hsv.hue > 0x4000 && hsv.hue < 0xC000) return 3;
    const bool full = hsv.saturation > 0xA000;
    switch ((hsv.hue + 0x8000) >> 16) {
        case 0:
        case 6: return full ? 1 : 2;
        case 1: return 4;
        case 2: return full ? 5 : 6;
        case 3: return 7;
        case 4: return 8;
        default: return 9;
    }
}

}  // namespace

namespace ks {

bool rampsFit(int32_t n, int32_t rampBase) {
    return n >= 2 && rampBase >= 0 && rampBase <= 256 && n <= (256 - rampBase) / kRampCount;
}

void buildColorRamp(int32_t ramp, KsFixed hue, KsFixed saturation, int32_t n) {
    const float exponent = static_cast<float>(1.0 / (libraryGamma() / 65536.0));
    const int32_t light = (n + 2) / 4;          // floor(n / 4 + 1/2) entries in the light part
    const int32_t dark = n - light;
    const int32_t darkStep = 0xCCCC / dark;     // value 0 towards 0.8
    const int32_t satStep = saturation / light; // saturation towards 0
    const int32_t valueStep = 0x3333 / light;   // value 0.8 towards 1.0
    const int32_t first = ramp * n;
    for (int32_t k = 0; k < n; ++k) {
        KsFixed s = saturation;
        KsFixed v = k * darkStep;
        if (k >= dark) {
            const int32_t j = k - dark;
            s = saturation - j * satStep;
            v = 0xCCCC + j * valueStep;
        }
        uint8_t* r = &KsRasterPalette.red[first + k];
        uint8_t* g = &KsRasterPalette.green[first + k];
        uint8_t* b = &KsRasterPalette.blue[first + k];
        KsRasterHsvToRgb(hue, s, v, r, g, b);
        *r = gammaByte(*r, exponent);
        *g = gammaByte(*g, exponent);
        *b = gammaByte(*b, exponent);
    }
}

void buildAllRamps(int32_t n) {
    for (int32_t r = 0; r < kRampCount; ++r) buildColorRamp(r, kRampHue[r], kRampSaturation[r], n);
}

void buildShadeTable8(uint8_t* table, int32_t n, int32_t rampBase) {
    const int32_t half = n / 2;
    const float halfN = static_cast<float>(n) * 0.5f;
    for (int32_t i = 0; i < n; ++i) {
        uint8_t* row = table + i * 256;
        // Columns outside the ramps (raw texels of index-channel textures) keep their index.
        for (int32_t c = 0; c < 256; ++c) row[c] = static_cast<uint8_t>(c);
        float f = 0.0f;
        float scale = 0.0f;
        if (i < half) {
            scale = static_cast<float>(i + 1) / halfN;      // darker: towards the first entry
        } else {
            f = static_cast<float>(i - half) / halfN;       // lighter: towards the last entry
            if (f >= 1.0f) f = 0.99999f;
        }
        for (int32_t k = 0; k < n; ++k) {
            int32_t d;
            if (i < half) {
                d = static_cast<int32_t>(static_cast<float>(k) * scale);
            } else {
                const double top = static_cast<double>(static_cast<float>(n) * f);
                d = static_cast<int32_t>(top + k * (1.0 - static_cast<double>(f)));
            }
            for (int32_t r = 0; r < kRampCount; ++r) {
                const int32_t start = rampBase + r * n;
                row[start + k] = static_cast<uint8_t>(start + d);
            }
        }
    }
    for (int32_t i = n; i < kShadeRows; ++i) {
        std::memcpy(table + i * 256, table + (i < 128 ? n - 1 : 0) * 256, 256);
    }
}

void buildShadeTable16(uint8_t* table) {
    constexpr double kInv23 = 1.0 / 23.0;
    constexpr double kInv7 = 1.0 / 7.0;
    for (int32_t i = 0; i < 32; ++i) {
        const float c = static_cast<float>(i * kInv23);
        for (int32_t j = 0; j < 32; ++j) {
            int32_t t;
            if (i <= 23) {
                const float jc = static_cast<float>(j) * c;
                t = static_cast<int32_t>(static_cast<double>(jc) + 0.5);
            } else {
                t = static_cast<int32_t>(j + (i - 24) * (31 - j) * kInv7);
            }
            table[i * 32 + j] = static_cast<uint8_t>(std::max(1, t));
        }
    }
    for (int32_t i = 32; i < kShadeRows; ++i) {
        std::memcpy(table + i * 32, table + (i < 128 ? 31 : 0) * 32, 32);
    }
}

}  // namespace ks

void KsRasterBuildColorRamp(int32_t ramp, KsFixed hue, KsFixed saturation) {
    const int32_t n = KsDevice.shadeLevels;
    if (ramp < 0 || ramp >= ks::kRampCount || !ks::rampsFit(n, 0)) return;
    ks::buildColorRamp(ramp, hue, saturation, n);
}

// Sector 6 (hue exactly a whole turn) is the same colour as sector 0.
void KsRasterHsvToRgb(KsFixed hue, KsFixed saturation, KsFixed value, uint8_t* red,
                      uint8_t* green, uint8_t* blue) {
    const int32_t h = clampComponent(hue, kOne) * 6;
    const int32_t s = clampComponent(saturation, kOne);
    const int32_t v = clampComponent(value, kOne);
    const int32_t sector = (h >> 16) % 6;
    const int32_t f = h & 0xFFFF;
    const int32_t p = mulFixed(v, kOne - s);
    const int32_t q = mulFixed(v, kOne - mulFixed(s, f));
    const int32_t t = mulFixed(v, kOne - mulFixed(s, kOne - f));
    int32_t r = v, g = t, b = p;
    switch (sector) {
        case 0: r = v; g = t; b = p; break;
        case 1: r = q; g = v; b = p; break;
        case 2: r = p; g = v; b = t; break;
        case 3: r = p; g = q; b = v; break;
        case 4: r = t; g = p; b = v; break;
        default: r = v; g = p; b = q; break;
    }
    if (red != nullptr) *red = toByte(r);
    if (green != nullptr) *green = toByte(g);
    if (blue != nullptr) *blue = toByte(b);
}

// Hue in sixths of a turn (0 red, 1 yellow, ... 5 magenta), -1 for colours too close to grey.
// Components are taken within 0..1.0, so the divisors below are never 0.
KsHsv* KsRasterRgbToHsv(const KsColor* rgb, KsHsv* out) {
    if (rgb == nullptr || out == nullptr) return out;
    const int32_t r = clampComponent(rgb->red, kOne);
    const int32_t g = clampComponent(rgb->green, kOne);
    const int32_t b = clampComponent(rgb->blue, kOne);
    const int32_t max = std::max({r, g, b});
    const int32_t min = std::min({r, g, b});
    const int32_t delta = max - min;
    out->value = max;
    if (delta < 0xCCC) {
        out->hue = -1;
        out->saturation = 0;
        return out;
    }
    out->saturation = (delta * 256) / ((max + 128) >> 8);
    const int32_t d = (delta + 128) >> 8;
    int32_t hue;
    if (r == max) hue = ((g - b) * 256) / d;
    else if (g == max) hue = ((b - r) * 256) / d + 0x20000;
    else hue = ((r - g) * 256) / d + 0x40000;
    if (hue < 0) hue += 0x60000;
    else if (hue >= 0x60000) hue -= 0x60000;
    out->hue = hue;
    return out;
}

// Components are limited to 0..0xFFFF here as well as by the callers: a full 0x10000 would
// otherwise lose its top bit and come out black at depth 16.
int32_t KsRasterColorToPixel(const KsColor* color) {
    if (color == nullptr) return 0;
    const KsColor c{clampComponent(color->red, 0xFFFF), clampComponent(color->green, 0xFFFF),
                    clampComponent(color->blue, 0xFFFF)};
    const uint32_t r = static_cast<uint32_t>(c.red);
    const uint32_t g = static_cast<uint32_t>(c.green);
    const uint32_t b = static_cast<uint32_t>(c.blue);
    const KsRasterState& state = ks::rasterState();
    switch (state.depth) {
        case 16:
            return static_cast<int32_t>((r & 0xF800u) | ((g & 0xFC00u) >> 5) |
                                        ((b & 0xF800u) >> 11));
        case 1:
        case 2:
        case 4:
            return static_cast<int32_t>((r & 0xFF00u) << 16 | (g & 0xFF00u) << 8 | (b & 0xFF00u));
        case 8: {
            KsHsv hsv;
            KsRasterRgbToHsv(&c, &hsv);
            const int32_t n = state.rampEntries / ks::kRampCount;
            const uint32_t index = static_cast<uint32_t>(state.rampBase + rampOf(hsv) * n) & 0xFFu;
            return static_cast<int32_t>((r & 0xFF00u) << 16 | (g & 0xFF00u) << 8 |
                                        (b & 0xFF00u) | index);
        }
        default:
            return 0;
    }
}

void KsRasterPixelToColor(int32_t pixel, KsColor* out) {
    if (out == nullptr) return;
    const uint32_t p = static_cast<uint32_t>(pixel);
    switch (ks::rasterState().depth) {
        case 16:
            out->red = static_cast<int32_t>(p & 0xF800u);
            out->green = static_cast<int32_t>((p << 5) & 0xFC00u);
            out->blue = static_cast<int32_t>((p << 11) & 0xF800u);
            return;
        case 1:
        case 2:
        case 8:
            out->red = static_cast<int32_t>((p >> 16) & 0xFF00u);
            out->green = static_cast<int32_t>((p >> 8) & 0xFF00u);
            out->blue = static_cast<int32_t>(p & 0xFF00u);
            return;
        default:
            return;
    }
}
