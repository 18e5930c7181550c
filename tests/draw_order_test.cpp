#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <set>
#include <utility>
#include <vector>

#include "core/clump_draw.h"
#include "core/draw_order.h"
#include "core/scene.h"
#include "core/scene_tree.h"
#include "kestrine.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "scene_support.h"

namespace {

struct Box {
    double lo[3], hi[3];
    KsClump* clump;
};

class DrawOrder : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        scene = KsCreateScene();
        camera = KsCreateCamera(320, 200, nullptr);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override {
        KsDestroyScene(scene);
        KsDestroyCamera(camera);
        KsLibraryTest::TearDown();
    }

    Box& add(double x0, double y0, double z0, double x1, double y1, double z1) {
        KsClump* c = ksBoxClump(x0, y0, z0, x1, y1, z1);
        KsAddClumpToScene(scene, c);
        boxes.push_back({{x0, y0, z0}, {x1, y1, z1}, c});
        return boxes.back();
    }

    // The draw list for an eye position, after the tree is brought up to date.
    std::vector<KsClump*> order(double ex, double ey, double ez) {
        EXPECT_NE(KsRebuildSceneTree(scene), 0);
        EXPECT_EQ(ksCheckScene(scene), "");
        KsSetCameraPosition(camera, fx(ex), fx(ey), fx(ez));
        ks::setRenderCamera(camera);
        KsBuildDrawOrder(scene->root);
        std::vector<KsClump*> list;
        for (int32_t i = 0; i < scene->pendingCount; ++i) list.push_back(scene->pending[i]->clump);
        scene->pendingCount = 0;
        ks::setRenderCamera(nullptr);
        return list;
    }

    const Box& boxOf(const KsClump* c) const {
        return *std::find_if(boxes.begin(), boxes.end(), [&](const Box& b) { return b.clump == c; });
    }

    // Every pair of boxes apart along exactly one axis (overlapping along the other two) has
    // one order a painter must keep: the box between the eye and the gap is drawn last. Boxes
    // apart along two or more axes, or with the eye in the gap, cannot hide each other.
    ::testing::AssertionResult painterOrder(const std::vector<KsClump*>& list, const double eye[3]) const {
        if (list.size() != boxes.size()) return ::testing::AssertionFailure() << "list holds " << list.size();
        for (size_t i = 0; i < list.size(); ++i) {
            for (size_t j = i + 1; j < list.size(); ++j) {
                const Box& first = boxOf(list[i]);
                const Box& later = boxOf(list[j]);
                int apartAxes = 0, axis = -1;
                for (int k = 0; k < 3; ++k) {
                    if (first.hi[k] < later.lo[k] || later.hi[k] < first.lo[k]) {
                        ++apartAxes;
                        axis = k;
                    }
                }
                if (apartAxes != 1) continue;
                // The later box must not lie farther from the eye than the first along the axis.
                const bool laterAbove = later.lo[axis] > first.hi[axis];
                const bool wrong = laterAbove ? eye[axis] <= first.hi[axis] : eye[axis] >= first.lo[axis];
                if (wrong) {
                    return ::testing::AssertionFailure()
                           << "entry " << j << " is drawn after entry " << i << " though it lies behind it along axis "
                           << axis;
                }
            }
        }
        return ::testing::AssertionSuccess();
    }

    KsScene* scene = nullptr;
    KsCamera* camera = nullptr;
    std::vector<Box> boxes;
};

// A row of boxes along x, inserted in random order, some at once and some one by one: seen
// from beyond its end the draw list is the painter's order by distance, and from anywhere
// else it keeps every order a painter must keep.
TEST_F(DrawOrder, RowsMatchThePaintersOrder) {
    for (uint32_t seed = 1; seed <= 40; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> width(0.5, 2), gap(1, 3), unit(0, 1);
        const int n = 2 + static_cast<int>(random() % 7);
        std::vector<std::pair<double, double>> spans;
        double x = 0;
        for (int i = 0; i < n; ++i) {
            const double w = width(random);
            spans.push_back({x, x + w});
            x += w + gap(random);
        }
        std::shuffle(spans.begin(), spans.end(), random);
        for (const auto& [x0, x1] : spans) {
            add(x0, 0, 0, x1, 1, 1);
            if (unit(random) < 0.5) {
                ASSERT_NE(KsRebuildSceneTree(scene), 0);
            }
        }
        for (int view = 0; view < 10; ++view) {
            const double eye[3] = {-10 + (x + 20) * unit(random), 2 + 8 * unit(random), -5 + 10 * unit(random)};
            EXPECT_TRUE(painterOrder(order(eye[0], eye[1], eye[2]), eye)) << "seed " << seed;
        }
        // From beyond either end: the order by distance from the eye, farthest first.
        for (double ex : {-5.0, x + 5}) {
            const double eye[3] = {ex, 0.5, 0.5};
            std::vector<KsClump*> painter;
            for (const Box& b : boxes) painter.push_back(b.clump);
            auto distance = [&](const KsClump* c) {
                const Box& b = boxOf(c);
                return std::fabs((b.lo[0] + b.hi[0]) / 2 - ex);
            };
            std::sort(painter.begin(), painter.end(),
                      [&](const KsClump* a, const KsClump* b) { return distance(a) > distance(b); });
            EXPECT_EQ(order(eye[0], eye[1], eye[2]), painter) << "seed " << seed;
        }
        for (const Box& b : boxes) KsDestroyClump(b.clump);
        boxes.clear();
    }
}

// Boxes in the cells of a grid (with jitter inside their cells), inserted in random order and
// then moved within their cells: every view keeps the painter's constraints.
TEST_F(DrawOrder, GridsKeepThePaintersConstraints) {
    for (uint32_t seed = 1; seed <= 12; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> unit(0, 1);
        std::vector<std::array<int, 3>> cells;
        for (int i = 0; i < 3; ++i)
            for (int j = 0; j < 3; ++j)
                for (int k = 0; k < 2; ++k)
                    if (unit(random) < 0.7) cells.push_back({i, j, k});
        std::shuffle(cells.begin(), cells.end(), random);
        for (const auto& c : cells) {
            const double x = 4 * c[0] + unit(random), y = 4 * c[1] + unit(random), z = 4 * c[2] + unit(random);
            add(x, y, z, x + 1 + unit(random), y + 1 + unit(random), z + 1 + unit(random));
        }
        for (int view = 0; view < 12; ++view) {
            // Eyes outside every box: above the grid, or off to one side of it.
            const double eye[3] = {-6 + 24 * unit(random), -6 + 24 * unit(random), view % 2 == 0 ? 10.5 : -3.0};
            EXPECT_TRUE(painterOrder(order(eye[0], eye[1], eye[2]), eye)) << "seed " << seed << " view " << view;
            if (view == 5) {
                // Moving a box within its cell requeues it; the order stays right.
                KsMatrix t;
                KsSetMatrixIdentity(&t);
                KsTranslateMatrix(&t, fx(0.5), 0, fx(0.25), KS_COMBINE_REPLACE);
                Box& b = boxes[random() % boxes.size()];
                KsTransformClump(b.clump, &t, KS_COMBINE_POSTCONCAT);
                b.lo[0] += 0.5, b.hi[0] += 0.5, b.lo[2] += 0.25, b.hi[2] += 0.25;
            }
        }
        for (const Box& b : boxes) KsDestroyClump(b.clump);
        boxes.clear();
    }
}

// The side of a split away from the eye comes first; the order flips where the eye crosses
// the mid-plane of the slab between the two boxes (x = 2.0).
TEST_F(DrawOrder, OrderFlipsAtTheMidPlane) {
    KsClump* left = add(0, 0, 0, 1, 1, 1).clump;
    KsClump* right = add(3, 0, 0, 4, 1, 1).clump;
    EXPECT_EQ(order(-5, 0.5, 0.5), (std::vector<KsClump*>{right, left}));
    EXPECT_EQ(order(1.99, 5, 0.5), (std::vector<KsClump*>{right, left}));
    EXPECT_EQ(order(2.01, 5, 0.5), (std::vector<KsClump*>{left, right}));
    EXPECT_EQ(order(9, 0.5, 0.5), (std::vector<KsClump*>{left, right}));
}

// A container is drawn before what is chained under it, from inside and from outside.
TEST_F(DrawOrder, ContainerBeforeItsContents) {
    KsClump* room = add(-10, -10, -10, 10, 10, 10).clump;
    KsAddClumpHints(room, KS_HINT_CONTAINER);
    KsClump* a = add(-2, 0, 0, -1, 1, 1).clump;
    KsClump* b = add(1, 0, 0, 2, 1, 1).clump;
    for (double ex : {-5.0, 5.0, 30.0}) {
        const std::vector<KsClump*> list = order(ex, 0.5, 0.5);
        ASSERT_EQ(list.size(), 3u);
        EXPECT_EQ(list[0], room);
        // The two objects apart along x: the one nearer the eye last.
        EXPECT_EQ(list[2], ex > 0 ? b : a);
    }
}

// A clump without geometry is never in the draw list.
TEST_F(DrawOrder, UnboundedClumpsAreLeftOut) {
    KsClump* box = add(0, 0, 0, 1, 1, 1).clump;
    KsAddClumpToScene(scene, ksEmptyClump());
    EXPECT_EQ(order(5, 5, 5), std::vector<KsClump*>{box});
}

// Two container rooms side by side form a container split; an object across the gap is
// chained under it. When the split's last leaf lies in a cluster (here: two overlapping
// boxes next to one room), the chain is still walked at the end of the split, from either side.
TEST_F(DrawOrder, ContainerSplitChainIsNeverLost) {
    KsClump* roomA = add(0, 0, 0, 4, 4, 4).clump;
    KsClump* roomB = add(6, 0, 0, 10, 4, 4).clump;
    KsAddClumpHints(roomA, KS_HINT_CONTAINER);
    KsAddClumpHints(roomB, KS_HINT_CONTAINER);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    KsClump* across = add(3, 1, 1, 7, 2, 2).clump;
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    ASSERT_EQ(scene->root->chain, across->sceneNode);
    add(0, 5, 0, 2, 6, 1);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    add(0.5, 5.5, 0.25, 2.5, 6.5, 1.25);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    // From (-20, 20): room A's side is walked second and the cluster is its last part.
    for (const auto& eye : {std::array<double, 3>{-20, 20, 2}, std::array<double, 3>{30, 2, 2}}) {
        const std::vector<KsClump*> list = order(eye[0], eye[1], eye[2]);
        EXPECT_NE(std::find(list.begin(), list.end(), across), list.end()) << "eye at x " << eye[0];
    }
}

//------------------------------------------------------------------------------------------
// Rendered scenes, through a device that records the clumps drawn, their polygons and its
// z-buffer clears. The camera sits at the origin looking down -z.
//------------------------------------------------------------------------------------------
class SceneRender : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        ksInstallRecordingDevice(true);
        scene = KsCreateScene();
        camera = KsCreateCamera(320, 200, nullptr);
        KsSetCameraViewport(camera, 0, 0, 320, 200);
    }
    void TearDown() override {
        KsDestroyScene(scene);
        KsDestroyCamera(camera);
        KsLibraryTest::TearDown();
    }

    // A box drawn in list order without the z-buffer of its own, so that any z-buffer use
    // comes from the scene's regions.
    KsClump* add(double x0, double y0, double z0, double x1, double y1, double z1) {
        KsClump* c = ksBoxClump(x0, y0, z0, x1, y1, z1);
        KsSetClumpHints(c, 0);
        KsAddClumpToScene(scene, c);
        return c;
    }

    void render() {
        ksClearRecording();
        KsBeginCameraUpdate(camera);
        EXPECT_EQ(KsRenderScene(scene), scene);
        KsEndCameraUpdate(camera);
        EXPECT_EQ(KsGetDepthDrawFlag(), 0);
        EXPECT_EQ(scene->pendingCount, 0);
    }

    std::vector<const KsClump*> drawnClumps() const {
        std::vector<const KsClump*> list;
        for (const KsRecordedEvent& e : ksRecordedEvents())
            if (e.kind == KsRecordKind::BeforeDrawClump) list.push_back(e.clump);
        return list;
    }

    // Whether every polygon of the clump went to a routine with (or without) the z-buffer.
    static bool drawnWithZ(const KsClump* c, bool withZ) {
        int drawn = 0;
        for (const KsRecordedEvent& e : ksRecordedEvents()) {
            if (e.kind != KsRecordKind::Draw || e.clump != c) continue;
            ++drawn;
            if (e.withZ != withZ) return false;
        }
        return drawn > 0;
    }

    // The pixels of a clump's screen rectangle.
    std::set<std::pair<int, int>> pixelsOf(KsClump* c) {
        int32_t x, y, w, h;
        KsGetClumpScreenRect(c, camera, &x, &y, &w, &h);
        std::set<std::pair<int, int>> p;
        for (int i = x; i < x + w; ++i)
            for (int j = y; j < y + h; ++j) p.insert({i, j});
        return p;
    }

    KsScene* scene = nullptr;
    KsCamera* camera = nullptr;
};

// Boxes in a line ahead of the camera are drawn farthest first, each without the z-buffer.
TEST_F(SceneRender, DrawsBackToFront) {
    std::vector<KsClump*> clumps;
    for (int i : {3, 0, 5, 1, 4, 2}) clumps.push_back(add(-0.5 + 0.3 * i, -0.5, -4.0 - 3 * i, 0.5 + 0.3 * i, 0.5, -3.0 - 3 * i));
    render();
    std::vector<const KsClump*> expected(clumps.begin(), clumps.end());
    std::sort(expected.begin(), expected.end(),
              [](const KsClump* a, const KsClump* b) { return a->vertices->vertices[0].z < b->vertices->vertices[0].z; });
    EXPECT_EQ(drawnClumps(), expected);
    for (const KsClump* c : clumps) EXPECT_TRUE(drawnWithZ(c, false));
    for (const KsRecordedEvent& e : ksRecordedEvents()) EXPECT_NE(e.kind, KsRecordKind::ClearZ);
}

// Three overlapping clumps, all on screen: the first heads a region, the third closes it and
// points back at the head; the z-buffer is cleared under the union of their rectangles before
// the first is drawn, the depth range covers all three, and all three go through the z-buffer.
TEST_F(SceneRender, OverlappingClumpsShareARegion) {
    KsClump* a = add(-2, -1, -12, 1, 1, -8);
    KsClump* b = add(-1, -1.5, -11, 2, 1.5, -9);
    KsClump* c = add(-1.5, -0.5, -13, 1.5, 0.5, -7);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    ASSERT_EQ(scene->root->type, KS_NODE_CLUSTER);
    ASSERT_EQ(scene->root->cluster.memberCount, 3);

    KsUpdateCameraMatrix(camera);
    ks::setRenderCamera(camera);
    KsBuildDrawOrder(scene->root);
    ASSERT_EQ(scene->pendingCount, 3);
    KsSceneNode* head = scene->pending[0];
    KsSceneNode* last = scene->pending[2];
    EXPECT_EQ(head->flags & (KS_NODE_REGION_OPEN | KS_NODE_REGION_MEMBER), KS_NODE_REGION_OPEN | KS_NODE_REGION_MEMBER);
    EXPECT_NE(last->flags & KS_NODE_REGION_CLOSE, 0);
    EXPECT_EQ(last->regionHead, head);
    EXPECT_EQ(scene->pending[1]->flags & (KS_NODE_REGION_OPEN | KS_NODE_REGION_CLOSE), 0);
    KsFixed nearest = INT32_MAX, farthest = 0;
    std::set<std::pair<int, int>> covered;
    for (KsClump* m : {a, b, c}) {
        KsMatrix mm;
        KsRect r;
        KsFixed n, f;
        KsClumpScreenExtent(m, &mm, camera, &r, &n, &f);
        nearest = std::min(nearest, n);
        farthest = std::max(farthest, f);
        const auto p = pixelsOf(m);
        covered.insert(p.begin(), p.end());
    }
    EXPECT_EQ(head->regionNear, nearest);
    EXPECT_EQ(head->regionFar, farthest);
    std::set<std::pair<int, int>> inSet;
    size_t members = 0;
    for (const KsRectNode* n = head->region; n != nullptr; n = n->next, ++members) {
        for (int i = n->rect.x; i < n->rect.x + n->rect.width; ++i)
            for (int j = n->rect.y; j < n->rect.y + n->rect.height; ++j) EXPECT_TRUE(inSet.insert({i, j}).second);
    }
    EXPECT_EQ(inSet, covered);
    KsFreeNodeRegion(head);
    scene->pendingCount = 0;
    ks::setRenderCamera(nullptr);

    render();
    const std::vector<KsRecordedEvent>& events = ksRecordedEvents();
    std::set<std::pair<int, int>> cleared;
    size_t firstDraw = events.size();
    for (size_t i = 0; i < events.size(); ++i) {
        if (events[i].kind == KsRecordKind::BeforeDrawClump && firstDraw == events.size()) firstDraw = i;
        if (events[i].kind != KsRecordKind::ClearZ) continue;
        EXPECT_LT(i, firstDraw);
        const KsRect& r = events[i].rect;
        for (int x = r.x; x < r.x + r.width; ++x)
            for (int y = r.y; y < r.y + r.height; ++y) cleared.insert({x, y});
    }
    EXPECT_EQ(cleared, covered);
    EXPECT_EQ(drawnClumps().size(), 3u);
    for (KsClump* m : {a, b, c}) EXPECT_TRUE(drawnWithZ(m, true));
}

// A cluster whose first member is off screen (behind the camera): the region opens at the
// second member, closes with that one entry and is dropped, so it is drawn without the
// z-buffer and nothing is cleared.
TEST_F(SceneRender, RegionOfOneIsDropped) {
    KsClump* behind = add(-3, -3, 1, 3, 3, 9);
    KsClump* through = add(2, -0.5, -3, 3, 0.5, 8);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    ASSERT_EQ(scene->root->type, KS_NODE_CLUSTER);
    ASSERT_EQ(scene->root->cluster.members[0]->clump, behind);
    render();
    EXPECT_EQ(drawnClumps(), std::vector<const KsClump*>{through});
    EXPECT_TRUE(drawnWithZ(through, false));
    for (const KsRecordedEvent& e : ksRecordedEvents()) EXPECT_NE(e.kind, KsRecordKind::ClearZ);
    EXPECT_EQ(through->sceneNode->flags & (KS_NODE_REGION_MEMBER | KS_NODE_REGION_OPEN | KS_NODE_REGION_CLOSE), 0);
}

// A straddle in a fresh tree marks its split as overlapping: what lies below the split's
// second child joins a region and is drawn through the z-buffer; picks over such a scene
// release every region they build.
TEST_F(SceneRender, OverlappingSplitsFormRegions) {
    add(-3, -1, -12, -2, 0, -11);
    add(2, 2, -12, 3, 3, -11);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    KsClump* across = add(-2.5, 0.5, -12, 2.5, 1.5, -11);
    render();
    ASSERT_NE(across->sceneNode->flags & KS_NODE_OVERLAPS, 0);
    EXPECT_EQ(drawnClumps().size(), 3u);
    bool anyZ = false;
    for (const KsRecordedEvent& e : ksRecordedEvents()) anyZ = anyZ || e.kind == KsRecordKind::ClearZ;
    EXPECT_TRUE(anyZ);

    KsPickResult result{};
    EXPECT_EQ(KsPickScene(scene, 160, 100, camera, &result), &result);
    EXPECT_EQ(KsGetDepthDrawFlag(), 0);
    render();
    EXPECT_EQ(drawnClumps().size(), 3u);
}

// A single clump renders between scenes into the same camera.
TEST_F(SceneRender, SingleClumpsToo) {
    KsClump* inScene = add(-1, -1, -6, 1, 1, -4);
    KsClump* alone = ksBoxClump(-1, -1, -9, 1, 1, -7);
    ksClearRecording();
    KsBeginCameraUpdate(camera);
    EXPECT_EQ(KsRenderClump(alone), alone);
    EXPECT_EQ(KsRenderScene(scene), scene);
    KsEndCameraUpdate(camera);
    EXPECT_EQ(drawnClumps(), (std::vector<const KsClump*>{alone, inScene}));
    KsDestroyClump(alone);
}

}  // namespace
