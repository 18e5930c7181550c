// Drawing one clump: extent and clip flags, the projection cache, damage, the stage chain and
// the order modes, seen through the recording device.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/clip.h"
#include "core/clump_draw.h"
#include "core/device.h"
#include "core/projection.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "test_geometry.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;

class ClumpDrawing : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        ksInstallRecordingDevice(true);
        camera = KsCreateCamera(kWidth, kHeight, nullptr);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
        KsBeginCameraUpdate(camera);
        clearDamage();
        ksClearRecording();
    }
    void TearDown() override {
        for (KsClump* c : clumps) KsDestroyClump(c);
        KsEndCameraUpdate(camera);
        KsClearDepthDrawFlag();
        KsLibraryTest::TearDown();
    }
    // A box at a world position (its vertices placed there, identity matrices), in the mode
    // the hints give.
    KsClump* box(double x, double y, double z, double half = 1.0, int32_t hints = 0) {
        KsClump* c = KsCreateClump(8, 6);
        ksAddBox(c, x, y, z, half, half, half);
        KsSetClumpHints(c, hints);
        clumps.push_back(c);
        return c;
    }
    void clearDamage() {
        std::memset(camera->damage, 0, sizeof camera->damage);
        std::memset(camera->prevDamage, 0, sizeof camera->prevDamage);
    }
    bool damaged() const {
        for (uint32_t row : camera->damage)
            if (row != 0) return true;
        return false;
    }
    // Where the default camera (at the origin, looking down -z, 90-degree window) shows a
    // world point.
    static double screenX(double x, double z) { return kWidth / 2.0 + kWidth / 2.0 * x / -z; }
    static double screenY(double y, double z) { return kHeight / 2.0 - kHeight / 2.0 * y / -z; }

    // The clump's screen rectangle is the floor of the box corners' projections, lo[] to hi[].
    void expectScreenRectOfBox(KsClump* c, const double lo[3], const double hi[3]) {
        int32_t x, y, w, h;
        ASSERT_EQ(KsGetClumpScreenRect(c, camera, &x, &y, &w, &h), c);
        double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
        for (int i = 0; i < 8; ++i) {
            const double px = (i & 1) ? hi[0] : lo[0], py = (i & 2) ? hi[1] : lo[1], pz = (i & 4) ? hi[2] : lo[2];
            minX = std::min(minX, screenX(px, pz));
            maxX = std::max(maxX, screenX(px, pz));
            minY = std::min(minY, screenY(py, pz));
            maxY = std::max(maxY, screenY(py, pz));
        }
        EXPECT_EQ(x, static_cast<int32_t>(std::floor(minX)));
        EXPECT_EQ(y, static_cast<int32_t>(std::floor(minY)));
        EXPECT_EQ(w, static_cast<int32_t>(std::floor(maxX)) + 1 - x);
        EXPECT_EQ(h, static_cast<int32_t>(std::floor(maxY)) + 1 - y);
    }

    KsCamera* camera = nullptr;
    std::vector<KsClump*> clumps;
};

// A box off to the upper right shows three faces, each through the routine without the
// z-buffer, at the positions a double-precision projection gives.
TEST_F(ClumpDrawing, VisibleFacesInListOrder) {
    KsClump* c = box(2, 1.5, -8);
    ASSERT_EQ(KsRenderClump(c), c);
    EXPECT_EQ(c->clipFlags, 0);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 3u);
    const KsPtrArray* list = c->renderPolygons;
    int32_t last = -1;
    for (const KsRecordedEvent& e : draws) {
        EXPECT_EQ(e.slot, KS_SLOT_SOLID);
        EXPECT_GT(ksRecordedArea(e), 0);
        int32_t at = 0;
        while (at < list->count && list->items[at] != e.polygon) ++at;
        EXPECT_GT(at, last);   // list order
        last = at;
        for (std::size_t i = 0; i < e.vertices.size(); ++i) {
            const KsVertex& v = *e.polygon->vertices[i];
            const double z = fl(v.z);
            EXPECT_NEAR(fl(e.vertices[i].sx), screenX(fl(v.x), z), 1e-3);
            EXPECT_NEAR(fl(e.vertices[i].sy), screenY(fl(v.y), z), 1e-3);
        }
    }
    EXPECT_TRUE(damaged());
    for (const KsRecordedEvent& e : ksRecordedEvents()) EXPECT_NE(e.kind, KsRecordKind::ClearZ);
}

TEST_F(ClumpDrawing, ScreenRectangleEnclosesTheBox) {
    KsClump* c = box(2, 1.5, -8);
    const double lo[3] = {1, 0.5, -9}, hi[3] = {3, 2.5, -7};
    expectScreenRectOfBox(c, lo, hi);

    int32_t x, w, h;
    EXPECT_EQ(KsGetClumpScreenRect(c, camera, &x, nullptr, &w, &h), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// One vertex moved past the box widens what the clump covers: its screen rectangle encloses
// the new box, and a box that was wholly off to one side is drawn once a vertex comes into
// view.
TEST_F(ClumpDrawing, MovedVertexWidensTheScreenRectangleAndTheCulling) {
    KsClump* c = box(2, 1.5, -8);   // vertex 1 is the corner (1, 0.5, -9)
    const KsVector left = vec(-2, 0.5, -9);
    ASSERT_EQ(KsSetVertexPosition(c, 1, &left), c);
    const double lo[3] = {-2, 0.5, -9}, hi[3] = {3, 2.5, -7};   // the widened box
    expectScreenRectOfBox(c, lo, hi);

    KsClump* aside = box(40, 0, -8);   // vertex 1 is the corner (39, -1, -9)
    const KsVector ahead = vec(0, -1, -9);
    ASSERT_EQ(KsSetVertexPosition(aside, 1, &ahead), aside);
    ksClearRecording();
    ASSERT_EQ(KsRenderClump(aside), aside);
    EXPECT_NE(aside->clipFlags, -1);
    EXPECT_FALSE(ksRecordedDraws().empty());
    EXPECT_TRUE(damaged());
    EXPECT_EQ(KsGetError(), 0);
}

// Behind the camera, hidden, or entirely off to one side: nothing projected, drawn or marked.
TEST_F(ClumpDrawing, UnseenClumpsAreNotDrawn) {
    KsClump* behind = box(0, 0, 5);
    KsClump* hidden = box(0, 0, -8);
    KsSetClumpVisibility(hidden, KS_CLUMP_HIDDEN);
    KsClump* aside = box(40, 0, -8);
    for (KsClump* c : {behind, hidden, aside}) {
        KsVertex* v = KsVertexFromIndex(c->vertices, 1);
        v->sx = 0x5A5A5A;
        EXPECT_EQ(KsClumpRender(c), 0);
        EXPECT_EQ(v->sx, 0x5A5A5A);
    }
    EXPECT_EQ(behind->clipFlags, -1);
    EXPECT_EQ(aside->clipFlags, -1);
    int32_t x = 1, y = 1, w = 1, h = 1;
    KsGetClumpScreenRect(aside, camera, &x, &y, &w, &h);
    EXPECT_EQ(x | y | w | h, 0);
    EXPECT_TRUE(ksRecordedEvents().empty());
    EXPECT_FALSE(damaged());
}

// A box across the left edge only: flags 0x3, the screen clipper between the polygons and the
// drawer, nothing left of the viewport.
TEST_F(ClumpDrawing, LeftEdgeGoesThroughTheScreenClipper) {
    KsClump* c = box(-8, 0, -8, 1.5);
    KsRenderClump(c);
    EXPECT_EQ(c->clipFlags, KS_CLIP_LEFT | KS_CLIP_RIGHT);
    EXPECT_EQ(ks::screenClipEdgeMask(), KS_CLIP_LEFT | KS_CLIP_RIGHT);
    // Every face shares the clump's render pair, so the clump's own routine is the drawer.
    EXPECT_EQ(KsGetPolygonDrawer(), c->renderFn);
    const auto draws = ksRecordedDraws();
    ASSERT_FALSE(draws.empty());
    bool clipped = false;
    for (const KsRecordedEvent& e : draws) {
        for (const KsRecordedVertex& v : e.vertices) {
            EXPECT_GE(v.sx, 0);
            clipped = clipped || v.flags == KS_VERTEX_SCREEN_CLIPPED;
        }
    }
    EXPECT_TRUE(clipped);
}

// A box beside the eye, reaching past the near plane (1.0 here): flags 0x30 and the near-plane
// stage; what reaches the device lies in the viewport, some of it on the near plane, and is a
// copy that names the clump's face as its parent.
TEST_F(ClumpDrawing, NearPlaneCrossingGoesThroughTheNearStage) {
    KsSetCameraNearClip(camera, KS_FIXED_ONE);
    KsClump* c = box(1.0, 0, -0.7, 0.8);
    KsRenderClump(c);
    EXPECT_EQ(c->clipFlags & KS_CLIP_NEAR, KS_CLIP_NEAR);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);   // the face towards the eye
    bool onPlane = false;
    for (const KsRecordedVertex& v : draws[0].vertices) {
        EXPECT_GE(v.sx, 0);
        EXPECT_LE(v.sx, kWidth << 16);
        EXPECT_GE(v.sy, 0);
        EXPECT_LE(v.sy, kHeight << 16);
        onPlane = onPlane || (v.flags == KS_VERTEX_NEAR_CLIPPED && v.cz == camera->nearClip);
    }
    EXPECT_TRUE(onPlane);
    EXPECT_GT(ksRecordedArea(draws[0]), 0);
    EXPECT_EQ(draws[0].parent, c->renderPolygons->items[3]);   // the -x face, as the clump holds it
}

// The nearest depth of the range is at most 1000.0, however far the clump is.
TEST_F(ClumpDrawing, FarClumpGetsANearDepthOfAtMostAThousand) {
    KsClump* c = box(0, 0, -2000, 20);
    KsMatrix m;
    KsRect rect;
    KsFixed nearZ = 0, farZ = 0;
    KsUpdateCameraMatrix(camera);
    EXPECT_EQ(KsClumpScreenExtent(c, &m, camera, &rect, &nearZ, &farZ), 0);
    EXPECT_EQ(nearZ, 1000 * KS_FIXED_ONE);
    EXPECT_NEAR(fl(farZ), 2020, 0.01);
}

// An unchanged clump keeps its screen vertices from one draw to the next; a camera change
// projects them again.
TEST_F(ClumpDrawing, ProjectionIsCachedPerCameraAndRange) {
    KsClump* c = box(2, 1.5, -8);
    KsRenderClump(c);
    const auto first = ksRecordedDraws();
    ASSERT_FALSE(first.empty());
    KsVertex* v = const_cast<KsVertex*>(first[0].vertices[0].source);
    const KsFixed projected = v->sx;
    v->sx = projected + KS_FIXED_ONE;   // a mark that only a new projection would remove
    ksClearRecording();
    KsRenderClump(c);
    ASSERT_FALSE(ksRecordedDraws().empty());
    EXPECT_EQ(ksRecordedDraws()[0].vertices[0].sx, projected + KS_FIXED_ONE);

    KsSetCameraPosition(camera, 0, 0, 0);   // same place, new change stamp
    ksClearRecording();
    KsRenderClump(c);
    EXPECT_EQ(ksRecordedDraws()[0].vertices[0].sx, projected);
}

// HS with Editable: the z-buffer under the clump's rectangle is cleared, then every polygon
// goes through the routine with the z-buffer.
TEST_F(ClumpDrawing, ZBufferModeClearsUnderTheRectangleFirst) {
    KsClump* c = box(2, 1.5, -8, 1.0, KS_HINT_HS | KS_HINT_EDITABLE);
    KsRenderClump(c);
    int32_t x, y, w, h;
    KsGetClumpScreenRect(c, camera, &x, &y, &w, &h);
    const auto& events = ksRecordedEvents();
    ASSERT_GE(events.size(), 3u);
    size_t i = 0;
    if (events[i].kind == KsRecordKind::BeforeDrawClump) ++i;
    ASSERT_EQ(events[i].kind, KsRecordKind::ClearZ);
    EXPECT_EQ(events[i].rect.x, x);
    EXPECT_EQ(events[i].rect.y, y);
    EXPECT_EQ(events[i].rect.width, w);
    EXPECT_EQ(events[i].rect.height, h);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 3u);
    for (const KsRecordedEvent& e : draws) EXPECT_TRUE(e.withZ);
}

// Under the depth-draw flag the caller owns the range and the z-buffer: every polygon goes
// through the z-buffer, nothing is cleared, the range stays as the caller set it.
TEST_F(ClumpDrawing, DepthDrawFlagDrawsThroughTheZBuffer) {
    KsClump* c = box(2, 1.5, -8);
    KsSetDepthRange(KS_FIXED_ONE, 50 * KS_FIXED_ONE);
    const int32_t scale = ks::depthScale();
    KsSetDepthDrawFlag();
    KsRenderClump(c);
    EXPECT_EQ(ks::depthScale(), scale);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 3u);
    for (const KsRecordedEvent& e : draws) EXPECT_TRUE(e.withZ);
    for (const KsRecordedEvent& e : ksRecordedEvents()) EXPECT_NE(e.kind, KsRecordKind::ClearZ);
}

TEST_F(ClumpDrawing, DeviceHearsOfEachClumpBeforeItsPolygons) {
    KsClump* c = box(2, 1.5, -8);
    KsRenderClump(c);
    const auto& events = ksRecordedEvents();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events[0].kind, KsRecordKind::BeforeDrawClump);
    EXPECT_EQ(events[0].clump, c);
}

TEST_F(ClumpDrawing, RenderRefusesWithoutClumpOrCamera) {
    EXPECT_EQ(KsRenderClump(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsClump* c = box(2, 1.5, -8);
    KsEndCameraUpdate(camera);
    EXPECT_EQ(KsRenderClump(c), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_TRUE(ksRecordedEvents().empty());
    KsBeginCameraUpdate(camera);
}

// A moved clump is drawn where it now is: the world matrix update clears the cache.
TEST_F(ClumpDrawing, MovedClumpIsProjectedAgain) {
    KsClump* c = box(0, 0, 0);
    KsMatrix t;
    KsSetMatrixIdentity(&t);
    KsTranslateMatrix(&t, 2 * KS_FIXED_ONE, 0, -8 * KS_FIXED_ONE, KS_COMBINE_REPLACE);
    KsTransformClump(c, &t, KS_COMBINE_REPLACE);
    KsRenderClump(c);
    const auto before = ksRecordedDraws();
    ASSERT_FALSE(before.empty());
    KsTranslateMatrix(&t, 0, 3 * KS_FIXED_ONE, 0, KS_COMBINE_REPLACE);
    KsTransformClump(c, &t, KS_COMBINE_POSTCONCAT);
    ksClearRecording();
    KsRenderClump(c);
    const auto after = ksRecordedDraws();
    ASSERT_FALSE(after.empty());
    const KsVertex& v = *after[0].polygon->vertices[0];
    EXPECT_NEAR(fl(after[0].vertices[0].sy), screenY(fl(v.y) + 3, fl(v.z) - 8), 1e-3);
}

}  // namespace
