#include <gtest/gtest.h>

#include <cmath>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "core/ptr_array.h"
#include "library_fixture.h"
#include "test_geometry.h"

namespace {

class Clump : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        gVisits.clear();
    }
    void TearDown() override {
        KsSetDefaultClumpHints(KS_HINT_HS);
        KsLibraryTest::TearDown();
    }
    static int32_t slotOf(KsRenderRoutine fn) {
        for (int32_t s = KS_FIRST_RENDER_SLOT; s <= KS_LAST_RENDER_SLOT; ++s) {
            if (*ks::renderSlot(KsDevice, s) == fn) return s;
        }
        return 0;
    }

public:
    static std::vector<int32_t> gVisits;   // tags of the clumps a callback saw, in order
};
std::vector<int32_t> Clump::gVisits;

KsClump* recordTag(KsClump* c) {
    Clump::gVisits.push_back(c->tag);
    return nullptr;
}

// A point in double precision carried by a fixed-point matrix as a row vector.
std::vector<double> carried(std::vector<double> p, const KsMatrix& m) {
    std::vector<double> out(3);
    for (int c = 0; c < 3; ++c) {
        out[c] = (p[0] * m.m[0][c] + p[1] * m.m[1][c] + p[2] * m.m[2][c] + m.m[3][c]) / 65536.0;
    }
    return out;
}

// The product a x b of two affine matrices, in doubles (16.16 units in and out).
std::vector<std::vector<double>> product(const KsMatrix& a, const KsMatrix& b) {
    std::vector<std::vector<double>> out(4, std::vector<double>(3));
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) {
            double sum = 0;
            for (int k = 0; k < 3; ++k) sum += double(a.m[r][k]) * b.m[k][c] / 65536.0;
            out[r][c] = sum + (r == 3 ? b.m[3][c] : 0);
        }
    }
    return out;
}

KsMatrix fromDoubles(const std::vector<std::vector<double>>& d) {
    KsMatrix m{};
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) m.m[r][c] = static_cast<KsFixed>(std::lround(d[r][c]));
    }
    m.m[3][3] = KS_FIXED_ONE;
    return m;
}

void expectMatrixNear(const KsMatrix& actual, const std::vector<std::vector<double>>& expected, double tolerance) {
    for (int r = 0; r < 4; ++r) {
        for (int c = 0; c < 3; ++c) EXPECT_NEAR(actual.m[r][c], expected[r][c], tolerance) << r << "," << c;
    }
}

TEST_F(Clump, NewClump) {
    KsClump* c = KsCreateClump(0, 0);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS);
    EXPECT_EQ(KsGetClumpVisibility(c), KS_CLUMP_VISIBLE);
    EXPECT_EQ(c->axisAlignment, KS_ALIGN_NONE);
    EXPECT_EQ(KsGetClumpLightSampling(c), KS_LIGHT_FACET);
    EXPECT_EQ(KsGetClumpGeometrySampling(c), KS_GEOMETRY_SOLID);
    EXPECT_EQ(slotOf(c->renderFn), 21);
    EXPECT_EQ(slotOf(c->renderFnZ), 22);
    EXPECT_EQ(c->renderSelect, -1);
    EXPECT_EQ(c->vertices->owner, c);
    EXPECT_EQ(c->vertices->capacity, 24);
    EXPECT_EQ(c->renderPolygons->capacity, 8);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 0);
    KsMatrix w;
    ASSERT_EQ(KsGetClumpWorldMatrix(c, &w), &w);
    EXPECT_EQ(w.isIdentity, 1);
    EXPECT_EQ(KsGetClumpTag(c), 0);
    EXPECT_EQ(KsGetClumpData(c), 0);
    EXPECT_EQ(KsDestroyClump(c), -1);

    // Creation failures leave nothing behind (the sanitizer build checks for leaks).
    for (int32_t failing = 0; failing < 4; ++failing) {
        ks::failAllocationAfter(failing);
        EXPECT_EQ(KsCreateClump(0, 0), nullptr) << failing;
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    }
}

TEST_F(Clump, HintsAndVisibility) {
    KsClump* c = KsCreateClump(0, 0);
    ASSERT_EQ(KsSetClumpHints(c, KS_HINT_CONTAINER | KS_HINT_EDITABLE), c);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_CONTAINER | KS_HINT_EDITABLE);
    EXPECT_EQ(KsAddClumpHints(c, KS_HINT_HS), c);
    EXPECT_EQ(KsGetClumpHints(c), 7);
    EXPECT_EQ(KsRemoveClumpHints(c, KS_HINT_CONTAINER), c);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS | KS_HINT_EDITABLE);
    for (int32_t bad : {8, -1, 0x100}) {
        EXPECT_EQ(KsSetClumpHints(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_HINTS);
        EXPECT_EQ(KsRemoveClumpHints(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_HINTS);
        EXPECT_EQ(KsAddClumpHints(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_HINTS);
        EXPECT_EQ(KsSetDefaultClumpHints(bad), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_HINTS);
        EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS | KS_HINT_EDITABLE);
    }
    EXPECT_EQ(KsGetDefaultClumpHints(), KS_HINT_HS);
    EXPECT_EQ(KsSetDefaultClumpHints(KS_HINT_CONTAINER), -1);
    KsClump* d = KsCreateClump(0, 0);
    EXPECT_EQ(KsGetClumpHints(d), KS_HINT_CONTAINER);
    KsDestroyClump(d);

    EXPECT_EQ(KsSetClumpVisibility(c, KS_CLUMP_HIDDEN), c);
    EXPECT_EQ(KsGetClumpVisibility(c), KS_CLUMP_HIDDEN);
    for (int32_t bad : {0, 3}) {
        EXPECT_EQ(KsSetClumpVisibility(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_ON_OFF);
    }
    EXPECT_EQ(KsSetClumpVisibility(nullptr, 1), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetClumpVisibility(c), KS_CLUMP_HIDDEN);
    KsDestroyClump(c);
}

// More than 1000 drawn polygons are never ordered in advance: HS alone becomes HS + Editable.
TEST_F(Clump, LargeClumpsStayEditable) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    KsSetClumpHints(c, 0);
    for (int i = 0; i < 1001; ++i) ASSERT_NE(ksTestPolygon(c, {1, 2, 3}), nullptr);
    EXPECT_EQ(KsSetClumpHints(c, KS_HINT_HS), c);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS | KS_HINT_EDITABLE);
    KsDestroyClump(c);
}

class ClumpTree : public Clump {
protected:
    void SetUp() override {
        Clump::SetUp();
        root = KsCreateClump(0, 0);
        a = KsCreateClump(0, 0);
        b = KsCreateClump(0, 0);
        KsSetClumpTag(root, 1);
        KsSetClumpTag(a, 2);
        KsSetClumpTag(b, 3);
        ASSERT_EQ(KsAddChildClump(root, a), root);
        ASSERT_EQ(KsAddChildClump(a, b), a);
    }
    void TearDown() override {
        if (root != nullptr) KsDestroyClump(root);
        Clump::TearDown();
    }
    KsClump* root = nullptr;
    KsClump* a = nullptr;
    KsClump* b = nullptr;
};

TEST_F(ClumpTree, Links) {
    EXPECT_EQ(KsGetClumpParent(b), a);
    EXPECT_EQ(KsGetClumpRoot(b), root);
    EXPECT_EQ(KsGetClumpRoot(root), root);
    EXPECT_EQ(KsGetClumpFirstChild(root), a);
    EXPECT_EQ(KsGetClumpChildCount(root), 1);
    KsClump* c = KsCreateClump(0, 0);
    KsAddChildClump(root, c);
    EXPECT_EQ(KsGetClumpNextSibling(a), c);
    EXPECT_EQ(KsGetClumpChildCount(root), 2);

    // Adding a child takes it from its former parent.
    KsAddChildClump(a, c);
    EXPECT_EQ(KsGetClumpChildCount(root), 1);
    EXPECT_EQ(KsGetClumpChildCount(a), 2);
    EXPECT_EQ(KsGetClumpNextSibling(b), c);
    EXPECT_EQ(KsClumpRemoveLastChild(a), c);
    EXPECT_EQ(KsGetClumpChildCount(a), 1);
    KsClumpAppendChild(a, c);

    // Removing makes a root that keeps its own children.
    a->modelling.changed = 0;
    EXPECT_EQ(KsRemoveChildClump(a), a);
    EXPECT_EQ(KsGetClumpParent(a), nullptr);
    EXPECT_EQ(a->modelling.changed, 1);
    EXPECT_EQ(KsGetClumpChildCount(root), 0);
    EXPECT_EQ(KsGetClumpChildCount(a), 2);
    EXPECT_EQ(KsClumpRemoveFirstChild(root), nullptr);
    KsAddChildClump(root, a);

    // A clump never becomes its own ancestor.
    EXPECT_EQ(KsAddChildClump(b, root), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CLUMP_HAS_PARENT);
    EXPECT_EQ(KsAddChildClump(a, a), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CLUMP_HAS_PARENT);
    EXPECT_EQ(KsGetClumpParent(root), nullptr);
    EXPECT_EQ(KsGetClumpParent(a), root);

    EXPECT_EQ(KsGetClumpChildCount(nullptr), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// The cycle check walks the parent's ancestors and the child's subtree side by side: a
// parent deep in the child's subtree, in any branch, is found whichever walk is shorter.
TEST_F(ClumpTree, NoCycleThroughAnyBranch) {
    // root - a - b, and a second branch of a: a - c - d - e.
    KsClump* c = KsCreateClump(0, 0);
    KsClump* d = KsCreateClump(0, 0);
    KsClump* e = KsCreateClump(0, 0);
    ASSERT_EQ(KsAddChildClump(d, e), d);
    ASSERT_EQ(KsAddChildClump(c, d), c);
    ASSERT_EQ(KsAddChildClump(a, c), a);
    struct Case { KsClump *parent, *child; bool cycle; };
    const Case cases[] = {
        {e, root, true}, {e, a, true}, {d, c, true}, {b, root, true}, {e, e, true},
        {e, b, false},                       // now root - a - c - d - e - b
        {b, c, true}, {root, e, false}, {d, b, false},
    };
    for (const Case& k : cases) {
        KsClump* formerParent = KsGetClumpParent(k.child);
        EXPECT_EQ(KsAddChildClump(k.parent, k.child), k.cycle ? nullptr : k.parent);
        EXPECT_EQ(KsGetAndClearError(), k.cycle ? KS_E_CLUMP_HAS_PARENT : 0);
        EXPECT_EQ(KsGetClumpParent(k.child), k.cycle ? formerParent : k.parent);
    }
}

TEST_F(ClumpTree, IterationOrder) {
    KsClump* c = KsCreateClump(0, 0);
    KsSetClumpTag(c, 4);
    KsAddChildClump(root, c);   // root: a (b), c
    EXPECT_EQ(KsForAllClumpsInHierarchy(root, recordTag), root);
    EXPECT_EQ(gVisits, (std::vector<int32_t>{3, 2, 4, 1}));
    gVisits.clear();
    EXPECT_EQ(KsFindClumpInHierarchy(root, recordTag), nullptr);
    EXPECT_EQ(gVisits, (std::vector<int32_t>{1, 2, 3, 4}));

    EXPECT_EQ(KsFindClumpByTag(root, 3), b);
    EXPECT_EQ(KsFindClumpByTag(root, 4), c);
    EXPECT_EQ(KsFindClumpByTag(root, 9), nullptr);
    EXPECT_EQ(KsFindClumpInHierarchyWithData(root, KsClumpTagEquals, 2), a);
    EXPECT_EQ(KsForAllClumpsInHierarchy(root, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsFindClumpInHierarchy(nullptr, recordTag), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// A pending code survives a clean walk; a callback's code stops it and stays.
TEST_F(ClumpTree, IterationErrors) {
    KsSetError(KS_E_OUT_OF_RANGE);
    EXPECT_EQ(KsForAllClumpsInHierarchy(root, recordTag), root);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);

    gVisits.clear();
    KsSetError(KS_E_OUT_OF_RANGE);
    auto failAtTwo = [](KsClump* c, intptr_t) -> KsClump* {
        Clump::gVisits.push_back(c->tag);
        if (c->tag == 2) KsSetError(KS_E_BAD_MODE);
        return nullptr;
    };
    EXPECT_EQ(KsForAllClumpsInHierarchyWithArg(root, failAtTwo, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    EXPECT_EQ(gVisits, (std::vector<int32_t>{3, 2}));

    // A search skips the subtree below an error but goes on with the siblings.
    KsClump* c = KsCreateClump(0, 0);
    KsSetClumpTag(c, 4);
    KsAddChildClump(root, c);
    gVisits.clear();
    EXPECT_EQ(KsFindClumpInHierarchyWithValue(root, failAtTwo, 0), nullptr);
    EXPECT_EQ(gVisits, (std::vector<int32_t>{1, 2, 4}));
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
}

// The callback may destroy the clump it is given: every clump goes, children first.
TEST_F(ClumpTree, CallbackMayDestroyItsClump) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    ksTestPolygon(c, {1, 2, 3});
    KsAddChildClump(a, c);
    auto destroy = [](KsClump* k) -> KsClump* {
        KsDestroyClump(k);
        return nullptr;
    };
    EXPECT_EQ(KsForAllClumpsInHierarchy(root, destroy), root);
    root = nullptr;   // gone, with everything below it
}

TEST_F(ClumpTree, DestroyTakesTheDescendants) {
    for (KsClump* k : {a, b}) {
        KsClump* leaf = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 1)});
        ksTestPolygon(leaf, {1, 2, 3});
        ksTestFanPolygon(leaf, {1, 2, 4, 3});
        KsAddChildClump(k, leaf);
    }
    EXPECT_EQ(KsDestroyClump(a), -1);   // a, b and both leaves
    EXPECT_EQ(KsGetClumpChildCount(root), 0);
    EXPECT_EQ(KsDestroyClump(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // Freeing needs no memory: it works while every allocation fails.
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 1)});
    ksTestPolygon(c, {1, 2, 3});
    ksTestFanPolygon(c, {1, 2, 4, 3});
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsDestroyClump(c), -1);
    EXPECT_EQ(KsGetError(), 0);
}

// world = joint x modelling x parent's world, checked against the products worked out in
// doubles and against a point carried through by hand.
TEST_F(ClumpTree, WorldMatrices) {
    KsMatrix m{};
    KsSetMatrixIdentity(&m);
    KsTranslateMatrix(&m, fx(1), fx(2), fx(3), KS_COMBINE_REPLACE);
    ASSERT_EQ(KsTransformClump(root, &m, KS_COMBINE_REPLACE), root);
    KsTranslateMatrix(&m, fx(10), 0, 0, KS_COMBINE_REPLACE);
    KsTransformClump(a, &m, KS_COMBINE_REPLACE);
    KsSetMatrixIdentity(&m);
    KsRotateMatrix(&m, 0, 0, fx(1), fx(90), KS_COMBINE_REPLACE);
    KsTransformClumpJoint(a, &m, KS_COMBINE_REPLACE);
    KsScaleMatrix(&m, fx(2), fx(2), fx(2), KS_COMBINE_REPLACE);
    KsTransformClump(b, &m, KS_COMBINE_REPLACE);

    KsMatrix wa, wb, wr;
    ASSERT_EQ(KsGetClumpWorldMatrix(b, &wb), &wb);   // updates from the root down
    KsGetClumpWorldMatrix(a, &wa);
    KsGetClumpWorldMatrix(root, &wr);
    // a's local point (1, 0, 0): the joint turns it to (0, 1, 0), the modelling moves it to
    // (10, 1, 0), the root to (11, 3, 3). The turn is 89.93 degrees (degrees become radians
    // through 1143 / 65536), hence the tolerance.
    const auto p = carried({1, 0, 0}, wa);
    EXPECT_NEAR(p[0], 11, 3e-3);
    EXPECT_NEAR(p[1], 3, 3e-3);
    EXPECT_NEAR(p[2], 3, 3e-3);
    // b's (1, 0, 0) doubles to (2, 0, 0) and then follows a: (0, 2, 0) -> (10, 2, 0) -> (11, 4, 3).
    const auto q = carried({1, 0, 0}, wb);
    EXPECT_NEAR(q[0], 11, 3e-3);
    EXPECT_NEAR(q[1], 4, 3e-3);
    EXPECT_NEAR(q[2], 3, 3e-3);
    KsMatrix joint, modelling;
    KsGetClumpJointMatrix(a, &joint);
    KsGetClumpModellingMatrix(a, &modelling);
    expectMatrixNear(wa, product(fromDoubles(product(joint, modelling)), wr), 2);
    KsGetClumpModellingMatrix(b, &modelling);
    expectMatrixNear(wb, product(modelling, wa), 2);
    EXPECT_EQ(root->modelling.changed | a->joint.changed | b->modelling.changed, 0);

    // A change of the root reaches the grandchild through the update.
    KsTranslateMatrix(&m, 0, 0, fx(100), KS_COMBINE_REPLACE);
    KsTransformClump(root, &m, KS_COMBINE_POSTCONCAT);
    b->lightStamp = 5;
    KsGetClumpWorldMatrix(b, &wb);
    EXPECT_NEAR(carried({1, 0, 0}, wb)[2], 103, 1e-3);
    EXPECT_EQ(b->lightStamp, 0);

    // The tree update recomputes every changed part below a clump.
    KsTranslateMatrix(&m, fx(5), 0, 0, KS_COMBINE_REPLACE);
    KsTransformClump(b, &m, KS_COMBINE_PRECONCAT);
    EXPECT_EQ(KsUpdateClumpTree(root), root);
    EXPECT_EQ(b->modelling.changed, 0);
    // b's origin: (5, 0, 0) doubled to (10, 0, 0), turned to (0, 10, 0), moved to (10, 10, 0)
    // and on to (11, 12, 103).
    EXPECT_NEAR(carried({0, 0, 0}, b->world)[1], 12, 1e-2);

    KsVector origin;
    EXPECT_EQ(*KsGetClumpOrigin(a, &origin), (KsVector{wa.m[3][0], wa.m[3][1], fx(103)}));
    const KsVector from = {origin.x + fx(3), origin.y + fx(4), origin.z};
    EXPECT_NEAR(KsGetClumpDistance(a, &from), fx(5), 16);

    EXPECT_EQ(KsTransformClump(a, &m, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    EXPECT_EQ(KsTransformClumpJoint(a, &m, 4), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
}

TEST_F(Clump, BoundsInTheWorld) {
    KsClump* c = ksTestClump({vec(-1, 0, 2), vec(3, 1, 5)});
    KsMatrix m{};
    KsSetMatrixIdentity(&m);
    KsTranslateMatrix(&m, fx(10), fx(20), fx(30), KS_COMBINE_REPLACE);
    KsTransformClump(c, &m, KS_COMBINE_REPLACE);
    KsVector min, max;
    ASSERT_EQ(KsGetClumpBounds(c, &min, &max), c);
    EXPECT_EQ(min, vec(9, 20, 32));
    EXPECT_EQ(max, vec(13, 21, 35));
    KsDestroyClump(c);
}

// Normalising bakes joint x modelling into the vertices and fits them into a unit box about
// the origin; children keep their place in the world.
TEST_F(ClumpTree, NormalizeBakesTheTransforms) {
    KsClump* c = ksTestClump({vec(-1, 0, 0), vec(3, 1, 0), vec(3, 0, 2), vec(-1, 1, 2)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsAddChildClump(b, c);
    KsClump* child = KsCreateClump(0, 0);
    KsAddChildClump(c, child);
    KsMatrix m{};
    KsSetMatrixIdentity(&m);
    KsRotateMatrix(&m, 0, 0, fx(1), fx(90), KS_COMBINE_REPLACE);
    KsTransformClumpJoint(c, &m, KS_COMBINE_REPLACE);
    KsScaleMatrix(&m, fx(2), fx(2), fx(2), KS_COMBINE_REPLACE);
    KsTranslateMatrix(&m, fx(5), 0, 0, KS_COMBINE_POSTCONCAT);
    KsTransformClump(c, &m, KS_COMBINE_REPLACE);
    KsMatrix parentWorld, childBefore, local;
    KsGetClumpWorldMatrix(b, &parentWorld);
    KsGetClumpWorldMatrix(child, &childBefore);
    KsMultiplyMatrix(&c->joint, &c->modelling, &local);

    // Where the vertices land in the clump's parent space before normalising, in doubles.
    std::vector<std::vector<double>> placed;
    for (int32_t i = 1; i <= 4; ++i) {
        const KsVertex* v = KsVertexFromIndex(c->vertices, i);
        placed.push_back(carried({v->x / 65536.0, v->y / 65536.0, v->z / 65536.0}, local));
    }
    ASSERT_EQ(KsNormalizeClump(c), c);
    EXPECT_EQ(c->modelling.isIdentity & c->joint.isIdentity, 1);
    // Rotated by 90 degrees and doubled, the box spans 2 x 8 x 4 units: everything scales by
    // 1/8 about the box centre.
    double lo[3] = {1e9, 1e9, 1e9}, hi[3] = {-1e9, -1e9, -1e9};
    for (const auto& q : placed) {
        for (int j = 0; j < 3; ++j) lo[j] = std::min(lo[j], q[j]), hi[j] = std::max(hi[j], q[j]);
    }
    for (int32_t i = 1; i <= 4; ++i) {
        KsVector v;
        KsGetVertexPosition(c, i, &v);
        const double expected[3] = {(placed[i - 1][0] - (lo[0] + hi[0]) / 2) / 8,
                                    (placed[i - 1][1] - (lo[1] + hi[1]) / 2) / 8,
                                    (placed[i - 1][2] - (lo[2] + hi[2]) / 2) / 8};
        EXPECT_NEAR(v.x / 65536.0, expected[0], 1e-3) << i;
        EXPECT_NEAR(v.y / 65536.0, expected[1], 1e-3) << i;
        EXPECT_NEAR(v.z / 65536.0, expected[2], 1e-3) << i;
    }
    // The parents carry no transforms: in the world the box is the unit box about the origin.
    KsVector min, max;
    KsGetClumpBounds(c, &min, &max);
    EXPECT_NEAR(std::max({max.x - min.x, max.y - min.y, max.z - min.z}), KS_FIXED_ONE, 16);
    EXPECT_NEAR(min.y + max.y, 0, 4);
    EXPECT_NEAR(min.x + max.x, 0, 4);
    // The polygon's normal turned with its vertices (from about (2, -8, -4) to (8, 2, -4)).
    double e1[3], e2[3];
    for (int j = 0; j < 3; ++j) e1[j] = placed[1][j] - placed[0][j], e2[j] = placed[2][j] - placed[0][j];
    const double cross[3] = {e1[1] * e2[2] - e1[2] * e2[1], e1[2] * e2[0] - e1[0] * e2[2],
                             e1[0] * e2[1] - e1[1] * e2[0]};
    const double length = std::sqrt(cross[0] * cross[0] + cross[1] * cross[1] + cross[2] * cross[2]);
    KsVector n;
    KsGetPolygonNormal(p, &n);
    EXPECT_PRED3(near, n, vec(cross[0] / length, cross[1] / length, cross[2] / length), 16);
    // The child keeps its place in the world.
    KsMatrix childAfter;
    KsGetClumpWorldMatrix(child, &childAfter);
    for (int r = 0; r < 4; ++r) {
        for (int col = 0; col < 3; ++col) EXPECT_NEAR(childAfter.m[r][col], childBefore.m[r][col], 4);
    }
    (void)parentWorld;
}

TEST_F(Clump, SamplingSetters) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 4, 3});
    ASSERT_EQ(KsSetClumpLightSampling(c, KS_LIGHT_VERTEX), c);
    EXPECT_EQ(KsGetClumpLightSampling(c), KS_LIGHT_VERTEX);
    for (KsPolygon* q : {p, fan, ksChainOf(fan)[1]}) EXPECT_EQ(KsGetPolygonLightSampling(q), KS_LIGHT_VERTEX);
    ASSERT_EQ(KsSetClumpGeometrySampling(c, KS_GEOMETRY_WIREFRAME), c);
    EXPECT_EQ(KsGetClumpGeometrySampling(c), KS_GEOMETRY_WIREFRAME);
    for (KsPolygon* q : {p, fan, ksChainOf(fan)[0]}) EXPECT_EQ(slotOf(q->material.renderFn), 19);

    // Bad values are refused before anything changes, with the material codes.
    c->renderSelect = 0;
    for (int32_t bad : {0, 3}) {
        EXPECT_EQ(KsSetClumpLightSampling(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_LIGHT_SAMPLING);
    }
    for (int32_t bad : {0, 4}) {
        EXPECT_EQ(KsSetClumpGeometrySampling(c, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_GEOMETRY_SAMPLING);
    }
    EXPECT_EQ(KsGetClumpLightSampling(c), KS_LIGHT_VERTEX);
    EXPECT_EQ(KsGetClumpGeometrySampling(c), KS_GEOMETRY_WIREFRAME);
    EXPECT_EQ(c->renderSelect, 0);
    KsClump* empty = KsCreateClump(0, 0);
    EXPECT_EQ(KsSetClumpLightSampling(empty, 7), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_LIGHT_SAMPLING);
    EXPECT_EQ(KsGetClumpLightSampling(empty), KS_LIGHT_FACET);
    KsDestroyClump(empty);
    KsDestroyClump(c);
}

// The snapshot holds each whole polygon once, a decomposed one at the place of its last
// triangle; the callback may destroy the polygon it is given.
TEST_F(Clump, PolygonIteration) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 4, 3});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    EXPECT_EQ(c->renderPolygons->count, 3);
    EXPECT_EQ(ksListOf(c->decomposedPolygons), (std::vector<void*>{fan}));
    KsPtrArray* snapshot = KsSnapshotClumpPolygons(c);
    EXPECT_EQ(ksListOf(snapshot), (std::vector<void*>{fan, p}));
    KsDestroyPtrArray(snapshot);

    KsSetPolygonTag(p, 5);
    KsSetPolygonTag(fan, 5);
    EXPECT_EQ(KsFindClumpPolygonByTag(c, 5), p);   // the last match
    KsSetPolygonTag(fan, 0x10007);
    EXPECT_EQ(KsFindClumpPolygonByTag(c, 7), fan);   // compared as 16 bits
    EXPECT_EQ(KsFindClumpPolygonByTag(c, 9), nullptr);

    KsSetError(KS_E_OUT_OF_RANGE);
    auto destroy = [](KsPolygon* q) -> KsPolygon* {
        KsDestroyPolygon(q);
        return nullptr;
    };
    EXPECT_EQ(KsForAllClumpPolygons(c, destroy), c);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 0);
    EXPECT_EQ(c->renderPolygons->count, 0);
    EXPECT_EQ(KsForAllClumpPolygons(c, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // A list that disagrees with the count is refused.
    ksTestPolygon(c, {1, 2, 3});
    ++c->polygonCount;
    EXPECT_EQ(KsForAllClumpPolygons(c, destroy), nullptr);
    EXPECT_EQ(KsGetRawError(), KS_E_POLYGON_COUNT_MISMATCH);
    KsGetAndClearError();
    --c->polygonCount;
    KsDestroyClump(c);
}

TEST_F(Clump, PublicEditsMakeTheClumpEditable) {
    KsClump* c = KsCreateClump(0, 0);
    EXPECT_EQ(KsAddClumpVertex(c, 0, 0, 0), 1);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS | KS_HINT_EDITABLE);
    KsAddClumpVertex(c, fx(1), 0, 0);
    KsAddClumpVertex(c, 0, fx(1), 0);
    int32_t idx[] = {1, 2, 3};
    KsPolygon* p = KsAddClumpPolygon(c, 3, idx);
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KsGetPolygonClump(p), c);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefs[0], p);
    int32_t bad[] = {1, 2, 4};
    EXPECT_EQ(KsAddClumpPolygon(c, 3, bad), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    int32_t corner[] = {0, 1, 2};   // the box corners are no user vertices
    EXPECT_EQ(KsAddClumpPolygon(c, 3, corner), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    // Repeated indices are dropped in the caller's array; fewer than three left: no polygon and
    // no code. The polygon takes the current material, black without light until it is set.
    int32_t repeated[] = {3, 3, 1, 2, 3};
    KsPolygon* q = KsAddClumpPolygon(c, 5, repeated);
    ASSERT_NE(q, nullptr);
    EXPECT_EQ(KsGetPolygonVertexCount(q), 3);
    EXPECT_EQ((std::vector<int32_t>(repeated, repeated + 3)), (std::vector<int32_t>{3, 1, 2}));
    KsFixed rgb[3] = {1, 1, 1};
    KsGetPolygonColor(q, rgb);
    EXPECT_EQ(rgb[0] | rgb[1] | rgb[2] | KsGetPolygonAmbient(q) | KsGetPolygonDiffuse(q), 0);
    int32_t two[] = {1, 2, 1};
    EXPECT_EQ(KsAddClumpPolygon(c, 3, two), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NONE);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    // Only neighbours count as repeats: alternating indices keep all four corners (on two
    // vertices, with a zero normal), runs collapse to two and give nothing.
    int32_t alternating[] = {1, 2, 1, 2};
    KsPolygon* flat = KsAddClumpPolygon(c, 4, alternating);
    ASSERT_NE(flat, nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NONE);
    int32_t corners[4] = {};
    EXPECT_EQ(KsGetPolygonIndices(flat, corners), 4);
    EXPECT_EQ((std::vector<int32_t>(corners, corners + 4)), (std::vector<int32_t>{1, 2, 1, 2}));
    KsVector normal{1, 1, 1};
    KsGetPolygonNormal(flat, &normal);
    EXPECT_EQ(normal.x | normal.y | normal.z, 0);
    int32_t runs[] = {1, 1, 2, 2};
    EXPECT_EQ(KsAddClumpPolygon(c, 4, runs), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NONE);
    EXPECT_EQ((std::vector<int32_t>(runs, runs + 4)), (std::vector<int32_t>{1, 2, 2, 2}));
    EXPECT_EQ(KsGetClumpPolygonCount(c), 3);
    EXPECT_EQ(KsAddClumpPolygon(c, 3, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetClumpPolygonCount(nullptr), -1);
    KsGetAndClearError();
    KsDestroyClump(c);
}

// A failed attach leaves the polygon wholly detached and the clump as it was.
TEST_F(Clump, FailedAttachLeavesNoTrace) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    for (int i = 0; i < 8; ++i) ksTestPolygon(c, {1, 2, 3});   // the draw list is full
    int32_t idx[] = {1, 2, 3};
    KsPolygon* p = KsCreatePolygon(3, c->vertices, idx);
    ks::failAllocationAfter(0);   // growing the draw list fails
    EXPECT_EQ(KsAttachPolygon(c, p), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(p->clump, nullptr);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 8);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 8);
    KsDestroyPolygon(p);
    KsDestroyClump(c);
}

// The render summary and the clump-wide material.
TEST_F(Clump, MaterialSummary) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    KsSummarizeClumpMaterials(c);
    EXPECT_EQ(c->renderSelect, 0);
    EXPECT_EQ(c->renderFn, nullptr);
    EXPECT_EQ(c->lightSampling, 0);
    EXPECT_EQ(c->geometrySampling, 0);

    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 4, 3});
    KsSummarizeClumpMaterials(c);
    EXPECT_NE(c->uniformRender, 0);
    EXPECT_EQ(slotOf(c->renderFn), 21);
    EXPECT_EQ(slotOf(c->renderFnZ), 22);
    EXPECT_EQ(c->lightSampling, KS_LIGHT_FACET);
    EXPECT_EQ(c->geometrySampling, KS_GEOMETRY_SOLID);

    KsSetPolygonLightSampling(p, KS_LIGHT_VERTEX);
    EXPECT_EQ(c->renderSelect, -1);
    KsSummarizeClumpMaterials(c);
    EXPECT_EQ(c->uniformRender, 0);
    EXPECT_EQ(c->lightSampling, KS_LIGHT_FACET | KS_LIGHT_VERTEX);

    // The clump-wide material reaches every polygon and triangle, and the clump's summary,
    // samplings included, is the material's.
    KsMaterial* m = KsCreateMaterial();
    KsSetMaterialGeometrySampling(m, KS_GEOMETRY_WIREFRAME);
    KsSetMaterialLightSampling(m, KS_LIGHT_VERTEX);
    ASSERT_EQ(KsSetClumpMaterial(c, m), c);
    for (KsPolygon* q : {p, fan, ksChainOf(fan)[0], ksChainOf(fan)[1]}) EXPECT_EQ(slotOf(q->material.renderFn), 19);
    EXPECT_EQ(c->renderSelect, 0);
    EXPECT_EQ(c->uniformRender, -1);
    EXPECT_EQ(slotOf(c->renderFn), 19);
    EXPECT_EQ(KsGetClumpGeometrySampling(c), KS_GEOMETRY_WIREFRAME);
    EXPECT_EQ(KsGetClumpLightSampling(c), KS_LIGHT_VERTEX);
    // So setting the clump back to solid is no longer taken for a no-op.
    KsSetClumpGeometrySampling(c, KS_GEOMETRY_SOLID);
    EXPECT_EQ(slotOf(p->material.renderFn), 23);
    EXPECT_EQ(KsSetClumpMaterial(nullptr, m), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyMaterial(m);
    KsDestroyClump(c);
}

}  // namespace
