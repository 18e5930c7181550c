// Overlays: placement for every anchor type and alignment, queueing during clump drawing and
// drawing at the end of the camera update (order, rectangles, damage), the refusals of
// creation and the setters, attachment, cloning with clumps, the iterators, and the life-cycle
// links (destroyed overlays, clumps and cameras).
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/overlay.h"
#include "recording_device.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;

KsFixed fx(double v) { return static_cast<KsFixed>(v * 65536.0); }

struct Call {
    KsOverlay* overlay;
    KsImage* raster;
    KsRect rect;
    intptr_t data;
};
std::vector<Call> gCalls;

KsOverlay* record(KsOverlay* o, KsImage* raster, KsRect* rect, intptr_t data) {
    gCalls.push_back({o, raster, *rect, data});
    return o;
}
KsOverlay* destroyItself(KsOverlay* o, KsImage*, KsRect* rect, intptr_t) {
    gCalls.push_back({o, nullptr, *rect, 0});
    KsDestroyOverlay(o);
    return nullptr;
}
KsOverlay* destroyOwner(KsOverlay* o, KsImage*, KsRect* rect, intptr_t) {
    gCalls.push_back({o, nullptr, *rect, 0});
    KsDestroyClump(o->ownerClump);
    return nullptr;
}

// Renders the overlay's own clump, as a callback may (it draws in any way it likes); stops
// after a few calls so that a queue that keeps refilling itself still ends.
KsOverlay* renderOwner(KsOverlay* o, KsImage*, KsRect* rect, intptr_t) {
    gCalls.push_back({o, nullptr, *rect, 0});
    if (gCalls.size() < 8) KsRenderClump(o->ownerClump);
    return o;
}

// Rectangles compare as text, which also reads well in a failure.
std::string str(const KsRect& r) {
    return "(" + std::to_string(r.x) + ", " + std::to_string(r.y) + ", " + std::to_string(r.width) + ", " +
           std::to_string(r.height) + ")";
}

class Overlays : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        ksInstallRecordingDevice();
        KsGetAndClearError();
        raster = KsCreateImage(kWidth, kHeight, 8);
        camera = KsCreateCamera(kWidth, kHeight, raster);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
        gCalls.clear();
    }
    void TearDown() override {
        for (KsClump* c : clumps) KsDestroyClump(c);
        for (KsOverlay* o : loose) KsDestroyOverlay(o);
        KsClose();
        KsDestroyImage(raster);
        KsGetAndClearError();
    }
    // A 2 x 2 x 2 box whose clump origin is at (x, y, z) in the world.
    KsClump* box(double x, double y, double z) {
        KsClump* c = KsCreateClump(8, 6);
        ksAddBox(c, 0, 0, 0, 1, 1, 1);
        KsMatrix* m = KsCreateMatrix();
        KsTranslateMatrix(m, fx(x), fx(y), fx(z), KS_COMBINE_REPLACE);
        KsTransformClump(c, m, KS_COMBINE_REPLACE);
        KsDestroyMatrix(m);
        clumps.push_back(c);
        return c;
    }
    KsOverlay* overlay(int32_t type, uint8_t alignment, int32_t ox, int32_t oy, int32_t w, int32_t h) {
        KsOverlay* o = KsCreateOverlay(type, alignment, ox, oy, w, h, record);
        EXPECT_NE(o, nullptr);
        return o;
    }
    void frame(std::initializer_list<KsClump*> drawn) {
        KsBeginCameraUpdate(camera);
        for (KsClump* c : drawn) KsRenderClump(c);
        KsEndCameraUpdate(camera);
    }
    bool cellDamaged(int32_t x, int32_t y) const {
        return (camera->damage[(y >> camera->damageShift) >> 5] >> ((x >> camera->damageShift) >> 5) & 1u) != 0;
    }

    KsImage* raster = nullptr;
    KsCamera* camera = nullptr;
    std::vector<KsClump*> clumps;
    std::vector<KsOverlay*> loose;
};

// Anchored to the clump's rectangle or the viewport: the anchor flags choose the point, the
// alignment the overlay's corner at it, the offsets move it; halves round toward minus
// infinity.
TEST_F(Overlays, PlacementOnRectangles) {
    constexpr uint8_t T = KS_OVERLAY_TOP, B = KS_OVERLAY_BOTTOM, L = KS_OVERLAY_LEFT, R = KS_OVERLAY_RIGHT;
    struct Case {
        int32_t type;
        uint8_t anchor, alignment;
        int32_t ox, oy, w, h;
        KsRect rect, expect;
    };
    const KsRect clumpRect{10, 20, 100, 50};
    const Case cases[] = {
        {KS_OVERLAY_VIEWPORT, L | T, L | T, 5, 5, 20, 10, {}, {5, 5, 20, 10}},
        {KS_OVERLAY_VIEWPORT, 0, 0, 0, 0, 20, 10, {}, {150, 95, 20, 10}},
        {KS_OVERLAY_VIEWPORT, R | B, R | B, 0, 0, 20, 10, {}, {300, 190, 20, 10}},
        {KS_OVERLAY_VIEWPORT, R, L, -3, 4, 7, 5, {}, {317, 100 - 2 + 4, 7, 5}},
        {KS_OVERLAY_CLUMP_RECT, R | B, R | B, 0, 0, 20, 10, clumpRect, {90, 60, 20, 10}},
        {KS_OVERLAY_CLUMP_RECT, L | T, R | B, 0, 0, 20, 10, clumpRect, {-10, 10, 20, 10}},
        {KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 0, 21, 11, clumpRect, {50, 40, 21, 11}},
        {KS_OVERLAY_CLUMP_RECT, T, B, 1, 1, 4, 6, clumpRect, {59, 15, 4, 6}},
        {KS_OVERLAY_CLUMP_RECT, B, T | L, 0, 0, 4, 6, clumpRect, {60, 70, 4, 6}},
        {KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 0, -5, -3, {-7, -9, 5, 3}, {-5 + 3, -8 + 2, -5, -3}},
    };
    for (const Case& k : cases) {
        KsOverlay* o = overlay(k.type, k.alignment, k.ox, k.oy, k.w, k.h);
        KsSetOverlayAnchor(o, k.anchor);
        KsRect out{};
        EXPECT_EQ(KsPlaceOverlay(nullptr, &k.rect, camera, o, &out), &out);
        EXPECT_EQ(str(out), str(k.expect)) << "type " << k.type << " anchor " << int(k.anchor) << " alignment " << int(k.alignment);
        KsDestroyOverlay(o);
    }
    EXPECT_EQ(KsGetError(), 0);
}

// Anchored to the clump's origin: its top-left corner sits at the projected origin (whatever
// the alignment) plus the offset. Anchored to a vertex: the vertex's screen position, then the
// alignment. Both are placed while the clump is drawn.
TEST_F(Overlays, PlacementOnTheClump) {
    KsClump* c = box(1, 0.5, -4);   // origin on screen at (200, 87.5)
    KsOverlay* origin = overlay(KS_OVERLAY_CLUMP_ORIGIN, KS_OVERLAY_RIGHT | KS_OVERLAY_BOTTOM, 3, -2, 20, 10);
    // Vertex 3 of the box is (-1, 1, -1), at world (0, 1.5, -5): on screen (160, 70).
    KsOverlay* vertex = overlay(KS_OVERLAY_CLUMP_VERTEX, KS_OVERLAY_RIGHT | KS_OVERLAY_BOTTOM, 0, 1, 20, 10);
    KsSetOverlayVertex(vertex, 3);
    KsOverlay* centred = overlay(KS_OVERLAY_CLUMP_VERTEX, 0, 0, 0, 9, 5);
    KsSetOverlayVertex(centred, 3);
    for (KsOverlay* o : {origin, vertex, centred}) KsAddOverlayToClump(c, o);
    frame({c});
    ASSERT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(str(origin->screenRect), str(KsRect{200 + 3, 87 - 2, 20, 10}));
    EXPECT_EQ(str(vertex->screenRect), str(KsRect{160 - 20, 70 - 10 + 1, 20, 10}));
    EXPECT_EQ(str(centred->screenRect), str(KsRect{160 - 4, 70 - 2, 9, 5}));

    // A vertex index the clump does not have: that overlay is not placed, the others are.
    KsSetOverlayVertex(vertex, 9);
    gCalls.clear();
    frame({c});
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    EXPECT_EQ(gCalls.size(), 2u);
}

// The origin is projected as the camera projects: without a divide under a parallel camera
// (so it lands where a vertex at the origin does), and not at all when it lies behind the
// near plane (a box around the eye would otherwise get a mirrored overlay).
TEST_F(Overlays, OriginFollowsTheProjection) {
    KsSetCameraProjection(camera, KS_PROJECTION_PARALLEL);
    KsSetCameraViewWindow(camera, fx(8), fx(5));
    KsClump* c = box(1.5, -1, -4);
    const int32_t centre = KsAddClumpVertex(c, 0, 0, 0);
    KsOverlay* atOrigin = overlay(KS_OVERLAY_CLUMP_ORIGIN, 0, 0, 0, 6, 6);
    KsOverlay* atVertex = overlay(KS_OVERLAY_CLUMP_VERTEX, KS_OVERLAY_LEFT | KS_OVERLAY_TOP, 0, 0, 6, 6);
    KsSetOverlayVertex(atVertex, centre);
    KsAddOverlayToClump(c, atOrigin);
    KsAddOverlayToClump(c, atVertex);
    frame({c});
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(str(atOrigin->screenRect), str(atVertex->screenRect));
    // 1.5 units right, 1 down, at 20 pixels a unit; a perspective divide by the depth (4)
    // would put it a quarter as far from the centre.
    EXPECT_EQ(atOrigin->screenRect.x, 160 + 30);
    EXPECT_NEAR(atOrigin->screenRect.y, 100 + 20, 1);

    KsSetCameraProjection(camera, KS_PROJECTION_PERSPECTIVE);
    KsSetCameraViewWindow(camera, fx(1), fx(1));
    KsClump* around = box(0, 0, 0.5);   // origin behind the eye, box through the near plane
    KsMatrix* m = KsCreateMatrix();
    KsScaleMatrix(m, fx(3), fx(3), fx(3), KS_COMBINE_REPLACE);
    KsTranslateMatrix(m, fx(0.5), fx(0.3), fx(0.5), KS_COMBINE_POSTCONCAT);
    KsTransformClump(around, m, KS_COMBINE_REPLACE);
    KsDestroyMatrix(m);
    KsAddOverlayToClump(around, overlay(KS_OVERLAY_CLUMP_ORIGIN, 0, 0, 0, 6, 6));
    gCalls.clear();
    frame({around});
    EXPECT_NE(around->clipFlags & 0x30, 0);
    EXPECT_TRUE(gCalls.empty());
}

// A clump far out to the side, where the viewport scale carries camera x past 32 bits: the
// origin anchor lands where a double-precision projection puts it.
TEST_F(Overlays, OriginOfAFarClump) {
    KsClump* c = box(1000, -300, -2000);
    KsOverlay* o = overlay(KS_OVERLAY_CLUMP_ORIGIN, 0, 0, 0, 6, 6);
    KsAddOverlayToClump(c, o);
    KsSetCameraViewWindow(camera, fx(0.6), fx(0.4));
    KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    frame({c});
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_NEAR(o->screenRect.x, 160 + 160 * (1000.0 / 2000) / 0.6, 1);   // 293
    EXPECT_NEAR(o->screenRect.y, 100 + 100 * (300.0 / 2000) / 0.4, 1);    // 137
}

// A callback that renders its own clump is called once in the update: what that drawing
// places is not queued again onto the queue being drawn, and the clump's other overlay, still
// queued, is not an error.
TEST_F(Overlays, CallbackThatRendersItsClumpRunsOnce) {
    KsClump* c = box(0, 0, -6);
    KsOverlay* first = KsCreateOverlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4, renderOwner);
    KsOverlay* second = KsCreateOverlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4, renderOwner);
    KsAddOverlayToClump(c, first);
    KsAddOverlayToClump(c, second);
    frame({c});
    EXPECT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(KsGetError(), 0);
    EXPECT_EQ(camera->overlayQueue, nullptr);
    gCalls.clear();
    frame({c});   // queued and called again in the next update
    EXPECT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(KsGetError(), 0);
}

// Queued while the clump is drawn, called at the end of the update with the camera's raster,
// the last queued first; each rectangle is marked damaged, and the next frame queues them
// again. An overlay outside the viewport is neither queued nor called.
TEST_F(Overlays, QueuedDrawnAndDamaged) {
    KsClump* c = box(0, 0, -6);
    KsOverlay* a = overlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 20, 10);
    KsSetOverlayAnchor(a, KS_OVERLAY_LEFT | KS_OVERLAY_TOP);
    KsSetOverlayAlignment(a, KS_OVERLAY_LEFT | KS_OVERLAY_TOP);
    KsSetOverlayUserData(a, 77);
    KsOverlay* b = overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4);
    KsOverlay* left = overlay(KS_OVERLAY_VIEWPORT, KS_OVERLAY_RIGHT, -1, 0, 20, 10);
    KsSetOverlayAnchor(left, KS_OVERLAY_LEFT);   // ends at x = -1
    for (KsOverlay* o : {a, b, left}) KsAddOverlayToClump(c, o);   // list: left, b, a

    std::memset(camera->damage, 0, sizeof camera->damage);
    KsBeginCameraUpdate(camera);
    KsRenderClump(c);
    EXPECT_EQ(camera->overlayQueue, a);   // queued in list order, so a last
    EXPECT_TRUE(gCalls.empty());
    EXPECT_FALSE(cellDamaged(0, 0));
    KsEndCameraUpdate(camera);
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].overlay, a);
    EXPECT_EQ(gCalls[0].raster, raster);
    EXPECT_EQ(str(gCalls[0].rect), str(KsRect{0, 0, 20, 10}));
    EXPECT_EQ(gCalls[0].data, 77);
    EXPECT_EQ(gCalls[1].overlay, b);
    EXPECT_TRUE(cellDamaged(0, 0));
    EXPECT_EQ(camera->overlayQueue, nullptr);
    for (KsOverlay* o : {a, b, left}) EXPECT_EQ(o->queuedCamera, nullptr);

    gCalls.clear();
    frame({c});
    EXPECT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(KsGetError(), 0);
}

// An overlay is queued when its rectangle meets the viewport, all four edges half-open: one
// that starts exactly at the viewport's width or height, or ends exactly at 0, is off screen
// and its callback never runs; a pixel further in, it runs once.
TEST_F(Overlays, QueuedOnlyWhenMeetingTheViewport) {
    KsClump* c = box(0, 0, -6);
    struct Case {
        const char* what;
        int32_t x, y;   // the overlay's corner: the viewport's top-left plus the offset
        size_t calls;
    };
    const Case cases[] = {
        {"starts at the right edge", kWidth, 50, 0},
        {"last column", kWidth - 1, 50, 1},
        {"starts at the bottom edge", 50, kHeight, 0},
        {"last row", 50, kHeight - 1, 1},
        {"ends at the left edge", -20, 50, 0},
        {"first column", -19, 50, 1},
        {"ends at the top edge", 50, -10, 0},
        {"first row", 50, -9, 1},
    };
    for (const Case& k : cases) {
        KsOverlay* o = overlay(KS_OVERLAY_VIEWPORT, KS_OVERLAY_LEFT | KS_OVERLAY_TOP, k.x, k.y, 20, 10);
        KsSetOverlayAnchor(o, KS_OVERLAY_LEFT | KS_OVERLAY_TOP);
        KsAddOverlayToClump(c, o);
        gCalls.clear();
        KsBeginCameraUpdate(camera);
        KsRenderClump(c);
        EXPECT_EQ(o->queuedCamera, k.calls != 0 ? camera : nullptr) << k.what;
        KsEndCameraUpdate(camera);
        ASSERT_EQ(gCalls.size(), k.calls) << k.what;
        if (k.calls != 0) {
            EXPECT_EQ(str(gCalls[0].rect), str(KsRect{k.x, k.y, 20, 10})) << k.what;
        }
        EXPECT_EQ(KsGetError(), 0) << k.what;
        KsDestroyOverlay(o);
    }
}

// Drawing the same clump twice in one update finds its overlays queued already.
TEST_F(Overlays, DrawnTwiceInOneUpdate) {
    KsClump* c = box(0, 0, -6);
    KsAddOverlayToClump(c, overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4));
    KsAddOverlayToClump(c, overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4));
    KsBeginCameraUpdate(camera);
    KsRenderClump(c);
    EXPECT_EQ(KsGetError(), 0);
    KsRenderClump(c);
    EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);
    KsEndCameraUpdate(camera);
    EXPECT_EQ(gCalls.size(), 2u);
}

// Destroying an overlay, its clump or its camera while it is queued leaves no link to freed
// memory; callbacks may destroy their own overlay or its clump.
TEST_F(Overlays, LifeCycleWhileQueued) {
    KsClump* c = box(0, 0, -6);
    KsOverlay* gone = overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4);
    KsOverlay* stays = overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4);
    KsAddOverlayToClump(c, gone);
    KsAddOverlayToClump(c, stays);
    KsBeginCameraUpdate(camera);
    KsRenderClump(c);
    EXPECT_EQ(KsDestroyOverlay(gone), -1);
    KsEndCameraUpdate(camera);
    ASSERT_EQ(gCalls.size(), 1u);
    EXPECT_EQ(gCalls[0].overlay, stays);

    // The clump goes while its overlays are queued: they go with it and are not called.
    KsClump* doomed = box(0, 0, -8);
    KsAddOverlayToClump(doomed, overlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 4, 4));
    gCalls.clear();
    KsBeginCameraUpdate(camera);
    KsRenderClump(doomed);
    KsDestroyClump(doomed);
    clumps.pop_back();
    KsEndCameraUpdate(camera);
    EXPECT_TRUE(gCalls.empty());

    // Callbacks that destroy their own overlay, and the clump that owns the next one.
    KsClump* d = box(0, 0, -8);
    KsOverlay* self = KsCreateOverlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 8, 8, destroyItself);
    KsOverlay* owner = KsCreateOverlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 8, 8, destroyOwner);
    KsAddOverlayToClump(d, self);
    KsAddOverlayToClump(d, owner);   // listed first, so queued first and called last
    gCalls.clear();
    frame({d});
    clumps.pop_back();
    ASSERT_EQ(gCalls.size(), 2u);
    EXPECT_EQ(gCalls[0].overlay, self);
    EXPECT_EQ(gCalls[1].overlay, owner);

    // A camera destroyed mid-update forgets its queue; the overlays can be queued elsewhere.
    KsCamera* other = KsCreateCamera(kWidth, kHeight, nullptr);
    KsSetCameraViewport(other, 0, 0, kWidth, kHeight);
    KsBeginCameraUpdate(other);
    KsRenderClump(c);
    EXPECT_EQ(stays->queuedCamera, other);
    KsDestroyCamera(other);
    EXPECT_EQ(stays->queuedCamera, nullptr);
    EXPECT_EQ(stays->nextInQueue, nullptr);
    gCalls.clear();
    frame({c});
    EXPECT_EQ(gCalls.size(), 1u);
}

// Creation and the setters refuse what they cannot hold and leave the overlay unchanged.
TEST_F(Overlays, Refusals) {
    struct Create {
        int32_t type;
        uint8_t alignment;
        KsOverlayCallback callback;
        int32_t code;
    };
    for (const Create& k : {Create{0, 0, record, KS_E_BAD_OVERLAY_TYPE}, {5, 0, record, KS_E_BAD_OVERLAY_TYPE},
                            {1, KS_OVERLAY_TOP | KS_OVERLAY_BOTTOM, record, KS_E_BAD_OVERLAY_FLAGS},
                            {4, KS_OVERLAY_LEFT | KS_OVERLAY_RIGHT, record, KS_E_BAD_OVERLAY_FLAGS},
                            {2, 0, nullptr, KS_E_NULL_ARGUMENT}}) {
        EXPECT_EQ(KsCreateOverlay(k.type, k.alignment, 0, 0, 1, 1, k.callback), nullptr);
        EXPECT_EQ(KsGetAndClearError(), k.code) << k.type;
    }

    KsOverlay* o = overlay(KS_OVERLAY_CLUMP_RECT, KS_OVERLAY_LEFT, 0, 0, 1, 1);
    loose.push_back(o);
    EXPECT_EQ(KsSetOverlayAlignment(o, KS_OVERLAY_TOP), o);
    EXPECT_EQ(KsSetOverlayAlignment(o, KS_OVERLAY_RIGHT), o);
    EXPECT_EQ(KsSetOverlayAlignment(o, KS_OVERLAY_TOP | KS_OVERLAY_BOTTOM), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OVERLAY_FLAGS);
    EXPECT_EQ(KsGetOverlayAlignment(o), KS_OVERLAY_RIGHT);
    EXPECT_EQ(KsSetOverlayCallback(o, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetOverlayCallback(o), record);

    EXPECT_EQ(KsSetOverlayAnchor(o, KS_OVERLAY_BOTTOM), o);
    EXPECT_EQ(KsGetOverlayVertex(o), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OVERLAY_TYPE);
    EXPECT_EQ(KsSetOverlayType(o, 5), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OVERLAY_TYPE);
    EXPECT_EQ(KsGetOverlayAnchor(o), KS_OVERLAY_BOTTOM);
    EXPECT_EQ(KsSetOverlayType(o, KS_OVERLAY_CLUMP_VERTEX), o);
    EXPECT_EQ(KsGetOverlayVertex(o), 1);
    EXPECT_EQ(KsGetOverlayAnchor(o), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OVERLAY_TYPE);
    EXPECT_EQ(KsSetOverlayAnchor(o, KS_OVERLAY_TOP), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OVERLAY_TYPE);
    EXPECT_EQ(KsSetOverlayType(o, KS_OVERLAY_VIEWPORT), o);
    EXPECT_EQ(KsGetOverlayAnchor(o), 0);

    int32_t x = 9, y = 9;
    EXPECT_EQ(KsSetOverlayOffset(o, -4, 6), o);
    EXPECT_EQ(KsGetOverlayOffset(o, &x, nullptr), o);
    EXPECT_EQ(x, -4);
    EXPECT_EQ(KsSetOverlaySize(o, 30, 40), o);
    EXPECT_EQ(KsGetOverlaySize(o, nullptr, &y), o);
    EXPECT_EQ(y, 40);
    EXPECT_EQ(KsGetError(), 0);

    EXPECT_EQ(KsDestroyOverlay(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsCountClumpOverlays(nullptr), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsAddOverlayToClump(nullptr, o), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsCloneOverlay(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// One clump at a time, newest first; clones join the source's clump; a copied clump gets
// clones of its overlays in the same order, and destroying either leaves the other's alone.
TEST_F(Overlays, ClumpsAndClones) {
    KsClump* c = box(0, 0, -6);
    KsClump* d = box(2, 0, -6);
    KsOverlay* a = overlay(KS_OVERLAY_CLUMP_VERTEX, KS_OVERLAY_TOP, 1, 2, 3, 4);
    KsSetOverlayVertex(a, 5);
    KsSetOverlayUserData(a, 42);
    KsOverlay* b = overlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 1, 1);
    EXPECT_EQ(KsAddOverlayToClump(c, a), c);
    EXPECT_EQ(KsAddOverlayToClump(c, b), c);
    EXPECT_EQ(KsAddOverlayToClump(c, b), c);
    EXPECT_EQ(KsCountClumpOverlays(c), 2);
    EXPECT_EQ(c->overlays, b);
    EXPECT_EQ(KsAddOverlayToClump(d, b), d);
    EXPECT_EQ(KsCountClumpOverlays(c), 1);
    EXPECT_EQ(KsGetOverlayClump(b), d);
    EXPECT_EQ(KsRemoveOverlayFromClump(b), b);
    EXPECT_EQ(KsGetOverlayClump(b), nullptr);
    EXPECT_EQ(KsRemoveOverlayFromClump(b), b);
    KsAddOverlayToClump(c, b);   // c: b, a

    KsOverlay* clone = KsCloneOverlay(a);
    ASSERT_NE(clone, nullptr);
    EXPECT_EQ(c->overlays, clone);
    EXPECT_EQ(KsGetOverlayVertex(clone), 5);
    EXPECT_EQ(KsGetOverlayUserData(clone), 42);
    EXPECT_EQ(KsGetOverlayAlignment(clone), KS_OVERLAY_TOP);
    EXPECT_EQ(clone->offsetY, 2);
    EXPECT_EQ(clone->height, 4);
    KsOverlay* detached = overlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 1, 1);
    KsOverlay* detachedClone = KsCloneOverlay(detached);
    EXPECT_EQ(KsGetOverlayClump(detachedClone), nullptr);
    loose.push_back(detached);
    loose.push_back(detachedClone);

    KsClump* copy = KsDuplicateClump(c);   // c: clone, b, a
    ASSERT_NE(copy, nullptr);
    clumps.push_back(copy);
    ASSERT_EQ(KsCountClumpOverlays(copy), 3);
    const KsOverlay* o = copy->overlays;
    for (const KsOverlay* source : {clone, b, a}) {
        EXPECT_NE(o, source);
        EXPECT_EQ(o->ownerClump, copy);
        EXPECT_EQ(o->anchorType, source->anchorType);
        EXPECT_EQ(o->anchorParam, source->anchorParam);
        EXPECT_EQ(o->userData, source->userData);
        o = o->nextInClump;
    }
    KsDestroyClump(c);
    clumps.erase(clumps.begin());
    EXPECT_EQ(KsCountClumpOverlays(copy), 3);
    frame({copy});
    EXPECT_EQ(gCalls.size(), 3u);
    EXPECT_EQ(KsGetAndClearError(), 0);
}

// The iterator walks a snapshot, so the function may take overlays off the clump; it stops at
// the first call that leaves an error and keeps the caller's error otherwise.
TEST_F(Overlays, Iterators) {
    KsClump* c = box(0, 0, -6);
    EXPECT_EQ(KsForAllClumpOverlays(c, [](KsOverlay* o) { return o; }), c);
    for (int i = 0; i < 3; ++i) KsAddOverlayToClump(c, overlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 1, 1));
    static int visits;
    visits = 0;
    EXPECT_EQ(KsForAllClumpOverlays(c,
                                    [](KsOverlay* o) {
                                        ++visits;
                                        KsDestroyOverlay(o);
                                        return o;
                                    }),
              c);
    EXPECT_EQ(visits, 3);
    EXPECT_EQ(KsCountClumpOverlays(c), 0);

    for (int i = 0; i < 3; ++i) KsAddOverlayToClump(c, overlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 1, 1));
    visits = 0;
    KsSetError(KS_E_BAD_MODE);
    EXPECT_EQ(KsForAllClumpOverlaysWithData(c, [](KsOverlay* o, intptr_t d) { visits += static_cast<int>(d); return o; }, 2),
              c);
    EXPECT_EQ(visits, 6);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    visits = 0;
    EXPECT_EQ(KsForAllClumpOverlaysWithArg(c,
                                           [](KsOverlay* o, intptr_t) {
                                               if (++visits == 2) KsSetError(KS_E_OUT_OF_RANGE);
                                               return o;
                                           },
                                           0),
              nullptr);
    EXPECT_EQ(visits, 2);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    EXPECT_EQ(KsForAllClumpOverlays(c, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

}  // namespace
