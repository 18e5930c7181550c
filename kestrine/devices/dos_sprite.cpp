// devices/dos_sprite.cpp: screen sprites and the mouse pointer. A sprite is an image drawn
// with colour key 0 straight into video memory inside a clip rectangle; the screen under its
// visible part is saved so that it can be put back. A pool of five records, a free stack and
// an active list in activation order (which presentation cuts around). The pointer is one
// sprite, built at open from the arrow below and moved only when the application reads the
// mouse. The expanders turn 1-bit bitmaps and 'a'/'b' patterns into pixels of the screen.
//
// Sizes and clips from the application are checked here: clips are cut to the screen, image
// sizes are bounded, and a pointer without a sprite or an image is simply not drawn.
#include "devices/dos_sprite.h"

#include <algorithm>
#include <cstring>

#include "core/memory.h"
#include "devices/dos_device.h"
#include "devices/dos_mouse.h"
#include "devices/dos_present.h"
#include "devices/video_modes.h"

const char kKsDosArrowPattern[257] =
    "aaaa            "
    "abbbaaa         "
    "abbbbbbaaa      "
    "abbbbbbbbba     "
    " abbbbbbba      "
    " abbbbbba       "
    " abbbbbba       "
    "  abbbbbba      "
    "  abbaabbba     "
    "  aba  abbba    "
    "   a    abbba   "
    "         abbba  "
    "          abbba "
    "           abba "
    "            aa  "
    "                ";

namespace {

constexpr int32_t kMaxPointerSide = 256;
constexpr int32_t kMaxExpandSide = 4096;
constexpr KsRect kNothingSaved{-1, 0, 0, 0};

KsDosSprite gPool[kKsDosSpriteCount];
KsDosSprite* gFree[kKsDosSpriteCount];
int32_t gFreeTop = -1;                   // -1 empty, 4 full
KsDosSprite* gActive[kKsDosSpriteCount];
int32_t gActiveCount = 0;
KsDosPointer gPointer{};

int32_t screenWidth() { return ks::dosDevice().currentMode.width; }
int32_t screenHeight() { return ks::dosDevice().currentMode.height; }

// Sprites are drawn in the VESA modes and in the VGA 8-bit mode.
bool drawableMode() {
    const KsDosMode& m = ks::dosDevice().currentMode;
    return m.kind == KS_DOS_MODE_VESA || (m.kind == KS_DOS_MODE_VGA && m.depth == 8);
}

KsRect cutToScreen(const KsRect& r) {
    const int64_t x0 = std::max<int64_t>(r.x, 0);
    const int64_t y0 = std::max<int64_t>(r.y, 0);
    const int64_t x1 = std::min<int64_t>(int64_t{r.x} + r.width, screenWidth());
    const int64_t y1 = std::min<int64_t>(int64_t{r.y} + r.height, screenHeight());
    if (x1 <= x0 || y1 <= y0) return KsRect{0, 0, 0, 0};
    return KsRect{int32_t(x0), int32_t(y0), int32_t(x1 - x0), int32_t(y1 - y0)};
}

bool saving(const KsDosSprite& s) { return s.saved.width > 0 && s.saved.height > 0; }

void activate(KsDosSprite* s) {
    if (gActiveCount < kKsDosSpriteCount) gActive[gActiveCount++] = s;
    s->shown = 1;
}

// A device pixel value as the screen stores it: the low byte at 8 bits; 5:6:5 turned into
// 5:5:5 at 15 bits; and at 15 and 16 bits never 0, which is the colour key.
uint16_t screenColor(int32_t c) {
    const uint32_t v = static_cast<uint32_t>(c);
    switch (ks::dosDevice().currentMode.depth) {
        case 8: return static_cast<uint16_t>(v & 0xFF);
        case 15: {
            const uint16_t p = static_cast<uint16_t>(((v & 0xFFC0u) >> 1) | (v & 0x1Fu));
            return p == 0 ? 1 : p;
        }
        default: {
            const uint16_t p = static_cast<uint16_t>(v & 0xFFFF);
            return p == 0 ? 1 : p;
        }
    }
}

void putPixel(uint8_t* at, int32_t bpp, uint16_t value) {
    if (bpp == 1) *at = static_cast<uint8_t>(value);
    else std::memcpy(at, &value, 2);
}

// The pixel block of an expansion: the caller's, or a new one of width x height pixels.
uint8_t* expansionBuffer(int32_t width, int32_t height, uint8_t* buffer) {
    if (width < 1 || height < 1 || width > kMaxExpandSide || height > kMaxExpandSide)
        return nullptr;
    if (buffer != nullptr) return buffer;
    return static_cast<uint8_t*>(ks::allocate(size_t(width) * size_t(height) *
                                              size_t(ks::dosScreenBytes())));
}

}  // namespace

namespace ks {

KsDosPointer& dosPointer() { return gPointer; }
int32_t dosActiveSpriteCount() { return gActiveCount; }
KsDosSprite* dosActiveSprite(int32_t i) { return i >= 0 && i < gActiveCount ? gActive[i] : nullptr; }

}  // namespace ks

// A record still in use from an open that was never closed gives its background back, and the
// pointer, whose record is going back on the free stack, is left without a sprite.
void KsDosInitSprites(void) {
    for (int32_t i = 0; i < kKsDosSpriteCount; ++i) {
        gPool[i].shown = 0;
        ks::release(gPool[i].background);
        gPool[i].background = nullptr;
        gFree[i] = &gPool[i];
    }
    gFreeTop = kKsDosSpriteCount - 1;
    gActiveCount = 0;
    gPointer.sprite = nullptr;
}

KsDosSprite* KsDosCreateSprite(int32_t width, int32_t height) {
    if (width < 1 || height < 1 || width > kMaxExpandSide || height > kMaxExpandSide) return nullptr;
    if (gFreeTop < 0) return nullptr;
    KsDosSprite* s = gFree[gFreeTop--];
    s->background = static_cast<uint8_t*>(
        ks::allocate(size_t(width) * size_t(height) * size_t(ks::dosScreenBytes())));
    if (s->background == nullptr) {
        gFree[++gFreeTop] = s;
        return nullptr;
    }
    s->shown = 0;
    s->image = nullptr;
    s->width = width;
    s->height = height;
    s->saved = kNothingSaved;
    s->clip = KsRect{0, 0, screenWidth(), screenHeight()};
    s->lastX = s->lastY = 0;
    s->covered = KsRect{0, 0, 0, 0};
    return s;
}

// Leaves the active list too, so that nothing presents around a record that went back.
void KsDosFreeSprite(KsDosSprite* sprite) {
    if (sprite == nullptr) return;
    KsDosDeactivateSprite(sprite);
    ks::release(sprite->background);
    sprite->background = nullptr;
    for (int32_t i = 0; i <= gFreeTop; ++i)
        if (gFree[i] == sprite) return;            // already free: never on the stack twice
    if (gFreeTop < kKsDosSpriteCount - 1) gFree[++gFreeTop] = sprite;
}

void KsDosShowSprite(KsDosSprite* sprite, int32_t x, int32_t y, const uint8_t* image) {
    if (sprite == nullptr) return;
    if (sprite->shown != 0 && x == sprite->lastX && y == sprite->lastY && image == sprite->image)
        return;
    sprite->lastX = x;
    sprite->lastY = y;
    sprite->image = image;
    if (sprite->shown != 0 && saving(*sprite)) KsDosRestoreRect(&sprite->saved, sprite->background);
    if (sprite->shown == 0) activate(sprite);
    const KsRect target{x, y, sprite->width, sprite->height};
    if (KsDosDrawSprite(&sprite->clip, &target, image, sprite->background, &sprite->saved) == 0)
        sprite->saved = kNothingSaved;
}

void KsDosHideSprite(KsDosSprite* sprite, int32_t keep) {
    if (sprite == nullptr) return;
    if (sprite->shown != 0 && saving(*sprite)) KsDosRestoreRect(&sprite->saved, sprite->background);
    if (keep == 0) KsDosDeactivateSprite(sprite);
}

void KsDosDeactivateSprite(KsDosSprite* sprite) {
    for (int32_t i = 0; i < gActiveCount; ++i) {
        if (gActive[i] != sprite) continue;
        sprite->shown = 0;
        for (int32_t j = i + 1; j < gActiveCount; ++j) gActive[j - 1] = gActive[j];
        --gActiveCount;
        return;
    }
}

int32_t KsDosDrawSprite(const KsRect* clip, const KsRect* target, const uint8_t* image,
                        uint8_t* background, KsRect* saved) {
    if (clip == nullptr || target == nullptr || image == nullptr || background == nullptr ||
        saved == nullptr)
        return 0;
    const KsRect& q = *clip;
    const KsRect& t = *target;
    const int64_t qr = int64_t{q.x} + q.width, qb = int64_t{q.y} + q.height;
    const int64_t tr = int64_t{t.x} + t.width, tb = int64_t{t.y} + t.height;
    if (qr < t.x || tr < q.x || qb < t.y || tb < q.y) return 0;
    // The visible part, in image pixels.
    int64_t vx = 0, vy = 0, vw = t.width, vh = t.height;
    if (t.x < q.x) {
        vx = int64_t{q.x} - t.x;
        vw -= vx;
    }
    if (tr > qr) vw -= tr - qr;
    if (t.y < q.y) {
        vy = int64_t{q.y} - t.y;
        vh -= vy;
    }
    if (tb > qb) vh -= tb - qb;
    if (vw <= 0 || vh <= 0 || !drawableMode()) return 0;
    *saved = KsRect{int32_t(t.x + vx), int32_t(t.y + vy), int32_t(vw), int32_t(vh)};
    const int64_t bpp = ks::dosScreenBytes();
    KsDosReadScreen(saved, background);
    KsDosBlitTransparent(saved, image + (vy * t.width + vx) * bpp,
                         static_cast<int32_t>((t.width - vw) * bpp));
    return 1;
}

void KsDosRestoreRect(const KsRect* rect, const uint8_t* pixels) {
    if (drawableMode()) KsDosBlitToScreen(rect, pixels, 0);
}

void KsDosSetSpriteClip(KsDosSprite* sprite, const KsRect* clip) {
    if (sprite != nullptr && clip != nullptr) sprite->clip = cutToScreen(*clip);
}

void KsDosCreatePointer(int32_t hotX, int32_t hotY, int32_t colorA, int32_t colorB) {
    KsDosDeviceState& dev = ks::dosDevice();
    gPointer.sprite = KsDosCreateSprite(16, 16);
    dev.defaultPointerPixels =
        KsDosExpandPattern(kKsDosArrowPattern, 16, 16, colorA, colorB, dev.defaultPointerPixels);
    gPointer.image = dev.defaultPointerPixels;
    const KsRect limits{-hotX, -hotY, screenWidth() + hotX, screenHeight() + hotY};
    KsDosSetMouseLimits(&limits);
    gPointer.hotX = hotX;
    gPointer.hotY = hotY;
}

int32_t KsDosSetPointerShape(int32_t hotX, int32_t hotY, int32_t width, int32_t height,
                             const uint8_t* pixels) {
    if (pixels == nullptr || width < 1 || height < 1 || width > kMaxPointerSide ||
        height > kMaxPointerSide)
        return 0;
    KsDosSprite*& sprite = gPointer.sprite;
    const bool resized = sprite == nullptr || sprite->width != width || sprite->height != height;
    if (pixels != gPointer.image || resized) {
        KsDosHidePointer();
        if (resized) {
            KsDosFreeSprite(sprite);
            sprite = KsDosCreateSprite(width, height);
        }
        gPointer.image = pixels;
    }
    if (hotX != gPointer.hotX || hotY != gPointer.hotY) {
        KsDosHidePointer();
        gPointer.hotX = hotX;
        gPointer.hotY = hotY;
    }
    return -1;
}

void KsDosMovePointer(int32_t* x, int32_t* y, int32_t* buttons) {
    int32_t mx = 0, my = 0, mb = 0;
    KsDosReadMouse(&mx, &my, &mb);
    if (x != nullptr) *x = mx;
    if (y != nullptr) *y = my;
    if (buttons != nullptr) *buttons = mb;
    if (gPointer.sprite == nullptr || gPointer.image == nullptr) return;
    const int64_t px = std::clamp<int64_t>(int64_t{mx} - gPointer.hotX, INT32_MIN, INT32_MAX);
    const int64_t py = std::clamp<int64_t>(int64_t{my} - gPointer.hotY, INT32_MIN, INT32_MAX);
    KsDosShowSprite(gPointer.sprite, int32_t(px), int32_t(py), gPointer.image);
}

void KsDosHidePointer(void) { KsDosHideSprite(gPointer.sprite, 0); }

void KsDosSetPointerClip(const KsRect* clip) { KsDosSetSpriteClip(gPointer.sprite, clip); }

uint8_t* KsDosExpandBitmap(const uint8_t* bits, int32_t width, int32_t height, int32_t color,
                           uint8_t* buffer) {
    if (bits == nullptr) return nullptr;
    uint8_t* out = expansionBuffer(width, height, buffer);
    if (out == nullptr) return nullptr;
    const int32_t bpp = ks::dosScreenBytes();
    const uint16_t c = screenColor(color);
    const int32_t rowBytes = (width + 7) / 8;
    uint8_t* at = out;
    for (int32_t y = 0; y < height; ++y) {
        const uint8_t* row = bits + int64_t{y} * rowBytes;
        for (int32_t x = 0; x < width; ++x, at += bpp)
            putPixel(at, bpp, (row[x >> 3] & (0x80 >> (x & 7))) != 0 ? c : 0);
    }
    return out;
}

// The pattern ends at its terminator if it is shorter than width x height: the rest is clear.
uint8_t* KsDosExpandPattern(const char* pattern, int32_t width, int32_t height, int32_t colorA,
                            int32_t colorB, uint8_t* buffer) {
    if (pattern == nullptr) return nullptr;
    uint8_t* out = expansionBuffer(width, height, buffer);
    if (out == nullptr) return nullptr;
    const int32_t bpp = ks::dosScreenBytes();
    const uint16_t a = screenColor(colorA), b = screenColor(colorB);
    const int64_t count = int64_t{width} * height;
    bool ended = false;
    for (int64_t i = 0; i < count; ++i) {
        const char ch = ended ? '\0' : pattern[i];
        ended = ended || ch == '\0';
        putPixel(out + i * bpp, bpp, ch == 'a' ? a : ch == 'b' ? b : 0);
    }
    return out;
}
