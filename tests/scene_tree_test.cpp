#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "core/clump.h"
#include "core/memory.h"
#include "core/scene.h"
#include "core/scene_tree.h"
#include "kestrine.h"
#include "library_fixture.h"
#include "scene_support.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

class SceneTree : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        scene = KsCreateScene();
        ASSERT_NE(scene, nullptr);
    }
    void TearDown() override {
        KsDestroyScene(scene);
        KsLibraryTest::TearDown();
    }

    KsClump* box(double x0, double y0, double z0, double x1, double y1, double z1) {
        KsClump* c = ksBoxClump(x0, y0, z0, x1, y1, z1);
        EXPECT_NE(KsAddClumpToScene(scene, c), nullptr);
        return c;
    }

    void rebuild() {
        ASSERT_NE(KsRebuildSceneTree(scene), 0);
        ASSERT_EQ(ksCheckScene(scene), "");
        ASSERT_EQ(scene->pendingCount, 0);
    }

    // Moves a root clump by a translation; the move takes effect at the next update.
    static void move(KsClump* c, double dx, double dy, double dz) {
        KsMatrix t;
        KsSetMatrixIdentity(&t);
        KsTranslateMatrix(&t, fx(dx), fx(dy), fx(dz), KS_COMBINE_REPLACE);
        KsTransformClump(c, &t, KS_COMBINE_POSTCONCAT);
    }

    static KsSceneNode* node(KsClump* c) { return c->sceneNode; }

    KsScene* scene = nullptr;
};

// Leaves with their boxes in model space but no scene: for the search and the classifier.
class SceneTreeNodes : public SceneTree {
protected:
    KsSceneNode* leaf(double x0, double y0, double z0, double x1, double y1, double z1) {
        KsClump* c = box(x0, y0, z0, x1, y1, z1);
        KsComputeLeafBounds(c->sceneNode);
        return c->sceneNode;
    }
    KsSceneNode* leafRaw(KsFixed x0, KsFixed x1) {   // unit in y and z
        KsClump* c = box(0, 0, 0, 1, 1, 1);
        KsComputeLeafBounds(c->sceneNode);
        c->sceneNode->box[0] = x0;
        c->sceneNode->box[1] = x1;
        return c->sceneNode;
    }
};

TEST_F(SceneTreeNodes, SearchOfTwoBoxesAlongX) {
    KsSceneNode* a = leaf(0, 0, 0, 1, 1, 1);
    KsSceneNode* b = leaf(2, 0, 0, 3, 1, 1);
    KsSplitPlane plane{};
    ASSERT_EQ(KsFindSeparatingPlane(&plane, a, b), 1);
    EXPECT_EQ(plane.normal[0], kOne);
    EXPECT_EQ(plane.normal[1], 0);
    EXPECT_EQ(plane.offset1, -2 * kOne);
    EXPECT_EQ(plane.offset2, -1 * kOne);
    KsSplitPlane swapped{};
    ASSERT_EQ(KsFindSeparatingPlane(&swapped, b, a), 3);
    EXPECT_EQ(swapped.offset1, -2 * kOne);
    EXPECT_EQ(swapped.offset2, -1 * kOne);
}

TEST_F(SceneTreeNodes, InsertedClumpGoesAboveTheSlab) {
    KsClump* first = box(0, 0, 0, 1, 1, 1);
    rebuild();
    KsClump* second = box(2, 0, 0, 3, 1, 1);
    rebuild();
    KsSceneNode* root = scene->root;
    ASSERT_EQ(root->type, KS_NODE_SPLIT);
    EXPECT_EQ(root->split.child0, node(second));
    EXPECT_EQ(root->split.child1, node(first));
    EXPECT_EQ(root->split.plane.offset1, -2 * kOne);
    EXPECT_EQ(root->split.plane.offset2, -1 * kOne);
    const int32_t expected[6] = {0, 3 * kOne, 0, kOne, 0, kOne};
    EXPECT_TRUE(std::equal(expected, expected + 6, root->box));
}

// Interpenetration tolerance: 600 raw units still separate along x, 700 do not (and nothing
// else separates boxes of equal y and z ranges). A box whose centre lies in the other never
// separates, even within the tolerance; the box counts as holding its lower faces but not
// its upper ones.
TEST_F(SceneTreeNodes, ToleranceAndCentreTest) {
    struct Case { KsFixed bLow, bHigh; int32_t side; };
    const Case cases[] = {
        {kOne - 600, 2 * kOne, 1},
        {kOne - 654, 2 * kOne, 1},
        {kOne - 655, 2 * kOne, 2},
        {kOne - 700, 2 * kOne, 2},
        {kOne - 600, kOne - 600 + 2 * 599, 2},   // its centre is inside a
        {kOne - 600, kOne + 600, 1},             // its centre on a's upper x face: outside
        {-600, 600, 2},                          // its centre on a's lower x face: inside
    };
    KsSceneNode* a = leafRaw(0, kOne);
    for (const Case& c : cases) {
        KsSceneNode* b = leafRaw(c.bLow, c.bHigh);
        KsSplitPlane plane{};
        EXPECT_EQ(KsFindSeparatingPlane(&plane, a, b), c.side) << c.bLow << ".." << c.bHigh;
        if (c.side == 1) {
            EXPECT_EQ(plane.offset1, -c.bLow);
            EXPECT_EQ(plane.offset2, -kOne);
        }
    }
}

TEST_F(SceneTreeNodes, LaterAxesAndWorldMatrices) {
    KsSplitPlane plane{};
    // Overlapping in x, apart in z: the z axis separates.
    KsSceneNode* a = leaf(0, 0, 0, 2, 1, 1);
    KsSceneNode* b = leaf(1, 0, 3, 3, 1, 4);
    ASSERT_EQ(KsFindSeparatingPlane(&plane, a, b), 1);
    EXPECT_EQ(plane.normal[2], kOne);
    EXPECT_EQ(plane.offset1, -3 * kOne);
    EXPECT_EQ(plane.offset2, -kOne);

    // A unit box turned 45 degrees about z and moved to x = 3: its world interval along x is
    // 3 +- 0.707; the plane found lies between it and the other box.
    KsClump* turned = box(-0.5, -0.5, 0, 0.5, 0.5, 1);
    KsMatrix m;
    KsSetMatrixIdentity(&m);
    KsRotateMatrix(&m, 0, 0, kOne, 45 * kOne, KS_COMBINE_REPLACE);
    KsTranslateMatrix(&m, 3 * kOne, 0, 0, KS_COMBINE_POSTCONCAT);
    KsTransformClump(turned, &m, KS_COMBINE_REPLACE);
    KsUpdateClumpTree(turned);
    KsComputeLeafBounds(node(turned));
    KsSceneNode* c = leaf(0, -0.5, 0, 1, 0.5, 1);
    const int32_t side = KsFindSeparatingPlane(&plane, c, node(turned));
    ASSERT_NE(side, 2);
    int32_t lo, hi;
    const KsVector n{plane.normal[0], plane.normal[1], plane.normal[2]};
    KsProjectNodeBox(node(turned), &n, &lo, &hi);
    int32_t clo, chi;
    KsProjectNodeBox(c, &n, &clo, &chi);
    if (side == 1) {   // c below: c ends at or before the slab, the turned box starts after it
        EXPECT_LE(chi, -plane.offset2);
        EXPECT_GE(lo, -plane.offset1);
    } else {
        EXPECT_LE(hi, -plane.offset2);
        EXPECT_GE(clo, -plane.offset1);
    }
    // The turned box's interval along x, from its world matrix: 3 - 0.707 .. 3 + 0.707.
    const KsVector x{kOne, 0, 0};
    KsProjectNodeBox(node(turned), &x, &lo, &hi);
    EXPECT_NEAR(lo / 65536.0, 3 - 0.7071, 0.002);
    EXPECT_NEAR(hi / 65536.0, 3 + 0.7071, 0.002);
}

// Narrowing: a node that reaches into the slab from below moves the lower bound up to it.
TEST_F(SceneTreeNodes, ClassificationNarrowsTheSlab) {
    struct Case { double lo, hi; int32_t side; KsFixed offset1, offset2; };
    const Case cases[] = {
        {-3, 0.5, 1, -4 * kOne, -kOne},           // below
        {4.5, 6, 3, -4 * kOne, -kOne},            // above
        {0, 2, 1, -4 * kOne, -2 * kOne},          // into the slab from below: lower bound up
        {3, 6, 3, -3 * kOne, -kOne},              // into the slab from above: upper bound down
        {0, 6, 2, -4 * kOne, -kOne},              // across the whole slab
    };
    for (const Case& c : cases) {
        KsSplitPlane plane{{kOne, 0, 0}, -4 * kOne, -kOne};   // slab 1.0 .. 4.0
        KsSceneNode* n = leaf(c.lo, 0, 0, c.hi, 1, 1);
        EXPECT_EQ(KsClassifyNodeAgainstSplit(n, &plane), c.side) << c.lo << ".." << c.hi;
        EXPECT_EQ(plane.offset1, c.offset1);
        EXPECT_EQ(plane.offset2, c.offset2);
    }
}

TEST_F(SceneTreeNodes, BoundsOfAlignedAndEmptyClumps) {
    KsClump* c = box(0, 0, 0, 1, 2, 2);
    c->axisAlignment = 2;
    KsComputeLeafBounds(node(c));
    for (int i = 0; i < 3; ++i) EXPECT_NEAR(node(c)->extent[i] / 65536.0, 3.0, 0.001);
    EXPECT_NEAR(node(c)->box[0] / 65536.0, -1.0, 0.001);
    EXPECT_NEAR(node(c)->box[1] / 65536.0, 2.0, 0.001);
    EXPECT_NEAR(node(c)->box[2] / 65536.0, -0.5, 0.001);
    EXPECT_NEAR(node(c)->box[5] / 65536.0, 2.5, 0.001);

    KsClump* noPolygons = ksEmptyClump();
    KsClumpAppendVertex(noPolygons, 0, 0, 0);
    KsComputeLeafBounds(node(noPolygons));
    EXPECT_NE(node(noPolygons)->flags & KS_NODE_UNBOUNDED, 0);
    EXPECT_EQ(node(noPolygons)->size, -kOne);
    KsDestroyClump(noPolygons);
}

// The sort key is the squared diagonal; it saturates instead of wrapping, so a large object
// is still inserted before small ones.
TEST_F(SceneTreeNodes, SizesOfLargeObjectsDoNotWrap) {
    KsSceneNode* small = leaf(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(small->size, 3 * kOne);
    KsSceneNode* large = leaf(-200, 0, 0, 200, 1, 1);   // 400^2 = 160000 does not fit 16.16
    EXPECT_EQ(large->size, INT32_MAX);
    KsSceneNode* medium = leaf(0, 0, 0, 100, 1, 1);
    EXPECT_EQ(medium->size, 10002 * kOne);
    EXPECT_TRUE(KsCompareNodeSize(small, large));
    EXPECT_FALSE(KsCompareNodeSize(large, small));
    // Extents near the 16.16 limit on every axis: each square is near 2^62, their sum passes
    // a signed 64-bit word.
    KsSceneNode* huge = leaf(-30000, -30000, -30000, 30000, 30000, 30000);
    EXPECT_EQ(huge->size, INT32_MAX);
}

// A box of about +-16,000 units under world matrices with extreme entries: three products
// near 2^62 pass a signed 64-bit word. The turned extents and the sort key follow a 128-bit
// reference, saturated; the box's interval along an axis stays ordered.
TEST_F(SceneTreeNodes, SizesUnderExtremeMatricesFollowAWideReference) {
    const int32_t columns[][3] = {
        {INT32_MIN, INT32_MIN, INT32_MIN},   // passes a signed word: saturates
        {INT32_MIN, INT32_MAX, 0},           // nearly cancels: a small, exact size
        {INT32_MAX, INT32_MAX, INT32_MAX},
    };
    for (const auto& column : columns) {
        KsSceneNode* n = leaf(-16000, -16000, -16000, 16000, 16000, 16000);
        KsMatrix& w = n->clump->world;
        for (int r = 0; r < 3; ++r) {
            for (int j = 0; j < 3; ++j) w.m[r][j] = column[r];
        }
        w.isIdentity = 0;
        KsComputeNodeSize(n);
        __int128 turned = 0;
        for (int r = 0; r < 3; ++r) turned += static_cast<__int128>(n->extent[r]) * column[r];
        turned >>= 16;
        const __int128 clamped = std::clamp<__int128>(turned, -INT32_MAX, INT32_MAX);
        const __int128 squared = 3 * clamped * clamped >> 16;
        EXPECT_EQ(n->size, squared > INT32_MAX ? INT32_MAX : static_cast<int32_t>(squared)) << column[1];
        int32_t lo = 0, hi = 0;
        const KsVector x{kOne, 0, 0};
        KsProjectNodeBox(n, &x, &lo, &hi);
        EXPECT_LE(lo, hi);
    }
}

TEST_F(SceneTree, LargestClumpsAreInsertedFirst) {
    box(5, 0, 0, 6, 1, 1);
    KsClump* room = box(-40, -40, -40, 40, 40, 40);
    KsAddClumpHints(room, KS_HINT_CONTAINER);
    box(-2, 0, 0, -1, 1, 1);
    rebuild();
    // The room took the root; the objects inside it could not be separated from it and were
    // chained under it.
    EXPECT_EQ(scene->root, node(room));
    ASSERT_NE(node(room)->chain, nullptr);
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 3);
}

// An unbounded clump becomes bounded again only through its bounds-changed mark.
TEST_F(SceneTree, EmptyClumpsLiveInTheUnboundedList) {
    KsClump* empty = ksEmptyClump();
    KsAddClumpToScene(scene, empty);
    box(0, 0, 0, 1, 1, 1);
    EXPECT_EQ(KsGetSceneClumpCount(scene), 2);
    rebuild();
    EXPECT_EQ(scene->unbounded, node(empty));
    EXPECT_EQ(KsGetSceneClumpCount(scene), 1);
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 1);
}

// Regression: an unbounded clump moved twice before the next rebuild (a transform, then a
// world-matrix read, twice) is queued once; destroying it then leaves nothing behind.
TEST_F(SceneTree, UnboundedNodeIsNeverQueuedTwice) {
    KsClump* empty = ksEmptyClump();
    KsAddClumpToScene(scene, empty);
    box(0, 0, 0, 1, 1, 1);
    rebuild();
    KsVector origin;
    for (int i = 0; i < 2; ++i) {
        move(empty, 1, 0, 0);
        KsGetClumpOrigin(empty, &origin);
        EXPECT_EQ(ksCheckScene(scene), "");
        EXPECT_EQ(scene->pendingCount, 1);
    }
    EXPECT_EQ(scene->unbounded, nullptr);
    KsDestroyClump(empty);
    EXPECT_EQ(ksCheckScene(scene), "");
    rebuild();
    EXPECT_EQ(scene->unbounded, nullptr);
    EXPECT_EQ(scene->nodeCount, 1);
}

// Regression: two containers side by side make a container split; an object across the gap
// between them goes under the split's chain. Moving one of the containers releases the split
// but not the chained object, which is queued again.
TEST_F(SceneTree, RemovingAContainerSplitKeepsItsChain) {
    KsClump* left = box(0, 0, 0, 4, 4, 4);
    KsClump* right = box(6, 0, 0, 10, 4, 4);
    KsAddClumpHints(left, KS_HINT_CONTAINER);
    KsAddClumpHints(right, KS_HINT_CONTAINER);
    rebuild();
    ASSERT_EQ(scene->root->type, KS_NODE_SPLIT);
    ASSERT_NE(scene->root->flags & KS_NODE_CONTAINER, 0);
    KsClump* across = box(3, 1, 1, 7, 2, 2);
    rebuild();
    ASSERT_EQ(scene->root->chain, node(across));

    move(left, 0, 0, 20);
    KsUpdateClumpTree(left);
    EXPECT_EQ(ksCheckScene(scene), "");
    EXPECT_EQ(scene->pendingCount, 2);   // the moved container and the chained object
    rebuild();
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 3);
}

// Regression: updating the world matrices of a scene whose tree the update itself takes
// apart (a root with a child, and an unrelated clump in the child's subtree of the tree).
TEST_F(SceneTree, UpdatingClumpsDoesNotWalkReleasedNodes) {
    KsClump* root = box(0, 0, 0, 4, 4, 4);
    KsClump* child = ksBoxClump(6, 0, 0, 8, 2, 2);
    KsAddChildClump(root, child);
    box(6, 3, 0, 7, 4, 1);
    rebuild();
    for (int i = 0; i < 3; ++i) {
        move(root, 0.5, 0, 0);
        ASSERT_NE(KsRebuildSceneTree(scene), 0);
        EXPECT_EQ(ksCheckScene(scene), "");
    }
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 3);
}

// Removing a cluster member dissolves the cluster; its other members are queued again.
TEST_F(SceneTree, RemovingAClusterMemberDissolvesTheCluster) {
    KsClump* a = box(0, 0, 0, 2, 2, 2);
    KsClump* b = box(0.5, 0.5, 0.5, 2.5, 2.5, 2.5);
    KsClump* c = box(1, 1, 1, 3, 3, 3);
    rebuild();
    ASSERT_EQ(scene->root->type, KS_NODE_CLUSTER);
    EXPECT_EQ(scene->root->cluster.memberCount, 3);
    for (KsClump* m : {a, b, c}) EXPECT_NE(node(m)->flags & KS_NODE_OVERLAPS, 0);
    KsRemoveClumpFromScene(b);
    EXPECT_EQ(ksCheckScene(scene), "");
    EXPECT_EQ(scene->root, nullptr);
    EXPECT_EQ(scene->pendingCount, 2);
    rebuild();
    ASSERT_EQ(scene->root->type, KS_NODE_CLUSTER);
    EXPECT_EQ(scene->root->cluster.memberCount, 2);
    KsDestroyClump(b);
}

// A node that straddles a kept split makes the pass start over from scratch once; when it
// straddles again in the fresh tree it is forced below with overlap marks, and the tree is
// discarded at the next pass that has work.
TEST_F(SceneTree, StraddleRestartsOnceThenOverlaps) {
    KsClump* a = box(0, 0, 0, 1, 1, 1);
    KsClump* b = box(3, 3, 0, 4, 4, 1);
    rebuild();
    ASSERT_EQ(scene->root->type, KS_NODE_SPLIT);
    KsClump* across = box(0.5, 1.5, 0, 3.5, 2.5, 1);
    rebuild();
    EXPECT_NE(scene->flags & KS_SCENE_DISCARD, 0);
    EXPECT_EQ(scene->flags & (KS_SCENE_REBUILD | KS_SCENE_REBUILT), 0);
    EXPECT_NE(node(across)->flags & KS_NODE_OVERLAPS, 0);
    EXPECT_NE(scene->root->flags & KS_NODE_OVERLAPS, 0);
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 3);

    // Nothing pending: the discard waits.
    KsSceneNode* before = scene->root;
    rebuild();
    EXPECT_EQ(scene->root, before);
    EXPECT_NE(scene->flags & KS_SCENE_DISCARD, 0);

    // A move: the tree is discarded and built again from its leaves.
    move(a, 0, 0, 0.25);
    rebuild();
    EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 3);
    (void)b;
}

// Regression: an allocation failure at any point of a rebuild leaves every subtree in place
// and the nodes not yet inserted pending; a later rebuild finishes the work.
TEST_F(SceneTree, FailedInsertionLosesNothing) {
    std::mt19937 random(11);
    std::uniform_real_distribution<double> at(-20, 20);
    for (int i = 0; i < 12; ++i) {
        const double x = at(random), y = at(random), z = at(random);
        box(x, y, z, x + 1 + (i % 3), y + 1, z + 2);
    }
    rebuild();
    for (int32_t n = 0; n < 60; ++n) {
        // Move every clump so that everything is re-inserted.
        std::vector<KsClump*> all(static_cast<size_t>(scene->nodeCount));
        KsCollectTreeClumps(all.data(), 0, scene->root);
        for (KsClump* c : all) move(c, at(random) / 10, at(random) / 10, 0);
        ks::failAllocationAfter(n);
        const int32_t ok = KsRebuildSceneTree(scene);
        ks::failAllocationAfter(-1);
        EXPECT_EQ(ksCheckScene(scene), "") << "failure after " << n;
        if (ok == 0) {
            EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        }
        KsGetAndClearError();
        rebuild();
        EXPECT_EQ(KsCollectTreeClumps(nullptr, 0, scene->root), 12);
    }
}

// Random sequences of additions, moves, hint changes, moves between scenes, reparenting and
// destruction, each followed by the structure check, with rebuilds in between.
TEST_F(SceneTree, RandomSequencesKeepTheTreeSound) {
    KsScene* scenes[2] = {scene, KsGetDefaultScene()};
    for (uint32_t seed = 1; seed <= 6; ++seed) {
        std::mt19937 random(seed);
        std::uniform_real_distribution<double> at(-10, 10);
        std::uniform_real_distribution<double> extent(0.2, 4);
        std::vector<KsClump*> clumps;
        auto pick = [&]() -> KsClump* {
            if (clumps.empty()) return nullptr;
            return clumps[std::uniform_int_distribution<size_t>(0, clumps.size() - 1)(random)];
        };
        auto forget = [&](KsClump* gone) {
            // The clump and its descendants.
            std::vector<KsClump*> keep;
            for (KsClump* c : clumps) {
                bool below = false;
                for (KsClump* p = c; p != nullptr; p = p->parent) below = below || p == gone;
                if (!below) keep.push_back(c);
            }
            clumps = keep;
        };
        for (int step = 0; step < 400; ++step) {
            const int op = std::uniform_int_distribution<int>(0, 11)(random);
            KsClump* c = pick();
            switch (op) {
                case 0:
                case 1: {
                    const double x = at(random), y = at(random), z = at(random);
                    KsClump* n = ksBoxClump(x, y, z, x + extent(random), y + extent(random), z + extent(random));
                    if ((random() & 3) == 0) KsAddClumpHints(n, KS_HINT_CONTAINER);
                    if ((random() & 1) != 0) KsAddClumpToScene(scenes[1 - (random() & 1)], n);
                    clumps.push_back(n);
                    break;
                }
                case 2: clumps.push_back(ksEmptyClump()); break;
                case 3:
                case 4:
                    if (c != nullptr) move(c, at(random) / 4, at(random) / 4, at(random) / 4);
                    break;
                case 5:
                    if (c != nullptr) {
                        KsVector o;
                        KsGetClumpOrigin(c, &o);
                    }
                    break;
                case 6:
                    if (c != nullptr && c->parent == nullptr) KsAddClumpToScene(scenes[random() & 1], c);
                    break;
                case 7:
                    if (c != nullptr && c->parent == nullptr && KsGetClumpScene(c) != KsGetDefaultScene())
                        KsRemoveClumpFromScene(c);
                    break;
                case 8:
                    if (c != nullptr) {
                        forget(c);
                        KsDestroyClump(c);
                    }
                    break;
                case 9:
                    if (c != nullptr) {
                        if ((c->hints & KS_HINT_CONTAINER) != 0) {
                            KsRemoveClumpHints(c, KS_HINT_CONTAINER);
                        } else {
                            KsAddClumpHints(c, KS_HINT_CONTAINER);
                        }
                    }
                    break;
                case 10:
                    if (c != nullptr) {
                        const double x = at(random), y = at(random), z = at(random);
                        KsClump* n = ksBoxClump(x, y, z, x + 1, y + 1, z + 1);
                        KsAddChildClump(c, n);
                        clumps.push_back(n);
                    }
                    break;
                case 11:
                    for (KsScene* s : scenes) ASSERT_NE(KsRebuildSceneTree(s), 0);
                    break;
            }
            KsGetAndClearError();
            for (KsScene* s : scenes) ASSERT_EQ(ksCheckScene(s), "") << "seed " << seed << " step " << step;
            // Every tracked clump is in exactly one of the two scenes, with its hierarchy.
            KsSceneChecker first(scenes[0]), second(scenes[1]);
            first.run();
            second.run();
            for (KsClump* t : clumps) {
                const bool inFirst = first.clumps().count(t) != 0, inSecond = second.clumps().count(t) != 0;
                ASSERT_NE(inFirst, inSecond);
                if (t->parent != nullptr) {
                    ASSERT_EQ(KsGetClumpScene(t), KsGetClumpScene(t->parent));
                }
            }
        }
        std::vector<KsClump*> roots;
        for (KsClump* c : clumps) {
            if (c->parent == nullptr) roots.push_back(c);
        }
        for (KsClump* c : roots) KsDestroyClump(c);
        for (KsScene* s : scenes) {
            ASSERT_NE(KsRebuildSceneTree(s), 0);
            EXPECT_EQ(s->nodeCount, 0);
            EXPECT_EQ(s->root, nullptr);
        }
    }
}

}  // namespace
