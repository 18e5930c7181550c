// core/camera_update.cpp: the frame cycle of a camera (begin, clear, end, show) and its damage
// grids. Each grid is 32 rows of one 32-bit word; bit c of row r is a cell of 32 << damageShift
// pixels square, so 32 cells span the whole viewport. Drawing marks cells in `damage`; a clear
// fills exactly the marked cells (background pixel or tiled backdrop) and moves the marks to
// `prevDamage`; a show presents the union of both grids and empties the previous one.
//
// Caller coordinates reach the marking arithmetic, so it is done in 64 bits and every index is
// kept within the 32 x 32 grid. Every rectangle sent to the device lies inside the viewport and
// is non-empty (apart from the empty rectangle that ends a show), and every backdrop source lies
// inside the backdrop image.
#include <algorithm>
#include <cstring>

#include "core/draw_scope.h"
#include "core/device.h"
#include "core/overlay.h"

namespace {

constexpr int kGridSize = 32;

bool refuseNull(const KsCamera* camera) {
    if (camera != nullptr) return false;
    KsSetError(KS_E_NULL_ARGUMENT);
    return true;
}

inline int64_t floorMod(int64_t v, int64_t m) {
    const int64_t r = v % m;
    return r < 0 ? r + m : r;
}

inline uint32_t columnMask(int64_t first, int64_t last) {
    return static_cast<uint32_t>((uint64_t{2} << last) - (uint64_t{1} << first));
}

// The maximal runs of set bits of a row word, lowest first, as (first, last) column pairs.
int runsOf(uint32_t word, int first[16], int last[16]) {
    int n = 0;
    for (int c = 0; c < kGridSize;) {
        if ((word >> c & 1u) == 0) {
            ++c;
            continue;
        }
        first[n] = c;
        while (c < kGridSize && (word >> c & 1u) != 0) ++c;
        last[n++] = c - 1;
    }
    return n;
}

// Turns a grid into viewport rectangles. A row holding a single run absorbs the rows below it
// that hold the same word; each run of a row with several runs gives its own rectangle. The
// scan stops after the row whose rectangles reach the viewport's bottom edge.
template <class Emit>
void scanGrid(const KsCamera& camera, const uint32_t (&rows)[kGridSize], Emit&& emit) {
    const int shift = camera.damageShift;
    const int64_t vw = camera.viewportWidth, vh = camera.viewportHeight;
    for (int r = 0; r < kGridSize; ++r) {
        const uint32_t word = rows[r];
        if (word == 0) continue;
        int first[16], last[16];
        const int runs = runsOf(word, first, last);
        int count = 1;
        if (runs == 1)
            while (r + count < kGridSize && rows[r + count] == word) ++count;
        bool stop = false;
        for (int i = 0; i < runs; ++i) {
            const int64_t x = int64_t{32} * first[i] << shift;
            const int64_t y = int64_t{32} * r << shift;
            int64_t width = int64_t{32} * (last[i] - first[i] + 1) << shift;
            int64_t height = int64_t{32} * count << shift;
            if (x + width > vw) width = vw - x;
            if (y + height > vh) {
                height = vh - y;
                stop = true;
            }
            // Cells beyond the viewport (left from a larger one) give nothing.
            if (width <= 0 || height <= 0) continue;
            emit(KsRect{static_cast<int32_t>(x), static_cast<int32_t>(y), static_cast<int32_t>(width),
                        static_cast<int32_t>(height)});
        }
        r += count - 1;
        if (stop) break;
    }
}

// One axis of a rectangle in grid units. The edge arithmetic is 64-bit, so no caller value
// can wrap past the clip to the viewport.
struct Span {
    int64_t start, length;
};

void clipSpan(Span& s, int64_t limit) {
    if (s.start < 0) {
        s.length += s.start;
        s.start = 0;
    }
    if (s.start + s.length > limit) s.length = limit - s.start;
}

void clearIfPresent(KsCamera* camera, const KsRect& r) {
    if (r.width > 0 && r.height > 0) KsDevice.clearRect(camera, &r);
}

bool hasUsableBackdrop(const KsCamera* camera) {
    const KsImage* image = camera->backdrop;
    return image != nullptr && image->width > 0 && image->height > 0;
}

}  // namespace

// ---- The frame cycle ----------------------------------------------------------------------

// Begin and end are refused while a drawing is under way: it draws into the current camera,
// which must stay the same until it is over. Every step of the cycle goes through the device,
// so each is refused with KS_E_NO_DEVICE while none is open.
KsCamera* KsBeginCameraUpdate(KsCamera* camera) {
    if (refuseNull(camera) || ks::refuseWhileDrawing() || !ks::requireDevice()) return nullptr;
    KsCurrentCamera = camera;
    KsDevice.beginUpdate(camera);
    return camera;
}

// An overlay callback may destroy the camera: the update then ends there, and the result is
// null, as the camera is gone.
KsCamera* KsEndCameraUpdate(KsCamera* camera) {
    if (refuseNull(camera) || ks::refuseWhileDrawing() || !ks::requireDevice()) return nullptr;
    if (camera == KsCurrentCamera) {
        if (KsDrawQueuedOverlays(camera) == nullptr) {
            KsCurrentCamera = nullptr;
            return nullptr;
        }
        KsDevice.endUpdate(camera);
    }
    KsCurrentCamera = nullptr;
    return camera;
}

KsCamera* KsClearCameraViewport(KsCamera* camera) {
    if (refuseNull(camera) || !ks::requireDevice()) return nullptr;
    const bool backdrop = camera->backdrop != nullptr;
    scanGrid(*camera, camera->damage, [&](const KsRect& r) {
        if (backdrop)
            KsClearCameraRect(camera, &r);
        else
            KsDevice.clearRect(camera, &r);
    });
    for (int r = 0; r < kGridSize; ++r) {
        camera->prevDamage[r] |= camera->damage[r];
        camera->damage[r] = 0;
    }
    return camera;
}

// A camera is shown after its update has ended; showing the current camera does nothing.
KsCamera* KsShowCameraRasters(KsCamera* camera, int32_t arg) {
    if (refuseNull(camera) || !ks::requireDevice()) return nullptr;
    if (camera == KsCurrentCamera) return camera;
    uint32_t rows[kGridSize];
    for (int r = 0; r < kGridSize; ++r) rows[r] = camera->damage[r] | camera->prevDamage[r];
    scanGrid(*camera, rows, [&](const KsRect& r) { KsDevice.showRect(camera, &r, arg); });
    const KsRect end{0, 0, 0, 0};
    KsDevice.showRect(camera, &end, arg);
    std::memset(camera->prevDamage, 0, sizeof camera->prevDamage);
    return camera;
}

// ---- Marking ------------------------------------------------------------------------------

KsCamera* KsDamageCameraRect(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (refuseNull(camera)) return nullptr;
    const int shift = camera->damageShift;
    Span sx{int64_t{x} >> shift, int64_t{width} >> shift};
    Span sy{int64_t{y} >> shift, int64_t{height} >> shift};
    clipSpan(sx, int64_t{camera->viewportWidth} >> shift);
    clipSpan(sy, int64_t{camera->viewportHeight} >> shift);
    if (sx.length <= 0 || sy.length <= 0) return camera;
    const int64_t c0 = sx.start >> 5, c1 = (sx.start + sx.length - 1) >> 5;
    const int64_t r0 = sy.start >> 5, r1 = (sy.start + sy.length - 1) >> 5;
    if (c1 >= kGridSize || r1 >= kGridSize) return camera;   // cannot happen: the grid spans the viewport
    const uint32_t mask = columnMask(c0, c1);
    for (int64_t r = r0; r <= r1; ++r) camera->damage[r] |= mask;
    return camera;
}

KsCamera* KsDamageCameraViewport(KsCamera* camera) {
    if (refuseNull(camera)) return nullptr;
    std::memset(camera->damage, 0, sizeof camera->damage);
    return KsDamageCameraRect(camera, 0, 0, camera->viewportWidth, camera->viewportHeight);
}

// Clears the cells lying wholly inside the rectangle: its start is rounded up and its extent
// down to whole cells before the clip. A column cut by the viewport's right edge is cleared,
// a row cut by the bottom edge is kept.
KsCamera* KsUndamageCameraRect(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (refuseNull(camera)) return nullptr;
    const int shift = camera->damageShift;
    auto wholeCells = [shift](int32_t start, int32_t length) {
        Span s{int64_t{start} >> shift, int64_t{length} >> shift};
        const int64_t up = (s.start + 31) & ~int64_t{31};
        s.length = (s.length - (up - s.start)) & ~int64_t{31};
        s.start = up;
        return s;
    };
    Span sx = wholeCells(x, width), sy = wholeCells(y, height);
    clipSpan(sx, int64_t{camera->viewportWidth} >> shift);
    clipSpan(sy, int64_t{camera->viewportHeight} >> shift);
    if (sx.length <= 0 || sy.length <= 0) return camera;
    const int64_t c0 = sx.start >> 5, c1 = (sx.start + sx.length - 1) >> 5;
    const int64_t r0 = sy.start >> 5, rows = sy.length >> 5;
    if (c1 >= kGridSize) return camera;
    const uint32_t keep = ~columnMask(c0, c1);
    for (int64_t r = r0; r < r0 + rows && r < kGridSize; ++r) {
        camera->damage[r] &= keep;
        camera->prevDamage[r] &= keep;
    }
    return camera;
}

// ---- Clearing with a backdrop -------------------------------------------------------------

// Inside the backdrop viewport bv the screen point (X, Y) shows backdrop pixel
// ((ox + X - bv.x) mod iw, (oy + Y - bv.y) mod ih); outside it the background is filled. The
// offsets are reduced modulo the image size here (in 64 bits), so any offset is safe. A
// backdrop without pixels (zero width or height) or an empty backdrop viewport clears to the
// background.
void KsClearCameraRect(KsCamera* camera, const KsRect* rect) {
    const KsRect& r = *rect;
    const KsRect& bv = camera->backdropViewport;
    if (!hasUsableBackdrop(camera) || bv.width <= 0 || bv.height <= 0) {
        KsDevice.clearRect(camera, &r);
        return;
    }
    const int64_t iw = camera->backdrop->width, ih = camera->backdrop->height;
    const int64_t ox = floorMod(camera->backdropOffsetX, iw);
    const int64_t oy = floorMod(camera->backdropOffsetY, ih);
    auto tileFrom = [&](const KsRect& part) {   // part lies inside bv
        const KsRect source{static_cast<int32_t>(floorMod(ox + part.x - bv.x, iw)),
                            static_cast<int32_t>(floorMod(oy + part.y - bv.y, ih)), part.width,
                            part.height};
        KsTileCameraBackdrop(camera, &source, part.x, part.y);
    };
    const int32_t overlap = KsClassifyRectOverlap(&bv, &r);
    if (overlap == KS_RECT_DISJOINT) {
        KsDevice.clearRect(camera, &r);
        return;
    }
    if (overlap == KS_RECT_INSIDE) {
        tileFrom(r);
        return;
    }
    KsRect pieces[4];
    const int32_t count = KsSplitRectOutside(&bv, &r, pieces);
    for (int32_t i = count - 1; i >= 0; --i) clearIfPresent(camera, pieces[i]);
    if (overlap == KS_RECT_CONTAINS) {
        tileFrom(bv);
        return;
    }
    const int64_t left = r.x > bv.x ? r.x : bv.x, top = r.y > bv.y ? r.y : bv.y;
    const int64_t right = std::min(int64_t{r.x} + r.width, int64_t{bv.x} + bv.width);
    const int64_t bottom = std::min(int64_t{r.y} + r.height, int64_t{bv.y} + bv.height);
    tileFrom(KsRect{static_cast<int32_t>(left), static_cast<int32_t>(top),
                    static_cast<int32_t>(right - left), static_cast<int32_t>(bottom - top)});
}

// Copies the source rectangle of backdrop coordinates to (x, y), wrapping at the image's edges:
// each device call copies a piece that crosses neither the right nor the bottom edge.
void KsTileCameraBackdrop(KsCamera* camera, const KsRect* source, int32_t x, int32_t y) {
    if (!hasUsableBackdrop(camera)) return;
    const int64_t iw = camera->backdrop->width, ih = camera->backdrop->height;
    const KsRect& s = *source;
    for (int64_t v = 0; v < s.height;) {
        const int64_t sy = floorMod(int64_t{s.y} + v, ih);
        const int64_t ph = std::min(ih - sy, s.height - v);
        for (int64_t u = 0; u < s.width;) {
            const int64_t sx = floorMod(int64_t{s.x} + u, iw);
            const int64_t pw = std::min(iw - sx, s.width - u);
            const KsRect piece{static_cast<int32_t>(sx), static_cast<int32_t>(sy),
                               static_cast<int32_t>(pw), static_cast<int32_t>(ph)};
            KsDevice.blitBackdrop(camera, &piece, static_cast<int32_t>(x + u),
                                  static_cast<int32_t>(y + v));
            u += pw;
        }
        v += ph;
    }
}
