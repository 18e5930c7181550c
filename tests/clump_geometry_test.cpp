// Clump geometry: decomposition on attach, bulk builds, merging, copies and destruction.
#include <gtest/gtest.h>

#include <vector>

#include "core/clump_geometry.h"
#include "core/memory.h"
#include "core/ptr_array.h"
#include "core/scene_tree.h"
#include "files/script_reader.h"
#include "files/script_state.h"
#include "library_fixture.h"
#include "script_support.h"
#include "test_geometry.h"

namespace {

class ClumpGeometry : public KsLibraryTest {};

// Same vertices and the same polygons (indices, tag, data, surface and colour) in order.
void expectSameGeometry(KsClump* a, KsClump* b) {
    ASSERT_EQ(KsGetClumpVertexCount(a), KsGetClumpVertexCount(b));
    for (int32_t k = -7; k <= KsGetClumpVertexCount(a); ++k) EXPECT_EQ(positionOf(a, k), positionOf(b, k)) << k;
    const auto pa = polygonsOf(a), pb = polygonsOf(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(indicesOf(pa[i]), indicesOf(pb[i]));
        EXPECT_EQ(KsGetPolygonTag(pa[i]), KsGetPolygonTag(pb[i]));
        EXPECT_EQ(KsGetPolygonData(pa[i]), KsGetPolygonData(pb[i]));
        EXPECT_EQ(pa[i]->material.color, pb[i]->material.color);
        EXPECT_EQ(pa[i]->material.ambient, pb[i]->material.ambient);
    }
}

// A unit square with its fourth corner lifted: not planar, so it is always cut.
const std::vector<KsVector> kBentQuad = {vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0.25)};

TEST_F(ClumpGeometry, DecomposedPolygonIsCountedOnceAndDrawnAsTriangles) {
    KsClump* c = ksTestClump(kBentQuad);
    KsPolygon* quad = ksTestPolygon(c, {1, 2, 3, 4});
    ASSERT_NE(quad, nullptr);
    const auto triangles = ksChainOf(quad);
    ASSERT_EQ(triangles.size(), 2u);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{triangles[0], triangles[1]}));
    EXPECT_EQ(ksListOf(c->decomposedPolygons), (std::vector<void*>{quad}));
    for (KsPolygon* t : triangles) {
        EXPECT_EQ(t->clump, c);
        EXPECT_EQ(t->parent, quad);
    }
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    EXPECT_EQ(polygonsOf(c), (std::vector<KsPolygon*>{quad}));
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 1);   // the whole polygon only

    // A triangle of the decomposition is not destroyed on its own; its whole polygon is.
    EXPECT_EQ(KsDestroyPolygon(triangles[0]), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{triangles[0], triangles[1]}));

    KsPolygon* tri = ksTestPolygon(c, {1, 2, 3});
    KsDestroyPolygon(quad);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{tri}));
    EXPECT_EQ(c->decomposedPolygons->count, 0);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, ConcavePolygonIsCutIntoEars) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(4, 0, 0), vec(4, 2, 0), vec(2, 2, 0), vec(2, 4, 0), vec(0, 4, 0)});
    KsPolygon* l = ksTestPolygon(c, {1, 2, 3, 4, 5, 6});
    EXPECT_EQ(ksChainOf(l).size(), 4u);
    EXPECT_EQ(c->renderPolygons->count, 4);
    // The triangles take the polygon's material.
    KsSetPolygonColor(l, 0x10000, 0, 0);
    for (KsPolygon* t : ksChainOf(l)) EXPECT_EQ(t->material.color, l->material.color);
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, BulkBuildDefersReferencesAndCuttingUntilCompletion) {
    KsClump* c = KsCreateClump(0, 0);
    KsPolygon* quad = nullptr;
    KsPolygon* tri = nullptr;
    {
        ks::BulkBuildScope bulk(1);
        for (const KsVector& p : kBentQuad) KsClumpAppendVertex(c, p.x, p.y, p.z);
        EXPECT_NE(KsVertexFromIndex(c->vertices, 1)->flags & KS_VERTEX_DEFERRED, 0);
        quad = ksTestPolygon(c, {1, 2, 3, 4});
        tri = ksTestPolygon(c, {1, 2, 3});
        EXPECT_EQ(quad->nextTriangle, nullptr);
        EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 0);
        EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{quad, tri}));
        EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    }
    const KsVector up = vec(0, 0, 1);
    KsSetVertexNormal(c, 2, &up);
    ASSERT_EQ(KsCompleteClumpBuild(c), c);
    const auto triangles = ksChainOf(quad);
    ASSERT_EQ(triangles.size(), 2u);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{triangles[0], triangles[1], tri}));
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    const KsVertex* v1 = KsVertexFromIndex(c->vertices, 1);
    EXPECT_EQ(v1->polygonRefCount, 2);
    EXPECT_EQ(v1->flags & KS_VERTEX_DEFERRED, 0);
    EXPECT_GT(v1->normal[2], 0x3000);   // averaged from the polygons once at the end
    KsVector n;
    EXPECT_EQ(*KsGetVertexNormal(c, 2, &n), up);   // an explicit normal stays
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, CompletionReportsAPolygonThatCannotBeReattached) {
    KsClump* c = KsCreateClump(0, 0);
    {
        ks::BulkBuildScope bulk(1);
        for (int i = 0; i < 9; ++i) KsClumpAppendVertex(c, fx(i), fx(i * i % 5), 0);
        for (int first : {1, 4, 7}) ksTestPolygon(c, {first, first + 1, first + 2});
    }
    // The new list, then the three reference lists of the first triangle; the second
    // triangle's first reference list fails.
    ks::failAllocationAfter(4);
    EXPECT_EQ(KsCompleteClumpBuild(c), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    EXPECT_EQ(polygonsOf(c).size(), 2u);   // the lists agree with the count
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 4)->polygonRefCount, 0);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 7)->polygonRefCount, 1);
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, CompletionWithoutRoomChangesNothing) {
    KsClump* c = KsCreateClump(0, 0);
    {
        ks::BulkBuildScope bulk(1);
        for (const KsVector& p : kBentQuad) KsClumpAppendVertex(c, p.x, p.y, p.z);
        ksTestPolygon(c, {1, 2, 3, 4});
    }
    KsPtrArray* before = c->renderPolygons;
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsCompleteClumpBuild(c), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(c->renderPolygons, before);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    EXPECT_NE(KsVertexFromIndex(c->vertices, 1)->flags & KS_VERTEX_DEFERRED, 0);
    ASSERT_EQ(KsCompleteClumpBuild(c), c);
    EXPECT_EQ(c->renderPolygons->count, 2);
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, MergeCarriesTheOtherClumpByItsWorldMatrix) {
    KsClump* a = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    ksTestPolygon(a, {1, 2, 3, 4});
    KsSetClumpData(a, 77);
    KsClump* b = ksTestClump({vec(0, 0, 0), vec(2, 0, 0), vec(0, 2, 0)});
    KsPolygon* source = ksTestPolygon(b, {1, 2, 3});
    KsSetPolygonTag(source, 9);
    KsSetPolygonData(source, 1234);
    KsSetPolygonColor(source, 0, 0x10000, 0);
    KsVertexFromIndex(b->vertices, 3)->uv = 0x12345678;
    KsVertexFromIndex(b->vertices, 3)->flags |= KS_VERTEX_HAS_UV;
    const KsVector side = vec(0, 1, 0);
    KsSetVertexNormal(b, 1, &side);
    KsMatrix m;
    KsSetMatrixIdentity(&m);
    KsScaleMatrix(&m, fx(2), fx(2), fx(2), KS_COMBINE_REPLACE);
    KsTranslateMatrix(&m, fx(1), 0, 0, KS_COMBINE_POSTCONCAT);
    KsTransformClump(b, &m, KS_COMBINE_REPLACE);

    ASSERT_EQ(KsAddClumpGeometry(a, b), a);
    EXPECT_EQ(KsGetClumpVertexCount(a), 7);
    EXPECT_EQ(positionOf(a, 5), vec(1, 0, 0));
    EXPECT_EQ(positionOf(a, 6), vec(5, 0, 0));
    EXPECT_EQ(positionOf(a, 7), vec(1, 4, 0));
    const auto polygons = polygonsOf(a);
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(indicesOf(polygons[1]), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(KsGetPolygonTag(polygons[1]), 9);
    EXPECT_EQ(KsGetPolygonData(polygons[1]), 1234);
    EXPECT_EQ(polygons[1]->material.color, source->material.color);
    EXPECT_EQ(KsVertexFromIndex(a->vertices, 7)->uv, 0x12345678u);
    EXPECT_NE(KsVertexFromIndex(a->vertices, 7)->flags & KS_VERTEX_HAS_UV, 0);
    // The explicit normal is carried by the scaling transform and stays a unit vector.
    KsVector n;
    KsGetVertexNormal(a, 5, &n);
    EXPECT_TRUE(near(n, vec(0, 1, 0), 8)) << n;
    EXPECT_EQ(KsGetClumpData(a), 77);
    EXPECT_EQ(a->orderDeferDepth, 0);
    EXPECT_NE(KsGetClumpHints(a) & KS_HINT_EDITABLE, 0);
    EXPECT_EQ(KsGetClumpVertexCount(b), 3);   // the other clump is left as it was
    KsDestroyClump(a);
    KsDestroyClump(b);
}

// Merging a clump into itself reads the array it grows: the source vertices are fetched
// again after every add (the sanitizers check that no moved block is read).
TEST_F(ClumpGeometry, MergingAClumpWithItselfDoublesItsGeometry) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}, 4);
    ksTestPolygon(c, {1, 2, 3});
    ksTestPolygon(c, {1, 3, 4});
    ASSERT_EQ(c->vertices->count, c->vertices->capacity);   // the first add grows the array
    ASSERT_EQ(KsAddClumpGeometry(c, c), c);
    EXPECT_EQ(KsGetClumpVertexCount(c), 8);
    for (int32_t k = 1; k <= 4; ++k) EXPECT_EQ(positionOf(c, k + 4), positionOf(c, k));
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 4u);
    EXPECT_EQ(indicesOf(polygons[2]), (std::vector<int32_t>{5, 6, 7}));
    EXPECT_EQ(indicesOf(polygons[3]), (std::vector<int32_t>{5, 7, 8}));
    KsDestroyClump(c);
}

TEST_F(ClumpGeometry, MergeRefusesNullClumps) {
    KsClump* c = KsCreateClump(0, 0);
    EXPECT_EQ(KsAddClumpGeometry(c, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsAddClumpGeometry(nullptr, c), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsDuplicateClump(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyClump(c);
}

// A root with two children, each with geometry, tags and transforms of its own.
KsClump* makeTree() {
    KsClump* root = ksTestClump(kBentQuad);
    KsPolygon* quad = ksTestPolygon(root, {1, 2, 3, 4});
    KsSetPolygonSurface(quad, 0x8000, 0x4000, 0);
    ksTestPolygon(root, {1, 2, 3});
    KsSetClumpTag(root, 1);
    KsSetClumpData(root, 100);
    for (int32_t tag : {2, 3}) {
        KsClump* child = ksTestClump({vec(0, 0, tag), vec(1, 0, tag), vec(0, 1, tag)});
        KsPolygon* p = ksTestPolygon(child, {1, 2, 3});
        KsSetPolygonTag(p, static_cast<int16_t>(tag * 10));
        KsSetClumpTag(child, tag);
        KsMatrix m;
        KsSetMatrixIdentity(&m);
        KsTranslateMatrix(&m, fx(tag), 0, 0, KS_COMBINE_REPLACE);
        KsTransformClump(child, &m, KS_COMBINE_REPLACE);
        KsAddChildClump(root, child);
    }
    KsSetClumpHints(KsGetClumpFirstChild(root), KS_HINT_CONTAINER);
    return root;
}

TEST_F(ClumpGeometry, DuplicateCopiesTheWholeHierarchy) {
    KsClump* root = makeTree();
    KsClump* copy = KsDuplicateClump(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KsGetClumpParent(copy), nullptr);
    EXPECT_EQ(KsGetClumpTag(copy), 1);
    EXPECT_EQ(KsGetClumpData(copy), 100);
    EXPECT_EQ(KsGetClumpChildCount(copy), 2);
    expectSameGeometry(root, copy);
    EXPECT_EQ(ksChainOf(polygonsOf(copy)[0]).size(), 2u);   // the bent quad is cut again
    KsClump* source = KsGetClumpFirstChild(root);
    for (KsClump* child = KsGetClumpFirstChild(copy); child != nullptr; child = KsGetClumpNextSibling(child)) {
        EXPECT_EQ(KsGetClumpTag(child), KsGetClumpTag(source));
        EXPECT_EQ(KsGetClumpHints(child), KsGetClumpHints(source));
        EXPECT_EQ(child->modelling.m[3][0], source->modelling.m[3][0]);
        EXPECT_EQ(KsGetClumpParent(child), copy);
        expectSameGeometry(child, source);
        source = KsGetClumpNextSibling(source);
    }
    // The copy stands on its own.
    KsDestroyClump(root);
    EXPECT_EQ(KsGetClumpPolygonCount(copy), 2);
    EXPECT_EQ(positionOf(copy, 4), vec(0, 1, 0.25));
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(copy);
}

// Every allocation of a copy in turn fails: each failure gives null and leaves nothing behind
// (the leak checker of the sanitizer build has the last word), and the copy that succeeds
// leaves no code pending. The root is drawn in precomputed order, so its copy builds one.
TEST_F(ClumpGeometry, FailedDuplicateLeavesNothing) {
    KsClump* root = makeTree();
    ASSERT_EQ(KsGetClumpHints(root), KS_HINT_HS);
    ASSERT_EQ(KsBuildClumpOrder(root), -1);
    ASSERT_NE(root->orderedPolygons, nullptr);
    KsClump* copy = nullptr;
    int32_t failing = 0;
    for (; copy == nullptr && failing < 500; ++failing) {
        ks::failAllocationAfter(failing);
        copy = KsDuplicateClump(root);
        ks::failAllocationAfter(-1);
        EXPECT_EQ(KsGetAndClearError(), copy == nullptr ? KS_E_OUT_OF_MEMORY : 0) << failing;
        EXPECT_EQ(KsGetClumpChildCount(root), 2);
    }
    ASSERT_NE(copy, nullptr);
    EXPECT_GT(failing, 10);
    expectSameGeometry(root, copy);
    EXPECT_NE(copy->orderedPolygons, nullptr);
    KsDestroyClump(copy);
    KsDestroyClump(root);
}

// Destroying needs no memory: the polygons are found through the lists, not a snapshot.
TEST_F(ClumpGeometry, DestroyWorksWithoutMemory) {
    KsClump* root = makeTree();
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsDestroyClump(root), -1);
    ks::failAllocationAfter(-1);
    EXPECT_EQ(KsGetError(), 0);
}

// A clump read from a script of `discs` discs of `segments` segments each: every disc is a fan
// of triangles around one centre vertex that all of them share.
KsClump* discClump(int32_t discs, int32_t segments) {
    std::string text = "clumpbegin\n";
    for (int32_t i = 0; i < discs; ++i) text += "disc 0 1 " + std::to_string(segments) + "\n";
    FILE* f = ksStreamOf(text + "clumpend\n");
    KsClump* c = KsReadScript(f);
    std::fclose(f);
    return c;
}

// Destroying a whole clump searches and averages no vertex reference list, however many
// polygons share a vertex: the same (no) work for one disc of 4096 segments as for 32 discs
// of 128. Destroying one polygon still refreshes the vertices it leaves.
TEST_F(ClumpGeometry, DestroyingAClumpLeavesItsVerticesAlone) {
    for (const auto& [discs, segments] : {std::pair{1, 4096}, std::pair{32, 128}}) {
        KsClump* c = discClump(discs, segments);
        ASSERT_NE(c, nullptr);
        ASSERT_EQ(KsGetClumpPolygonCount(c), 4096);
        const int64_t before = ks::vertexReferenceSteps();
        EXPECT_EQ(KsDestroyClump(c), -1);
        EXPECT_EQ(ks::vertexReferenceSteps() - before, 0) << discs;
    }
    KsClump* c = discClump(1, 64);
    KsPolygon* first = polygonsOf(c)[0];
    KsVertex* centre = first->vertices[0];
    ASSERT_EQ(centre->polygonRefCount, 64);
    const int64_t before = ks::vertexReferenceSteps();
    KsDestroyPolygon(first);
    EXPECT_GT(ks::vertexReferenceSteps() - before, 0);
    EXPECT_EQ(centre->polygonRefCount, 63);
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(c);
}

// A chain of `n` cubes (each the child of the one before, each one unit along x from its
// parent), built from the bottom up.
KsClump* cubeChain(int32_t n) {
    std::vector<KsClump*> clumps;
    for (int32_t i = 0; i < n; ++i) {
        KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)});
        ksTestPolygon(c, {1, 3, 2});
        ksTestPolygon(c, {1, 2, 4});
        KsTranslateMatrix(&c->modelling, KS_FIXED_ONE, 0, 0, KS_COMBINE_POSTCONCAT);
        clumps.push_back(c);
    }
    for (int32_t i = n - 1; i > 0; --i) KsAddChildClump(clumps[i - 1], clumps[i]);
    return clumps[0];
}

KsClump* cubeFan(int32_t n) {
    KsClump* root = cubeChain(1);
    for (int32_t i = 1; i < n; ++i) KsAddChildClump(root, cubeChain(1));
    return root;
}

// Building a hierarchy from the bottom up and duplicating it cost scene work in proportion to
// its size, for a chain as for a parent with as many children: no subtree is taken out of its
// scene and put back at every level. Counted, not timed.
TEST_F(ClumpGeometry, ChainsCostNoMoreSceneWorkThanFans) {
    constexpr int32_t kClumps = 400;
    KsScene* other = KsCreateScene();
    int64_t steps = ks::sceneMembershipSteps();
    KsClump* chain = cubeChain(kClumps);
    const int64_t buildChain = ks::sceneMembershipSteps() - steps;
    steps = ks::sceneMembershipSteps();
    KsClump* fan = cubeFan(kClumps);
    const int64_t buildFan = ks::sceneMembershipSteps() - steps;
    EXPECT_LE(buildChain, 2 * kClumps);
    EXPECT_LE(buildFan, 2 * kClumps);

    for (KsScene* scene : {KsGetDefaultScene(), other}) {
        if (scene == other) {
            ASSERT_EQ(KsAddClumpToScene(other, chain), other);
            ASSERT_EQ(KsAddClumpToScene(other, fan), other);
        }
        steps = ks::sceneMembershipSteps();
        KsClump* chainCopy = KsDuplicateClump(chain);
        const int64_t copyChain = ks::sceneMembershipSteps() - steps;
        steps = ks::sceneMembershipSteps();
        KsClump* fanCopy = KsDuplicateClump(fan);
        const int64_t copyFan = ks::sceneMembershipSteps() - steps;
        ASSERT_NE(chainCopy, nullptr);
        ASSERT_NE(fanCopy, nullptr);
        EXPECT_EQ(KsGetClumpScene(chainCopy), scene);
        EXPECT_LE(copyChain, 6 * kClumps) << (scene == other);
        EXPECT_LE(copyFan, 6 * kClumps) << (scene == other);
        // The last link of the copied chain stands where the source's does.
        KsClump* last = chainCopy;
        while (KsGetClumpFirstChild(last) != nullptr) last = KsGetClumpFirstChild(last);
        KsMatrix world;
        KsGetClumpWorldMatrix(last, &world);
        EXPECT_EQ(world.m[3][0], kClumps * KS_FIXED_ONE);
        steps = ks::sceneMembershipSteps();
        KsDestroyClump(chainCopy);
        KsDestroyClump(fanCopy);
        EXPECT_LE(ks::sceneMembershipSteps() - steps, 4 * kClumps);
    }
    KsDestroyScene(other);
    EXPECT_EQ(KsGetError(), 0);
}

}  // namespace
