#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <random>
#include <vector>

#include "core/draw_order.h"
#include "core/scene.h"
#include "core/scene_tree.h"
#include "kestrine.h"
#include "scene_support.h"

namespace {

struct Box {
    double lo[3], hi[3];
    KsClump* clump;
};

class DrawOrder : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
        scene = KsCreateScene();
        camera = KsCreateCamera(320, 200, nullptr);
        ASSERT_NE(scene, nullptr);
        ASSERT_NE(camera, nullptr);
    }
    void TearDown() override {
        KsDestroyScene(scene);
        KsDestroyCamera(camera);
        KsClose();
        KsGetAndClearError();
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
        KsSetCameraPosition(camera, ksFx(ex), ksFx(ey), ksFx(ez));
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
                KsTranslateMatrix(&t, ksFx(0.5), 0, ksFx(0.25), KS_COMBINE_REPLACE);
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

}  // namespace
