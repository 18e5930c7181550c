// Camera updates and the damage grid, with a recording device: marking against a reference
// model, scanning into rectangles, frame sequences of clear and show, and backdrop clearing
// checked pixel by pixel.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "library_fixture.h"
#include "test_values.h"

namespace {

struct Call {
    char kind;             // 'c' clearRect, 'b' blitBackdrop, 's' showRect, 'B' begin, 'E' end
    KsRect rect;
    int32_t x, y, arg;
};

// The recording device: its calls in order, and a painted field of the viewport in which a
// clear writes -1 and a blit the backdrop pixel's index (iy * iw + ix), counting the writes.
struct Recorder {
    std::vector<Call> calls;
    int32_t width = 0, height = 0;
    std::vector<int32_t> pixels, writes;
    int32_t imageWidth = 1, imageHeight = 1;
    bool sourceOutside = false;

    void paint(int32_t x, int32_t y, int32_t value) {
        if (x < 0 || y < 0 || x >= width || y >= height) {
            sourceOutside = true;   // a write outside the viewport counts as a fault
            return;
        }
        pixels[y * width + x] = value;
        ++writes[y * width + x];
    }
};
Recorder gRec;

void recClear(KsCamera*, const KsRect* r) {
    gRec.calls.push_back({'c', *r, 0, 0, 0});
    for (int32_t y = r->y; y < r->y + r->height; ++y)
        for (int32_t x = r->x; x < r->x + r->width; ++x) gRec.paint(x, y, -1);
}

void recBlit(KsCamera*, const KsRect* s, int32_t x, int32_t y) {
    gRec.calls.push_back({'b', *s, x, y, 0});
    if (s->x < 0 || s->y < 0 || s->x + s->width > gRec.imageWidth || s->y + s->height > gRec.imageHeight)
        gRec.sourceOutside = true;
    for (int32_t v = 0; v < s->height; ++v)
        for (int32_t u = 0; u < s->width; ++u)
            gRec.paint(x + u, y + v, (s->y + v) * gRec.imageWidth + s->x + u);
}

void recShow(KsCamera*, const KsRect* r, int32_t arg) { gRec.calls.push_back({'s', *r, 0, 0, arg}); }
void recBegin(KsCamera*) { gRec.calls.push_back({'B', {}, 0, 0, 0}); }
void recEnd(KsCamera*) { gRec.calls.push_back({'E', {}, 0, 0, 0}); }

class CameraUpdateTest : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        KsDevice.clearRect = recClear;
        KsDevice.blitBackdrop = recBlit;
        KsDevice.showRect = recShow;
        KsDevice.beginUpdate = recBegin;
        KsDevice.endUpdate = recEnd;
        gRec = Recorder{};
        camera = KsCreateCamera(4096, 4096, nullptr);
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override {
        KsSetCameraBackdrop(camera, nullptr);   // an image a camera shows is not destroyed
        for (KsImage* image : images) EXPECT_EQ(KsDestroyImage(image), -1);
        KsLibraryTest::TearDown();
    }
    void viewport(int32_t w, int32_t h) {
        KsSetCameraViewport(camera, 0, 0, w, h);
        gRec.width = w;
        gRec.height = h;
        gRec.pixels.assign(static_cast<size_t>(w) * h, 0);
        gRec.writes.assign(static_cast<size_t>(w) * h, 0);
    }
    void clearGrids() {
        std::memset(camera->damage, 0, sizeof camera->damage);
        std::memset(camera->prevDamage, 0, sizeof camera->prevDamage);
    }
    std::vector<KsRect> calls(char kind) {
        std::vector<KsRect> out;
        for (const Call& c : gRec.calls)
            if (c.kind == kind) out.push_back(c.rect);
        return out;
    }
    KsImage* backdrop(int32_t w, int32_t h) {
        KsImage* image = KsCreateImage(w, h, 8);
        images.push_back(image);
        gRec.imageWidth = w;
        gRec.imageHeight = h;
        return image;
    }
    KsCamera* camera = nullptr;
    std::vector<KsImage*> images;
};

// The reference: a cell is marked when the rectangle, in grid units and clipped to the
// viewport, shares a unit with it. Computed cell by cell in 64 bits.
std::vector<uint32_t> referenceMarks(int64_t vw, int64_t vh, int shift, int64_t x, int64_t y,
                                     int64_t w, int64_t h) {
    std::vector<uint32_t> rows(32, 0);
    const int64_t gx0 = std::max<int64_t>(x >> shift, 0), gy0 = std::max<int64_t>(y >> shift, 0);
    const int64_t gx1 = std::min((x >> shift) + (w >> shift), vw >> shift);
    const int64_t gy1 = std::min((y >> shift) + (h >> shift), vh >> shift);
    for (int r = 0; r < 32; ++r)
        for (int c = 0; c < 32; ++c) {
            const bool overlapX = gx0 < 32 * (c + 1) && 32 * c < gx1;
            const bool overlapY = gy0 < 32 * (r + 1) && 32 * r < gy1;
            if (overlapX && overlapY) rows[r] |= 1u << c;
        }
    return rows;
}

TEST_F(CameraUpdateTest, MarkingMatchesReference) {
    struct Case {
        int32_t vw, vh, x, y, w, h;
    };
    const Case cases[] = {
        {320, 200, 10, 10, 50, 20},
        {320, 200, -10, -10, 5, 5},
        {320, 200, 300, 190, 100, 100},
        {320, 200, -40, 31, 80, 2},
        {1280, 1024, 0, 0, 1280, 1024},
        {1280, 1024, 1200, 5, 5000, 10},
        {1280, 1024, -3, -3, 4, 4},
        {4096, 3000, 4000, 2900, 96, 100},
        {320, 200, INT32_MAX - 5, 0, 100, 10},
        {320, 200, 0, 0, INT32_MAX, INT32_MAX},
        {320, 200, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX},
        {320, 200, -5, 100, INT32_MAX, INT32_MAX},
        {320, 200, 200, 100, INT32_MIN, 50},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.vw << "x" << c.vh << " " << c.x << "," << c.y << " "
                                        << c.w << "x" << c.h);
        viewport(c.vw, c.vh);
        clearGrids();
        ASSERT_EQ(KsDamageCameraRect(camera, c.x, c.y, c.w, c.h), camera);
        const auto expected =
            referenceMarks(c.vw, c.vh, camera->damageShift, c.x, c.y, c.w, c.h);
        for (int r = 0; r < 32; ++r) EXPECT_EQ(camera->damage[r], expected[r]) << "row " << r;
    }
    // The worked values.
    viewport(320, 200);
    EXPECT_EQ(camera->damageShift, 0);
    clearGrids();
    KsDamageCameraRect(camera, 10, 10, 50, 20);
    EXPECT_EQ(camera->damage[0], 0x3u);
    clearGrids();
    KsDamageCameraRect(camera, 300, 190, 100, 100);
    EXPECT_EQ(camera->damage[5], 1u << 9);
    EXPECT_EQ(camera->damage[6], 1u << 9);
    viewport(1280, 1024);
    EXPECT_EQ(camera->damageShift, 1);
    for (int r = 0; r < 16; ++r) EXPECT_EQ(camera->damage[r], 0xFFFFFu) << r;
    EXPECT_EQ(camera->damage[16], 0u);
}

TEST_F(CameraUpdateTest, DamageShiftFollowsTheViewport) {
    struct Case { int32_t w, h, shift; };
    for (const Case c : {Case{1024, 10, 0}, Case{1025, 10, 1}, Case{10, 2048, 1}, Case{4000, 3000, 2}}) {
        viewport(c.w, c.h);
        EXPECT_EQ(camera->damageShift, c.shift) << c.w << "x" << c.h;
    }
}

TEST_F(CameraUpdateTest, ScanningMergesRowsAndClipsToViewport) {
    viewport(320, 200);
    struct Case {
        std::vector<std::pair<int, uint32_t>> rows;
        std::vector<KsRect> rects;
    };
    const Case cases[] = {
        // Seven equal single-run rows: one rectangle, 224 rows cut to 200.
        {{{0, 0x3ff}, {1, 0x3ff}, {2, 0x3ff}, {3, 0x3ff}, {4, 0x3ff}, {5, 0x3ff}, {6, 0x3ff}},
         {{0, 0, 320, 200}}},
        // Two runs: one rectangle per run and no merging, even with an equal row below.
        {{{2, 0b101}, {3, 0b101}}, {{0, 64, 32, 32}, {64, 64, 32, 32}, {0, 96, 32, 32}, {64, 96, 32, 32}}},
        // A single run merges only rows with the same word.
        {{{0, 0b110}, {1, 0b110}, {2, 0b010}}, {{32, 0, 64, 64}, {32, 64, 32, 32}}},
        // Cut at the right edge; cells wholly outside the viewport give nothing.
        {{{1, 0x600}, {2, 0x400}}, {{288, 32, 32, 32}}},
        // The scan ends after the row that reaches the bottom edge.
        {{{6, 0b1001}, {7, 0b1}}, {{0, 192, 32, 8}, {96, 192, 32, 8}}},
    };
    for (const Case& c : cases) {
        clearGrids();
        for (const auto& [row, word] : c.rows) camera->damage[row] = word;
        uint32_t before[32];
        std::memcpy(before, camera->damage, sizeof before);
        gRec.calls.clear();
        ASSERT_EQ(KsClearCameraViewport(camera), camera);
        const std::vector<KsRect> got = calls('c');
        ASSERT_EQ(got.size(), c.rects.size());
        for (size_t i = 0; i < got.size(); ++i) EXPECT_TRUE(got[i] == c.rects[i]) << i;
        // The marks moved to the previous grid.
        for (int r = 0; r < 32; ++r) {
            EXPECT_EQ(camera->damage[r], 0u);
            EXPECT_EQ(camera->prevDamage[r], before[r]);
        }
    }
}

TEST_F(CameraUpdateTest, FrameSequenceOverThreeFrames) {
    viewport(320, 200);
    // Frame 1: the whole new viewport is damaged.
    KsBeginCameraUpdate(camera);
    EXPECT_EQ(KsCurrentCamera, camera);
    KsClearCameraViewport(camera);
    KsDamageCameraRect(camera, 40, 40, 10, 10);   // a drawn clump
    // Showing during the update does nothing.
    gRec.calls.clear();
    uint32_t damage[32], prev[32];
    std::memcpy(damage, camera->damage, sizeof damage);
    std::memcpy(prev, camera->prevDamage, sizeof prev);
    KsShowCameraRasters(camera, 7);
    EXPECT_TRUE(gRec.calls.empty());
    EXPECT_EQ(std::memcmp(damage, camera->damage, sizeof damage), 0);
    EXPECT_EQ(std::memcmp(prev, camera->prevDamage, sizeof prev), 0);
    KsEndCameraUpdate(camera);
    EXPECT_EQ(KsCurrentCamera, nullptr);
    ASSERT_EQ(gRec.calls.size(), 1u);
    EXPECT_EQ(gRec.calls[0].kind, 'E');
    gRec.calls.clear();
    KsShowCameraRasters(camera, 7);
    ASSERT_EQ(gRec.calls.size(), 2u);
    EXPECT_TRUE(gRec.calls[0].rect == (KsRect{0, 0, 320, 200}));
    EXPECT_EQ(gRec.calls[0].arg, 7);
    EXPECT_TRUE(gRec.calls[1].rect == (KsRect{0, 0, 0, 0}));

    // Frame 2: the clear covers what frame 1 drew; frame 2 draws elsewhere.
    gRec.calls.clear();
    KsBeginCameraUpdate(camera);
    KsClearCameraViewport(camera);
    KsDamageCameraRect(camera, 200, 100, 10, 10);
    KsEndCameraUpdate(camera);
    KsShowCameraRasters(camera, 0);
    ASSERT_EQ(gRec.calls.size(), 6u);
    EXPECT_EQ(gRec.calls[0].kind, 'B');
    EXPECT_EQ(gRec.calls[1].kind, 'c');
    EXPECT_TRUE(gRec.calls[1].rect == (KsRect{32, 32, 32, 32}));
    EXPECT_EQ(gRec.calls[2].kind, 'E');
    EXPECT_TRUE(gRec.calls[3].rect == (KsRect{32, 32, 32, 32}));    // cleared, so shown
    EXPECT_TRUE(gRec.calls[4].rect == (KsRect{192, 96, 32, 32}));   // drawn, so shown
    EXPECT_TRUE(gRec.calls[5].rect == (KsRect{0, 0, 0, 0}));

    // Frame 3 without drawing: clear then show sends the cleared cells, a second show only the end.
    gRec.calls.clear();
    KsClearCameraViewport(camera);
    KsShowCameraRasters(camera, 0);
    KsShowCameraRasters(camera, 0);
    const std::vector<KsRect> shown = calls('s');
    ASSERT_EQ(shown.size(), 3u);
    EXPECT_TRUE(shown[0] == (KsRect{192, 96, 32, 32}));
    EXPECT_TRUE(shown[1] == (KsRect{0, 0, 0, 0}));
    EXPECT_TRUE(shown[2] == (KsRect{0, 0, 0, 0}));
}

TEST_F(CameraUpdateTest, EndForAnotherCameraOnlyForgetsTheCurrentOne) {
    KsCamera* other = KsCreateCamera(10, 10, nullptr);
    KsBeginCameraUpdate(camera);
    gRec.calls.clear();
    KsEndCameraUpdate(other);
    EXPECT_TRUE(gRec.calls.empty());
    EXPECT_EQ(KsCurrentCamera, nullptr);
}

// A viewport shrunk between clear and show: nothing outside the new viewport and no rectangle
// of negative size is sent.
TEST_F(CameraUpdateTest, ViewportShrinkNeverSendsNegativeRectangles) {
    viewport(640, 400);
    KsClearCameraViewport(camera);
    KsSetCameraViewport(camera, 0, 0, 100, 50);
    gRec.calls.clear();
    KsShowCameraRasters(camera, 0);
    const std::vector<KsRect> shown = calls('s');
    ASSERT_EQ(shown.size(), 2u);
    EXPECT_TRUE(shown[0] == (KsRect{0, 0, 100, 50}));
    // Stale cells put back by hand are skipped by the scan rather than sent with negative size.
    camera->prevDamage[0] = 0xFFFFu;
    camera->prevDamage[5] = 0x1u;
    gRec.calls.clear();
    KsShowCameraRasters(camera, 0);
    for (const KsRect& r : calls('s')) {
        EXPECT_GE(r.width, 0);
        EXPECT_GE(r.height, 0);
        EXPECT_LE(r.x + r.width, 100);
        EXPECT_LE(r.y + r.height, 50);
    }
}

TEST_F(CameraUpdateTest, Unmarking) {
    viewport(320, 200);
    KsUndamageCameraRect(camera, 10, 0, 100, 64);   // whole cells: columns 1, 2 of rows 0, 1
    EXPECT_EQ(camera->damage[0], 0x3ffu & ~0x6u);
    EXPECT_EQ(camera->damage[1], 0x3ffu & ~0x6u);
    EXPECT_EQ(camera->damage[2], 0x3ffu);
    KsUndamageCameraRect(camera, 288, 64, 64, 32);   // the column cut by the right edge goes
    EXPECT_EQ(camera->damage[2], 0x1ffu);
    KsUndamageCameraRect(camera, 0, 192, 320, 32);   // the row cut by the bottom edge stays
    EXPECT_EQ(camera->damage[6], 0x3ffu);
    camera->prevDamage[3] = 0xFu;
    KsUndamageCameraRect(camera, 0, 96, 64, 32);
    EXPECT_EQ(camera->prevDamage[3], 0xCu);
    EXPECT_EQ(camera->damage[3], 0x3fcu);
    KsUndamageCameraRect(camera, INT32_MIN, INT32_MIN, INT32_MAX, INT32_MAX);   // no crash
}

// Clears every damaged pixel exactly once: inside the backdrop viewport with the backdrop pixel
// ((offset + X - bv.x) mod iw, (offset + Y - bv.y) mod ih), elsewhere with the background.
TEST_F(CameraUpdateTest, BackdropClearingCoversEachPixelOnce) {
    viewport(200, 150);
    uint32_t seed = 99;
    auto next = [&seed](int n) {
        seed = seed * 1103515245u + 12345u;
        return static_cast<int32_t>((seed >> 16) % static_cast<uint32_t>(n));
    };
    const int32_t offsets[] = {0, 5, -37, -74, 1000, -1001, INT32_MAX, INT32_MIN, INT32_MIN + 1};
    for (int run = 0; run < 60; ++run) {
        SCOPED_TRACE(run);
        const int32_t iw = 1 + next(50), ih = 1 + next(40);
        KsSetCameraBackdrop(camera, backdrop(iw, ih));
        KsSetCameraBackdropViewport(camera, next(260) - 30, next(200) - 30, next(200), next(160));
        KsSetCameraBackdropOffset(camera, offsets[next(9)], run % 2 == 0 ? offsets[next(9)] : next(500) - 250);
        clearGrids();
        for (int i = next(4); i >= 0; --i) KsDamageCameraRect(camera, next(220) - 10, next(170) - 10, next(120), next(100));
        uint32_t damaged[32];
        std::memcpy(damaged, camera->damage, sizeof damaged);
        std::fill(gRec.pixels.begin(), gRec.pixels.end(), 0);
        std::fill(gRec.writes.begin(), gRec.writes.end(), 0);
        gRec.calls.clear();
        KsClearCameraViewport(camera);
        ASSERT_FALSE(gRec.sourceOutside);
        const KsRect bv = camera->backdropViewport;
        auto mod = [](int64_t v, int64_t m) { return ((v % m) + m) % m; };
        for (int32_t y = 0; y < 150; ++y) {
            for (int32_t x = 0; x < 200; ++x) {
                const bool isDamaged = (damaged[y >> 5] >> (x >> 5) & 1u) != 0;
                const size_t i = static_cast<size_t>(y) * 200 + x;
                ASSERT_EQ(gRec.writes[i], isDamaged ? 1 : 0) << x << "," << y;
                if (!isDamaged) continue;
                const bool inside = x >= bv.x && x < bv.x + bv.width && y >= bv.y && y < bv.y + bv.height;
                const int32_t expected =
                    inside ? static_cast<int32_t>(mod(int64_t{camera->backdropOffsetY} + y - bv.y, ih) * iw +
                                                  mod(int64_t{camera->backdropOffsetX} + x - bv.x, iw))
                           : -1;
                ASSERT_EQ(gRec.pixels[i], expected) << x << "," << y;
            }
        }
    }
}

TEST_F(CameraUpdateTest, BackdropOffsetOfMinusWidthTilesAsZero) {
    viewport(128, 64);
    KsSetCameraBackdrop(camera, backdrop(20, 16));
    KsSetCameraBackdropViewport(camera, 0, 0, 128, 64);
    auto blits = [&](int32_t offsetX, int32_t offsetY) {
        KsSetCameraBackdropOffset(camera, offsetX, offsetY);
        KsDamageCameraViewport(camera);
        gRec.calls.clear();
        KsClearCameraViewport(camera);
        return gRec.calls;
    };
    const std::vector<Call> zero = blits(0, 0), minus = blits(-20, -16);
    ASSERT_EQ(zero.size(), minus.size());
    for (size_t i = 0; i < zero.size(); ++i) {
        EXPECT_EQ(zero[i].kind, 'b');
        EXPECT_TRUE(zero[i].rect == minus[i].rect) << i;
        EXPECT_EQ(zero[i].x, minus[i].x);
        EXPECT_EQ(zero[i].y, minus[i].y);
    }
    // Pieces never cross the image edges: 128 columns of a 20-wide image are six whole copies
    // and one of 8 columns, row after row of 16-high pieces.
    ASSERT_EQ(zero.size(), 28u);
    EXPECT_TRUE(zero[0].rect == (KsRect{0, 0, 20, 16}));
    EXPECT_EQ(zero[1].x, 20);
    EXPECT_TRUE(zero[6].rect == (KsRect{0, 0, 8, 16}));
    EXPECT_EQ(zero[6].x, 120);
    EXPECT_EQ(zero[7].y, 16);
}

TEST_F(CameraUpdateTest, HalfInsideBackdropViewport) {
    viewport(64, 64);
    KsSetCameraBackdrop(camera, backdrop(64, 64));
    KsSetCameraBackdropViewport(camera, 16, 8, 32, 100);   // reaches below the viewport
    clearGrids();
    camera->damage[0] = 0x1;   // the cell (0, 0, 32, 32)
    gRec.calls.clear();
    KsClearCameraViewport(camera);
    // Pieces outside the backdrop viewport, last first (left, then above), then the inside part.
    ASSERT_EQ(gRec.calls.size(), 3u);
    EXPECT_EQ(gRec.calls[0].kind, 'c');
    EXPECT_TRUE(gRec.calls[0].rect == (KsRect{0, 8, 16, 24}));
    EXPECT_TRUE(gRec.calls[1].rect == (KsRect{0, 0, 32, 8}));
    EXPECT_EQ(gRec.calls[2].kind, 'b');
    EXPECT_TRUE(gRec.calls[2].rect == (KsRect{0, 0, 16, 24}));
    EXPECT_EQ(gRec.calls[2].x, 16);
    EXPECT_EQ(gRec.calls[2].y, 8);
}

// A backdrop without pixels in one direction cannot be tiled: the area gets the background.
TEST_F(CameraUpdateTest, EmptyBackdropImageClearsToBackground) {
    viewport(64, 64);
    for (KsImage* image : {backdrop(0, 10), backdrop(10, 0)}) {
        KsSetCameraBackdrop(camera, image);
        KsSetCameraBackdropViewport(camera, 0, 0, 64, 64);
        KsSetCameraBackdropOffset(camera, -5, -5);
        gRec.calls.clear();
        KsClearCameraViewport(camera);
        ASSERT_EQ(gRec.calls.size(), 1u);
        EXPECT_EQ(gRec.calls[0].kind, 'c');
        EXPECT_TRUE(gRec.calls[0].rect == (KsRect{0, 0, 64, 64}));
    }
}

TEST_F(CameraUpdateTest, NullCameraIsRefused) {
    EXPECT_EQ(KsBeginCameraUpdate(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsEndCameraUpdate(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsClearCameraViewport(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsShowCameraRasters(nullptr, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsDamageCameraRect(nullptr, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsDamageCameraViewport(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsUndamageCameraRect(nullptr, 0, 0, 1, 1), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_TRUE(gRec.calls.empty());
}

}  // namespace
