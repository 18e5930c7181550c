// devices/dos_present.cpp: camera rasters and presentation of the DOS device. Every camera
// draws into a back buffer in the raster driver's format; showing a camera copies rectangles
// of it to video memory, either straight into the VGA window at A0000h or through the VESA
// window, which the bank walk moves over display memory one 64 KB bank at a time. 15-bit
// modes convert the 5:6:5 back buffer to 5:5:5 on the way. Active screen sprites (the mouse
// pointer) are cut around and redrawn on top. The blits and screen reads of the sprites and
// the text use the same walk.
//
// Video memory is only reached through the platform's window calls. Show rectangles are cut
// to the raster and to the screen first, so no copy ever aims outside the screen; the source
// rows come from the presented camera's own row table.
#include "devices/dos_present.h"

#include <algorithm>
#include <cstring>

#include "core/draw_scope.h"
#include "core/memory.h"
#include "devices/dos_device.h"
#include "devices/dos_sprite.h"
#include "devices/video_modes.h"
#include "platform.h"
#include "raster/driver.h"

namespace {

constexpr uint32_t kVgaWindow = 0xA0000;
constexpr uint32_t kBankBytes = 0x10000;
constexpr int32_t kMaxCameraSide = 16384;

// Every active sprite may split each fragment into four: with the whole pool active the list
// never holds more than 4^5 fragments.
constexpr int32_t kMaxFragments = 1024;
static_assert(1 << (2 * kKsDosSpriteCount) <= kMaxFragments);

KsRect gFragments[2][kMaxFragments];      // the fragment lists of one show, before and after a cut
uint8_t gConvertedRow[kBankBytes];        // one row converted to 5:5:5 (rows never exceed a pitch)

// Bytes per screen pixel as the mode information records it.
uint32_t screenBytes() { return ks::dosDisplay().modeInfo.BitsPerPixel / 8u; }

// Moves a VESA window (0 A, 1 B) to a position in granularity units: 4F05h through the DPMI
// real-mode simulation, on the display block's own call structure.
void moveWindow(uint16_t window, uint32_t position) {
    KsDosDisplayState& d = ks::dosDisplay();
    d.bankCall = PlatRealModeCall{};
    d.bankCall.eax = 0x4F05;
    d.bankCall.ebx = window;            // BH 0: set the position
    d.bankCall.edx = position & 0xFFFF;
    PlatRegs in{};
    in.eax = 0x0300;
    in.ebx = 0x0010;                    // INT 10h, no stack words
    PlatSRegs s{};
    s.data = &d.bankCall;
    PlatRegs out{};
    PlatIntCall(0x31, &in, &out, &s);
    d.windowPosition = static_cast<uint16_t>(position);
}

// Walks `rows` screen rows of `width` bytes from screen byte offset `offset`. wholeRows(linear,
// row, count) receives runs of rows that lie whole in the current bank, the first at `linear`
// and the next ones a scan line apart; piece(linear, row, from, bytes) receives a row, or the
// part of a row from byte `from`, that meets the end of a bank. The window moves once per
// bank, after the row that reaches the bank's end. VGA has no banks: every row is whole.
template <class WholeRows, class Piece>
void bankWalk(uint32_t offset, uint32_t width, int32_t rows, bool reading, WholeRows&& wholeRows,
              Piece&& piece) {
    const KsDosDisplayState& d = ks::dosDisplay();
    const uint32_t bpsl = d.modeInfo.pitch;
    if (rows <= 0 || width == 0 || bpsl == 0) return;
    if (d.banked == 0) {
        wholeRows(kVgaWindow + offset, 0, rows);
        return;
    }
    const uint16_t window = reading ? d.modeInfo.readWindow : d.modeInfo.writeWindow;
    const uint32_t base = uint32_t{reading ? d.modeInfo.readSegment : d.modeInfo.windowSegment} * 16;
    const uint32_t step = d.modeInfo.bankStep;
    uint32_t position = (offset >> 16) * step;
    moveWindow(window, position);
    uint32_t off = offset & 0xFFFF;
    int32_t row = 0;
    while (row < rows) {
        const uint32_t room = kBankBytes - off;
        const uint32_t rem = room % bpsl;   // bytes of the bank left to the row that meets its end
        const int32_t fit = static_cast<int32_t>(std::min<uint32_t>(room / bpsl, uint32_t(rows - row)));
        if (fit > 0) {
            wholeRows(base + off, row, fit);
            row += fit;
            off += uint32_t(fit) * bpsl;
        }
        if (row == rows) break;
        if (width <= rem) {
            piece(base + off, row, 0, width);
        } else if (rem > 0) {
            piece(base + off, row, 0, rem);
        }
        position += step;
        moveWindow(window, position);
        if (width > rem) piece(base, row, rem, width - rem);
        off = bpsl - rem;
        ++row;
    }
}

// Writes the bytes [from, from + bytes) of a source row whose pixels (bpp bytes each) are not
// 0, leaving the screen under transparent pixels alone. The range may start or end inside a
// pixel (a row split at a bank boundary): each byte follows its whole pixel.
void writeVisibleBytes(uint32_t linear, const uint8_t* row, uint32_t from, uint32_t bytes,
                       uint32_t bpp) {
    auto visible = [&](uint32_t k) {
        const uint8_t* p = row + (k / bpp) * bpp;
        for (uint32_t i = 0; i < bpp; ++i)
            if (p[i] != 0) return true;
        return false;
    };
    uint32_t k = from;
    const uint32_t end = from + bytes;
    while (k < end) {
        while (k < end && !visible(k)) ++k;
        const uint32_t start = k;
        while (k < end && visible(k)) ++k;
        if (k > start) PlatVideoWrite(linear + (start - from), row + start, k - start);
    }
}

// The transparent blit's two inner steps: rows that lie whole in a bank, and a part of a row
// split at a bank boundary.
void KsDosCopyRowsTransparent(int32_t count, uint32_t width, const uint8_t* source,
                              uint32_t destination, uint32_t sourceSkip, uint32_t screenSkip,
                              uint32_t bpp) {
    for (int32_t i = 0; i < count; ++i) {
        writeVisibleBytes(destination, source, 0, width, bpp);
        source += width + sourceSkip;
        destination += width + screenSkip;
    }
}

void KsDosCopySplitRowTransparent(const uint8_t* row, uint32_t destination, uint32_t from,
                                  uint32_t bytes, uint32_t bpp) {
    writeVisibleBytes(destination, row, from, bytes, bpp);
}

// Cuts a show rectangle (raster pixels) to the camera raster and to the screen, seen from
// the viewport offset. False when nothing is left.
bool cutToScreen(const KsCamera& camera, const KsRect& rect, KsRect& out) {
    const KsDosDeviceState& dev = ks::dosDevice();
    const uint32_t bpp = std::max(screenBytes(), 1u);
    const int64_t screenW =
        std::min<int64_t>(dev.currentMode.width, ks::dosDisplay().modeInfo.pitch / bpp);
    const int64_t screenH = dev.currentMode.height;
    const int64_t vx = camera.viewportX, vy = camera.viewportY;
    const int64_t x0 = std::max<int64_t>({rect.x, 0, -vx});
    const int64_t y0 = std::max<int64_t>({rect.y, 0, -vy});
    const int64_t x1 = std::min<int64_t>({int64_t{rect.x} + rect.width,
                                          camera.deviceImage.width, screenW - vx});
    const int64_t y1 = std::min<int64_t>({int64_t{rect.y} + rect.height,
                                          camera.deviceImage.height, screenH - vy});
    if (x1 <= x0 || y1 <= y0) return false;
    out = KsRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0),
                 static_cast<int32_t>(x1 - x0), static_cast<int32_t>(y1 - y0)};
    return true;
}

bool empty(const KsRect& r) { return r.width <= 0 || r.height <= 0; }

// The z-buffer covers every camera: the widest, and the tallest plus one row. It only grows,
// and a refused growth keeps the old one.
bool coverWithZBuffer(int64_t width, int64_t height) {
    const KsRasterState& s = ks::rasterState();
    const bool have = s.zBuffer != nullptr;
    const int64_t length = have ? ks::zRowLength(s) : 0;
    const int64_t rows = have ? s.zBufferRows : 0;
    if (have && width <= length && height + 1 <= rows) return true;
    const int64_t w = std::max<int64_t>({width, length, 1});
    const int64_t h = std::max(height + 1, rows);
    return KsRasterAllocZBuffer(static_cast<int32_t>(w), static_cast<int32_t>(h)) != nullptr;
}

}  // namespace

int32_t KsDosCreateCamera(KsCamera* camera, int32_t width, int32_t height) {
    if (camera == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (width < 0 || height < 0 || width > kMaxCameraSide || height > kMaxCameraSide) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return 0;
    }
    const int32_t depth = ks::dosDevice().storageDepth;
    const int32_t bpp = depth / 8;
    KsImage& image = camera->deviceImage;
    KsImage* raster = camera->noRasterGiven == 0 ? camera->raster : nullptr;
    if (raster != nullptr) {
        // An application raster is drawn into as it is: it must have the rasters' depth and
        // hold its rows.
        if (raster->depth != depth) {
            KsSetError(KS_E_DEPTH_MISMATCH);
            return 0;
        }
        if (raster->pixels == nullptr || raster->width < 0 || raster->height < 0 ||
            raster->width > kMaxCameraSide || raster->height > kMaxCameraSide ||
            raster->stride < raster->width * bpp) {
            KsSetError(KS_E_BAD_IMAGE_SIZE);
            return 0;
        }
    }
    const int64_t zw = std::max(width, raster != nullptr ? raster->width : 0);
    const int64_t zh = std::max(height, raster != nullptr ? raster->height : 0);
    if (!coverWithZBuffer(zw, zh)) return 0;

    if (raster != nullptr) {
        image.pixels = raster->pixels;
        image.width = raster->width;
        image.height = raster->height;
        image.stride = raster->stride;
    } else {
        // Rows of whole 32-bit words with 1 to 4 bytes of slack, and one spare row.
        const int32_t stride = ((bpp * width) & ~3) + 4;
        image.pixels = static_cast<uint8_t*>(
            ks::allocate(static_cast<size_t>(stride) * static_cast<size_t>(height + 1)));
        image.width = width;
        image.height = height;
        image.stride = stride;
        camera->raster = &image;
    }
    image.depth = depth;
    if (image.pixels == nullptr) return 0;

    auto** rows = static_cast<uint8_t**>(
        ks::allocate(sizeof(uint8_t*) * static_cast<size_t>(image.height + 1)));
    if (rows == nullptr) {
        if (raster == nullptr) ks::release(image.pixels);
        image.pixels = nullptr;
        return 0;
    }
    for (int32_t y = 0; y <= image.height; ++y) rows[y] = image.pixels + int64_t{y} * image.stride;
    image.rowTable = rows;
    return -1;
}

void KsDosDestroyCamera(KsCamera* camera) {
    if (camera == nullptr) return;
    KsImage& image = camera->deviceImage;
    ks::release(image.rowTable);
    image.rowTable = nullptr;
    if (camera->noRasterGiven != 0) ks::release(image.pixels);
    image.pixels = nullptr;
}

void KsDosBeginUpdate(KsCamera* camera) {
    if (camera == nullptr || ks::refuseRetarget(camera)) return;   // a drawing into another camera runs
    KsDosDisplayState& d = ks::dosDisplay();
    d.backStride = camera->deviceImage.stride;
    if (ks::dosDevice().savedBeginUpdate != nullptr) ks::dosDevice().savedBeginUpdate(camera);
    d.spanDither = ks::rasterState().ditherX;
}

void KsDosShowRect(KsCamera* camera, const KsRect* rect, int32_t) {
    if (camera == nullptr || rect == nullptr) return;
    if (rect->width == 0 || rect->height == 0) {
        PlatFrameDone();                // the empty rectangle ends the show batch: one frame
        return;
    }
    auto* const* rows = static_cast<uint8_t* const*>(camera->deviceImage.rowTable);
    KsRect r;
    if (rows == nullptr || !cutToScreen(*camera, *rect, r)) return;
    const int32_t vx = camera->viewportX, vy = camera->viewportY;
    const int32_t active = ks::dosActiveSpriteCount();
    if (active == 0) {
        KsDosPresentRect(rows, &r, vx, vy);
        return;
    }

    // Cut the rectangle around every sprite on the screen; what no sprite covers is presented
    // at once.
    int32_t list = 0, count = 1;
    gFragments[list][0] = r;
    KsDosSprite* covering[kKsDosSpriteCount];
    int32_t top = 0;
    for (int32_t i = 0; i < active; ++i) {
        KsDosSprite* s = ks::dosActiveSprite(i);
        if (s == nullptr || empty(s->saved)) continue;
        bool overlapped = false;
        int32_t next = 0;
        for (int32_t f = 0; f < count; ++f) {
            const KsRect& a = gFragments[list][f];
            KsRect pieces[4];
            KsRect part;
            int32_t n = 0;
            if (KsDosSubtractRect(&a, &s->saved, vx, vy, pieces, &part, &n) != 0) {
                overlapped = true;
                for (int32_t p = 0; p < n; ++p) gFragments[1 - list][next++] = pieces[p];
            } else {
                gFragments[1 - list][next++] = a;
            }
        }
        list = 1 - list;
        count = next;
        if (overlapped) {
            // All of the rectangle under the sprite, not only the last fragment's share, is
            // presented again when the sprite is lifted.
            KsRect pieces[4];
            int32_t n = 0;
            KsDosSubtractRect(&r, &s->saved, vx, vy, pieces, &s->covered, &n);
            covering[top++] = s;
        }
    }
    for (int32_t f = 0; f < count; ++f) {
        if (!empty(gFragments[list][f])) KsDosPresentRect(rows, &gFragments[list][f], vx, vy);
    }
    // Lift each covering sprite (last covered first), present what lay under it, and draw it
    // again on the new picture, saving the new background.
    while (top > 0) {
        KsDosSprite* s = covering[--top];
        KsDosHideSprite(s, 1);
        if (!empty(s->covered)) KsDosPresentRect(rows, &s->covered, vx, vy);
        const KsRect target{s->lastX, s->lastY, s->width, s->height};
        if (KsDosDrawSprite(&s->clip, &target, s->image, s->background, &s->saved) == 0)
            s->saved = KsRect{-1, 0, 0, 0};
    }
}

int32_t KsDosSubtractRect(const KsRect* a, const KsRect* b, int32_t dx, int32_t dy, KsRect out[4],
                          KsRect* covered, int32_t* count) {
    *count = 0;
    const int64_t ax = a->x, ay = a->y, aw = a->width, ah = a->height;
    const int64_t bx = int64_t{b->x} - dx, by = int64_t{b->y} - dy;   // b in raster pixels
    const int64_t bw = b->width, bh = b->height;
    if (ay + ah < by || by + bh < ay || ax + aw < bx || bx + bw < ax) return 0;
    const int64_t kx = std::max(bx, ax), ky = std::max(by, ay);
    const int64_t kr = std::min(bx + bw, ax + aw), kb = std::min(by + bh, ay + ah);
    auto rect = [](int64_t x, int64_t y, int64_t w, int64_t h) {
        return KsRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(w),
                      static_cast<int32_t>(h)};
    };
    *covered = rect(kx, ky, kr - kx, kb - ky);
    const KsRect pieces[4] = {
        rect(ax, ay, aw, ky - ay),              // above
        rect(ax, ky, kx - ax, kb - ky),         // left
        rect(kr, ky, ax + aw - kr, kb - ky),    // right
        rect(ax, kb, aw, ay + ah - kb),         // below
    };
    for (const KsRect& p : pieces)
        if (!empty(p)) out[(*count)++] = p;
    return 1;
}

void KsDosPresentRect(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y) {
    const KsDosDeviceState& dev = ks::dosDevice();
    if (dev.currentMode.kind == KS_DOS_MODE_VESA && dev.currentMode.depth == 15)
        KsDosPresent555(rows, rect, x, y);
    else
        KsDosPresent(rows, rect, x, y);
}

void KsDosPresent(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y) {
    const uint32_t bpp = screenBytes();
    const uint32_t bpsl = ks::dosDisplay().modeInfo.pitch;
    const uint32_t width = uint32_t(rect->width) * bpp;
    auto source = [&](int32_t row) { return rows[rect->y + row] + rect->x * bpp; };
    bankWalk(
        uint32_t(y + rect->y) * bpsl + uint32_t(x + rect->x) * bpp, width, rect->height, false,
        [&](uint32_t linear, int32_t row, int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                PlatVideoWrite(linear + uint32_t(i) * bpsl, source(row + i), width);
        },
        [&](uint32_t linear, int32_t row, uint32_t from, uint32_t bytes) {
            PlatVideoWrite(linear, source(row) + from, bytes);
        });
}

// Each 5:6:5 pixel p is written as ((p >> 1) & 7FE0h) | (p & 1Fh): red and the top five bits
// of green move down one bit, the lowest green bit goes, blue stays.
void KsDosPresent555(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y) {
    const uint32_t bpsl = ks::dosDisplay().modeInfo.pitch;
    const uint32_t width = uint32_t(rect->width) * 2;
    if (width > sizeof gConvertedRow) return;
    int32_t converted = -1;
    auto source = [&](int32_t row) -> const uint8_t* {
        if (row != converted) {
            const uint8_t* from = rows[rect->y + row] + rect->x * 2;
            for (int32_t i = 0; i < rect->width; ++i) {
                uint16_t p;
                std::memcpy(&p, from + 2 * i, 2);
                p = static_cast<uint16_t>(((p >> 1) & 0x7FE0u) | (p & 0x1Fu));
                std::memcpy(gConvertedRow + 2 * i, &p, 2);
            }
            converted = row;
        }
        return gConvertedRow;
    };
    bankWalk(
        uint32_t(y + rect->y) * bpsl + uint32_t(x + rect->x) * 2, width, rect->height, false,
        [&](uint32_t linear, int32_t row, int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                PlatVideoWrite(linear + uint32_t(i) * bpsl, source(row + i), width);
        },
        [&](uint32_t linear, int32_t row, uint32_t from, uint32_t bytes) {
            PlatVideoWrite(linear, source(row) + from, bytes);
        });
}

void KsDosBlitToScreen(const KsRect* rect, const void* source, int32_t skip) {
    if (rect == nullptr || source == nullptr || empty(*rect)) return;
    const uint32_t bpp = screenBytes();
    const uint32_t bpsl = ks::dosDisplay().modeInfo.pitch;
    const uint32_t width = uint32_t(rect->width) * bpp;
    const auto* from = static_cast<const uint8_t*>(source);
    auto row = [&](int32_t r) { return from + int64_t{r} * (width + uint32_t(skip)); };
    bankWalk(
        uint32_t(rect->y) * bpsl + uint32_t(rect->x) * bpp, width, rect->height, false,
        [&](uint32_t linear, int32_t r, int32_t count) {
            for (int32_t i = 0; i < count; ++i)
                PlatVideoWrite(linear + uint32_t(i) * bpsl, row(r + i), width);
        },
        [&](uint32_t linear, int32_t r, uint32_t start, uint32_t bytes) {
            PlatVideoWrite(linear, row(r) + start, bytes);
        });
}

void KsDosBlitTransparent(const KsRect* rect, const void* source, int32_t skip) {
    if (rect == nullptr || source == nullptr || empty(*rect)) return;
    KsDosDisplayState& d = ks::dosDisplay();
    const uint32_t bpp = screenBytes();
    const uint32_t bpsl = d.modeInfo.pitch;
    const uint32_t width = uint32_t(rect->width) * bpp;
    d.blitRowBytes = static_cast<int32_t>(width);
    d.blitScreenSkip = static_cast<int32_t>(bpsl - width);
    const auto* from = static_cast<const uint8_t*>(source);
    auto row = [&](int32_t r) { return from + int64_t{r} * (width + uint32_t(skip)); };
    bankWalk(
        uint32_t(rect->y) * bpsl + uint32_t(rect->x) * bpp, width, rect->height, false,
        [&](uint32_t linear, int32_t r, int32_t count) {
            KsDosCopyRowsTransparent(count, width, row(r), linear, uint32_t(skip), bpsl - width, bpp);
        },
        [&](uint32_t linear, int32_t r, uint32_t start, uint32_t bytes) {
            KsDosCopySplitRowTransparent(row(r), linear, start, bytes, bpp);
        });
}

// Reads go through the read window; a refused read leaves zero bytes.
void KsDosReadScreen(const KsRect* rect, void* destination) {
    if (rect == nullptr || destination == nullptr || empty(*rect)) return;
    const uint32_t bpp = screenBytes();
    const uint32_t bpsl = ks::dosDisplay().modeInfo.pitch;
    const uint32_t width = uint32_t(rect->width) * bpp;
    auto* to = static_cast<uint8_t*>(destination);
    auto row = [&](int32_t r) { return to + int64_t{r} * width; };
    auto read = [](uint32_t linear, uint8_t* into, uint32_t bytes) {
        if (!PlatVideoRead(linear, into, bytes)) std::memset(into, 0, bytes);
    };
    bankWalk(
        uint32_t(rect->y) * bpsl + uint32_t(rect->x) * bpp, width, rect->height, true,
        [&](uint32_t linear, int32_t r, int32_t count) {
            for (int32_t i = 0; i < count; ++i) read(linear + uint32_t(i) * bpsl, row(r + i), width);
        },
        [&](uint32_t linear, int32_t r, uint32_t start, uint32_t bytes) {
            read(linear, row(r) + start, bytes);
        });
}
