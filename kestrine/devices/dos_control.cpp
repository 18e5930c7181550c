// devices/dos_control.cpp: the DOS device's control and query entries, through which
// applications reach its extras: palette ramps, colour conversion for screen drawing, 8x8
// text, the bitmap expanders, the mouse and its pointer, and the screen size. Codes it does
// not know go to the entries the open saved: the raster driver's query, and a control entry
// that answers 0. Owns the palette buffer that the palette read and the ramp control fill.
//
// Blocks are application input: a missing block is refused with KS_E_NULL_ARGUMENT, sizes
// and clips are checked by the operations they reach, and the ramp control, which writes the
// hardware palette, is refused outside the 8-bit modes.
#include "devices/dos_control.h"

#include <algorithm>
#include <cstring>

#include "core/device.h"
#include "devices/dos_device.h"
#include "devices/dos_mouse.h"
#include "devices/dos_palette_text.h"
#include "devices/dos_sprite.h"
#include "raster/driver.h"
#include "raster/palette.h"

namespace {

uint8_t gPalette[256 * 3];

bool refuseNull(const void* block) {
    if (block != nullptr) return false;
    KsSetError(KS_E_NULL_ARGUMENT);
    return true;
}

// Rebuilds ramp r with the given hue and saturation and loads it into the DAC.
int32_t setRamp(int32_t ramp, const KsDosRampBlock* block) {
    if (ks::dosDevice().paletteMode == 0 || block == nullptr || ramp < 0 || ramp >= ks::kRampCount)
        return 0;
    const int32_t n = KsDevice.shadeLevels;
    const int32_t base = ks::rasterState().rampBase;
    if (!ks::rampsFit(n, base)) return 0;
    KsRasterBuildColorRamp(ramp, block->hue, block->saturation);
    const int32_t first = ramp * n;
    uint8_t* to = gPalette + 3 * (base + first);
    for (int32_t k = 0; k < n; ++k) {
        to[3 * k] = KsRasterPalette.red[first + k] >> 2;
        to[3 * k + 1] = KsRasterPalette.green[first + k] >> 2;
        to[3 * k + 2] = KsRasterPalette.blue[first + k] >> 2;
    }
    KsDosWritePalette(to, base + first, n);
    return -1;
}

// The displayable pixel of a colour. In the 8-bit modes the pixel is the start of the
// colour's ramp plus the shade that shows it best: three quarters from the brightest
// component and one quarter from the mean of the other two. Products are 16.16 and floored,
// in 64 bits; the shade never passes the ramp's last entry.
int32_t rgbToPixel(KsColor* c) {
    c->red = std::max(c->red, 0);
    c->green = std::max(c->green, 0);
    c->blue = std::max(c->blue, 0);
    const KsColor limited{std::min(c->red, 0xFFFF), std::min(c->green, 0xFFFF),
                          std::min(c->blue, 0xFFFF)};
    const int32_t p = KsDevice.colorToPixel(&limited);
    if (ks::dosDevice().currentMode.depth != 8) return p;
    const int64_t n = KsDevice.shadeLevels;
    const int64_t a = ((n - 1) * 65536 * 0xC000) >> 16;
    const int64_t b = ((n - 1) * 65536 * 0x4000) >> 16;
    const int64_t r = c->red, g = c->green, bl = c->blue;
    int64_t s;
    if (r >= g && r >= bl) s = ((r * a) >> 16) + ((((g + bl) / 2) * b) >> 16);
    else if (g >= bl) s = ((g * a) >> 16) + ((((r + bl) / 2) * b) >> 16);
    else s = ((bl * a) >> 16) + ((((r + g) / 2) * b) >> 16);
    const int64_t shade = std::clamp<int64_t>(s >> 16, 0, std::max<int64_t>(n - 1, 0));
    return static_cast<int32_t>(static_cast<uint32_t>(p) + static_cast<uint32_t>(shade));
}

int32_t setPointer(const KsDosPointerBlock* block) {
    if (block->pixels != nullptr) {
        return KsDosSetPointerShape(block->hotX, block->hotY, block->word2, block->word3,
                                    static_cast<const uint8_t*>(block->pixels));
    }
    // The arrow in new colours: the same pixel block changes under the pointer, so lift it
    // now and let the next mouse read draw it again.
    KsDosDeviceState& dev = ks::dosDevice();
    KsDosHidePointer();
    dev.defaultPointerPixels = KsDosExpandPattern(kKsDosArrowPattern, 16, 16, block->word2,
                                                  block->word3, dev.defaultPointerPixels);
    if (dev.defaultPointerPixels == nullptr) return 0;
    return KsDosSetPointerShape(block->hotX, block->hotY, 16, 16, dev.defaultPointerPixels);
}

}  // namespace

namespace ks {

uint8_t* dosPaletteBuffer() { return gPalette; }

}  // namespace ks

int32_t KsDosControl(int32_t code, int32_t value, void* block) {
    switch (code) {
        case KS_CONTROL_SET_RAMP:
            return setRamp(value, static_cast<const KsDosRampBlock*>(block));
        case KS_CONTROL_RGB_TO_PIXEL:
            if (refuseNull(block)) return 0;
            return rgbToPixel(static_cast<KsColor*>(block));
        case KS_CONTROL_DRAW_CHAR: {
            if (refuseNull(block)) return 0;
            const auto* b = static_cast<const KsDosCharBlock*>(block);
            KsDosDrawChar(b->x, b->y, b->character & 0xFF, b->color);
            return -1;
        }
        case KS_CONTROL_EXPAND_BITMAP: {
            if (refuseNull(block)) return 0;
            auto* b = static_cast<KsDosBitmapBlock*>(block);
            b->buffer = KsDosExpandBitmap(b->bits, b->width, b->height, b->color,
                                          static_cast<uint8_t*>(b->buffer));
            return -1;
        }
        case KS_CONTROL_EXPAND_PATTERN: {
            if (refuseNull(block)) return 0;
            auto* b = static_cast<KsDosPatternBlock*>(block);
            b->buffer = KsDosExpandPattern(b->pattern, b->width, b->height, b->colorA, b->colorB,
                                           static_cast<uint8_t*>(b->buffer));
            return -1;
        }
        case KS_CONTROL_SET_POINTER_CLIP:
            if (refuseNull(block)) return 0;
            KsDosSetPointerClip(static_cast<const KsRect*>(block));
            return -1;
        case KS_CONTROL_SET_MOUSE_RANGE:
            if (refuseNull(block)) return 0;
            KsDosSetMouseShift(value);
            KsDosSetMouseLimits(static_cast<const KsRect*>(block));
            return -1;
        case KS_CONTROL_SET_POINTER:
            if (refuseNull(block)) return 0;
            return setPointer(static_cast<const KsDosPointerBlock*>(block));
        case KS_CONTROL_HIDE_POINTER:
            KsDosHidePointer();
            return -1;
        case KS_CONTROL_READ_MOUSE: {
            if (refuseNull(block)) return 0;
            auto* b = static_cast<KsDosMouseBlock*>(block);
            KsDosMovePointer(&b->x, &b->y, &b->buttons);
            return -1;
        }
        default: {
            const KsDosDeviceState& dev = ks::dosDevice();
            return dev.savedControl != nullptr ? dev.savedControl(code, value, block) : 0;
        }
    }
}

int32_t KsDosQuery(int32_t code, int32_t* out) {
    const KsDosDeviceState& dev = ks::dosDevice();
    const bool palette = dev.paletteMode != 0;
    switch (code) {
        case KS_QUERY_HAS_PALETTE:
        case KS_QUERY_READ_PALETTE:
        case KS_QUERY_PALETTE_SIZE:
        case KS_QUERY_RAMP_FIRST_INDEX:
        case KS_QUERY_RAMP_LAST_INDEX:
        case KS_QUERY_WIDTH:
        case KS_QUERY_HEIGHT:
        case KS_QUERY_MODE_DEPTH:
        case KS_QUERY_BUFFERS:
            if (refuseNull(out)) return 0;
            break;
        default:
            return dev.savedQuery != nullptr ? dev.savedQuery(code, out) : 0;
    }
    const int32_t rampBase = ks::rasterState().rampBase;
    switch (code) {
        case KS_QUERY_HAS_PALETTE: *out = palette ? -1 : 0; return -1;
        case KS_QUERY_READ_PALETTE: {
            if (!palette) return 0;
            KsDosReadPalette(gPalette, 0, 256);
            // The answer is an address: the word behind out is pointer-sized.
            const intptr_t address = reinterpret_cast<intptr_t>(gPalette);
            std::memcpy(out, &address, sizeof address);
            return -1;
        }
        case KS_QUERY_PALETTE_SIZE:
            if (!palette) return 0;
            *out = 256;
            return -1;
        case KS_QUERY_RAMP_FIRST_INDEX:
            if (!palette) return 0;
            *out = rampBase;
            return -1;
        case KS_QUERY_RAMP_LAST_INDEX:
            if (!palette) return 0;
            *out = rampBase + ks::kRampCount * KsDevice.shadeLevels - 1;
            return -1;
        case KS_QUERY_WIDTH: *out = dev.currentMode.width; return -1;
        case KS_QUERY_HEIGHT: *out = dev.currentMode.height; return -1;
        case KS_QUERY_MODE_DEPTH: *out = dev.currentMode.depth; return -1;
        default: *out = dev.currentMode.buffers; return -1;
    }
}
