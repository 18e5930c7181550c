#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "core/ptr_array.h"
#include "library_fixture.h"
#include "test_geometry.h"

namespace {

class Vertex : public KsLibraryTest {
protected:
    void TearDown() override {
        KsCurrentCamera = nullptr;
        KsLibraryTest::TearDown();
    }
    static KsVector position(const KsVertex* v) { return {v->x, v->y, v->z}; }
};

TEST_F(Vertex, NewArrayHoldsAnEmptyBox) {
    const struct { int32_t wanted, capacity; } cases[] = {{0, 24}, {-5, 24}, {16, 24}, {5, 13}};
    for (const auto& c : cases) {
        KsVertexArray* a = KsCreateVertexArray(c.wanted);
        ASSERT_NE(a, nullptr);
        EXPECT_EQ(a->capacity, c.capacity);
        EXPECT_EQ(a->count, 8);
        EXPECT_EQ(a->owner, nullptr);
        for (int32_t corner = 0; corner < 8; ++corner) {
            const KsVertex& v = a->vertices[corner];
            EXPECT_EQ(v.x, (corner & 1) ? static_cast<KsFixed>(0x80000001) : 0x7fffffff);
            EXPECT_EQ(v.y, (corner & 2) ? 0x7fffffff : static_cast<KsFixed>(0x80000001));
            EXPECT_EQ(v.z, (corner & 4) ? 0x7fffffff : static_cast<KsFixed>(0x80000001));
        }
        for (int32_t slot = 8; slot < a->capacity; ++slot) EXPECT_EQ(a->vertices[slot].uv, 0x3f003f00u);
        KsDestroyVertexArray(a);
    }
}

// Corner i: maximum x when bit 0 is set, minimum y when bit 1 is set, minimum z when bit 2 is.
TEST_F(Vertex, CornersFollowTheBox) {
    KsVertexArray* a = KsCreateVertexArray(4);
    EXPECT_EQ(KsVertexArrayAdd(a, fx(1), fx(2), fx(3)), 1);
    for (int32_t corner = 0; corner < 8; ++corner) EXPECT_EQ(position(&a->vertices[corner]), vec(1, 2, 3));
    EXPECT_EQ(KsVertexArrayAdd(a, fx(-4), fx(5), fx(-6)), 2);
    EXPECT_EQ(KsVertexArrayAdd(a, fx(0), fx(3), fx(0)), 3);   // inside: the box stays
    for (int32_t corner = 0; corner < 8; ++corner) {
        const KsVector expected{(corner & 1) ? fx(1) : fx(-4), (corner & 2) ? fx(2) : fx(5),
                                (corner & 4) ? fx(-6) : fx(3)};
        EXPECT_EQ(position(&a->vertices[corner]), expected) << corner;
    }
    EXPECT_EQ(KsVertexArrayAdd(a, 0, 0, 0), 4);
    // A full free-standing array cannot grow: nobody would receive the new block.
    EXPECT_EQ(KsVertexArrayAdd(a, 0, 0, 0), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(a->count, 12);
    KsDestroyVertexArray(a);
}

TEST_F(Vertex, IndexConventions) {
    KsClump* c = ksTestClump({vec(1, 0, 0), vec(0, 2, 0), vec(0, 0, 3)});
    KsVertexArray* a = c->vertices;
    EXPECT_EQ(KsGetClumpVertexCount(c), 3);
    EXPECT_EQ(KsVertexFromIndex(a, 1), &a->vertices[8]);
    EXPECT_EQ(KsVertexFromIndex(a, -7), &a->vertices[0]);
    for (int32_t i = -7; i <= 3; ++i) EXPECT_EQ(KsVertexIndex(a, KsVertexFromIndex(a, i)), i);

    KsVector out;
    EXPECT_EQ(KsGetVertexPosition(c, 2, &out), &out);
    EXPECT_EQ(out, vec(0, 2, 0));
    EXPECT_EQ(KsGetVertexPosition(c, 0, &out), &out);   // corner 7: maximum x, minimum y and z
    EXPECT_EQ(out, (KsVector{fx(1), fx(0), fx(0)}));
    const KsVector up = vec(0, 0, 1);
    const struct { const char* what; bool (*refused)(KsClump*, KsVector*, const KsVector*); } cases[] = {
        {"position -8", [](KsClump* k, KsVector* o, const KsVector*) { return KsGetVertexPosition(k, -8, o) == nullptr; }},
        {"position 4", [](KsClump* k, KsVector* o, const KsVector*) { return KsGetVertexPosition(k, 4, o) == nullptr; }},
        {"normal of a corner", [](KsClump* k, KsVector* o, const KsVector*) { return KsGetVertexNormal(k, 0, o) == nullptr; }},
        {"normal 4", [](KsClump* k, KsVector* o, const KsVector*) { return KsGetVertexNormal(k, 4, o) == nullptr; }},
        {"set normal of a corner", [](KsClump* k, KsVector*, const KsVector* n) { return KsSetVertexNormal(k, -3, n) == nullptr; }},
        {"reset normal of a corner", [](KsClump* k, KsVector*, const KsVector*) { return KsResetVertexNormal(k, 0) == nullptr; }},
        {"move -8", [](KsClump* k, KsVector*, const KsVector* n) { return KsSetVertexPosition(k, -8, n) == nullptr; }},
    };
    for (const auto& k : cases) {
        EXPECT_TRUE(k.refused(c, &out, &up)) << k.what;
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX) << k.what;
    }
    EXPECT_EQ(KsGetVertexPosition(nullptr, 1, &out), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetVertexPosition(c, 1, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetClumpVertexCount(nullptr), -1);
    KsGetAndClearError();
    KsDestroyClump(c);
}

TEST_F(Vertex, PackedTextureCoordinates) {
    EXPECT_EQ(ks::packTexel(0), 0x100u);               // texel 1.0
    EXPECT_EQ(ks::packTexel(KS_FIXED_ONE), 0x7F00u);   // texel 127.0
    EXPECT_EQ(ks::packTexel(0x8000), 0x4000u);         // 63.0 + 1.0
    EXPECT_EQ(ks::packUV(0, KS_FIXED_ONE), 0x7F000100u);
}

// Growing moves every vertex; whole polygons and the triangles of decomposed ones are
// re-pointed into the new block (the sanitizer build catches any pointer left in the old).
TEST_F(Vertex, GrowthRepointsEveryPolygon) {
    std::vector<KsVector> points;
    for (int i = 0; i < 16; ++i) points.push_back(vec(std::cos(i * 0.39), std::sin(i * 0.39), i % 3));
    KsClump* c = ksTestClump(points, 16);
    ASSERT_EQ(c->vertices->capacity, 24);
    KsPolygon* quad = ksTestPolygon(c, {1, 2, 3, 4});
    KsPolygon* fan = ksTestFanPolygon(c, {5, 6, 7, 8, 9, 10});
    std::vector<int32_t> before(4), fanBefore(6);
    KsGetPolygonIndices(quad, before.data());
    KsGetPolygonIndices(fan, fanBefore.data());
    const int16_t refsOf5 = KsVertexFromIndex(c->vertices, 5)->polygonRefCount;

    EXPECT_EQ(KsClumpAppendVertex(c, fx(9), fx(9), fx(9)), 17);
    KsVertexArray* a = c->vertices;
    EXPECT_EQ(a->capacity, 44);   // 24 + 12 + 8
    EXPECT_EQ(a->owner, c);
    auto inside = [&](const KsVertex* v) { return v >= a->vertices + 8 && v < a->vertices + a->count; };
    for (KsPolygon* p : {quad, fan}) {
        for (int32_t i = 0; i < p->vertexCount; ++i) EXPECT_TRUE(inside(p->vertices[i]));
        for (KsPolygon* t : ksChainOf(p)) {
            for (int32_t i = 0; i < 3; ++i) EXPECT_TRUE(inside(t->vertices[i]));
        }
    }
    std::vector<int32_t> after(4), fanAfter(6);
    KsGetPolygonIndices(quad, after.data());
    KsGetPolygonIndices(fan, fanAfter.data());
    EXPECT_EQ(after, before);
    EXPECT_EQ(fanAfter, fanBefore);
    for (int32_t i = 1; i <= 16; ++i) EXPECT_EQ(position(KsVertexFromIndex(a, i)), points[i - 1]);
    EXPECT_EQ(KsVertexFromIndex(a, 5)->polygonRefCount, refsOf5);   // the lists moved along
    EXPECT_EQ(KsVertexFromIndex(a, 5)->polygonRefs[0], fan);
    EXPECT_EQ(position(KsVertexFromIndex(a, 17)), vec(9, 9, 9));
    EXPECT_EQ(position(&a->vertices[1]), vec(9, 9, 9));   // the box's maxima took the new vertex

    KsDestroyClump(c);
}

TEST_F(Vertex, FailedGrowthKeepsTheArray) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)}, 3);
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsVertexArray* a = c->vertices;
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsClumpAppendVertex(c, 0, 0, fx(1)), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(c->vertices, a);
    EXPECT_EQ(a->count, 11);
    EXPECT_EQ(p->vertices[2], KsVertexFromIndex(a, 3));
    KsDestroyClump(c);
}

// Normals of a vertex: the mean of its polygons', or the first polygon's when they cancel.
TEST_F(Vertex, NormalsAverageThePolygons) {
    // Three faces of a cube meet at vertex 1.
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1),
                              vec(1, 1, 0), vec(0, 1, 1), vec(1, 0, 1)});
    ksTestPolygon(c, {1, 3, 5, 2});   // z = 0, normal -z
    ksTestPolygon(c, {1, 2, 7, 4});   // y = 0, normal -y
    ksTestPolygon(c, {1, 4, 6, 3});   // x = 0, normal -x
    KsVector n;
    KsGetVertexNormal(c, 1, &n);
    const double third = -65536.0 / std::sqrt(3.0);
    EXPECT_NEAR(n.x, third, 8);
    EXPECT_NEAR(n.y, third, 8);
    EXPECT_NEAR(n.z, third, 8);
    KsGetVertexNormal(c, 5, &n);      // one face only
    EXPECT_EQ(n, vec(0, 0, -1));

    // An explicit normal stays through new references and comes back averaged on reset.
    const KsVector given = vec(0, 3, 4);
    ASSERT_EQ(KsSetVertexNormal(c, 2, &given), c);
    KsGetVertexNormal(c, 2, &n);
    EXPECT_NEAR(n.y, 0.6 * 65536, 8);
    EXPECT_NEAR(n.z, 0.8 * 65536, 8);
    ksTestPolygon(c, {2, 5, 7});
    KsVector kept;
    KsGetVertexNormal(c, 2, &kept);
    EXPECT_EQ(kept, n);
    EXPECT_EQ(c->lightStamp, 0);
    ASSERT_EQ(KsResetVertexNormal(c, 2), c);
    KsGetVertexNormal(c, 2, &n);
    EXPECT_FALSE(n == kept);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 2)->flags & KS_VERTEX_HAS_NORMAL, 0);

    const KsVector zero{0, 0, 0};
    EXPECT_EQ(KsSetVertexNormal(c, 3, &zero), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    KsDestroyClump(c);
}

TEST_F(Vertex, OppositePolygonsLeaveTheFirstNormal) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(5, 5, 5)});
    ksTestPolygon(c, {1, 2, 3});   // +z
    ksTestPolygon(c, {1, 3, 2});   // -z
    KsVector n;
    KsGetVertexNormal(c, 1, &n);
    EXPECT_EQ(n, vec(0, 0, 1));
    KsGetVertexNormal(c, 4, &n);   // no polygons
    EXPECT_EQ(n, vec(0, 0, 0));
    KsDestroyClump(c);
}

// The surface bytes are the truncated means of the polygons' materials, and follow every
// change of a polygon's surface.
TEST_F(Vertex, SurfaceMeansFollowThePolygons) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsPolygon* q = ksTestPolygon(c, {2, 4, 3});
    KsSetPolygonSurface(p, 0x4000, 0x1000, 0);
    KsSetPolygonSurface(q, 0x8100, 0x1100, 0xFFFF);
    const KsVertex* shared = KsVertexFromIndex(c->vertices, 2);
    EXPECT_EQ(shared->ambient, (0x40 + 0x81) / 2);
    EXPECT_EQ(shared->diffuse, (0x10 + 0x11) / 2);
    EXPECT_EQ(shared->specular, 255 / 2);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->ambient, 0x40);
    KsDestroyPolygon(q);
    EXPECT_EQ(shared->ambient, 0x40);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 4)->ambient, 0);   // no polygon left
    KsDestroyClump(c);
}

TEST_F(Vertex, ReferenceListsGrowAndStopAtTheCounterLimit) {
    KsVertex v{};
    KsPolygon* p = reinterpret_cast<KsPolygon*>(&v);   // never read: no normal or surface kept
    v.flags = KS_VERTEX_DEFERRED | KS_VERTEX_HAS_NORMAL;
    std::vector<int16_t> capacities;
    for (int i = 0; i < 15; ++i) {
        ASSERT_NE(KsAddVertexPolygonRef(&v, p), 0);
        if (capacities.empty() || capacities.back() != v.polygonRefCapacity) capacities.push_back(v.polygonRefCapacity);
    }
    EXPECT_EQ(capacities, (std::vector<int16_t>{6, 9, 14, 21}));

    // A failed growth leaves the list as it was.
    v.polygonRefCount = v.polygonRefCapacity;
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsAddVertexPolygonRef(&v, p), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(v.polygonRefCapacity, 21);

    // The 16-bit counters cap the list at 32767 references.
    v.polygonRefs = static_cast<KsPolygon**>(ks::reallocate(v.polygonRefs, 32767 * sizeof(KsPolygon*)));
    v.polygonRefCapacity = 32000;
    v.polygonRefCount = 32000;
    ASSERT_NE(KsAddVertexPolygonRef(&v, p), 0);
    EXPECT_EQ(v.polygonRefCapacity, 32767);
    v.polygonRefCount = 32767;
    EXPECT_EQ(KsAddVertexPolygonRef(&v, p), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(v.polygonRefCount, 32767);
    ks::release(v.polygonRefs);

    // A list with a buffer but no capacity is refused.
    KsVertex broken{};
    broken.polygonRefs = static_cast<KsPolygon**>(ks::allocate(sizeof(KsPolygon*)));
    EXPECT_EQ(KsAddVertexPolygonRef(&broken, p), 0);
    EXPECT_EQ(KsGetRawError(), KS_E_BAD_REFERENCE_LIST);
    KsGetAndClearError();
    ks::release(broken.polygonRefs);
}

TEST_F(Vertex, MovingAVertexRefreshesItsPolygons) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(2, 0, 0), vec(2, 2, 0), vec(0, 2, 0), vec(9, 9, 9)});
    KsPolygon* square = ksTestPolygon(c, {1, 2, 3, 4});
    KsPolygon* tri = ksTestPolygon(c, {1, 2, 4});
    KsPolygon* other = ksTestPolygon(c, {2, 3, 4});
    c->lightStamp = 7;
    c->projCamera = reinterpret_cast<KsCamera*>(c);
    const KsVector moved = vec(0, 0, 2);
    ASSERT_EQ(KsSetVertexPosition(c, 1, &moved), c);
    EXPECT_NE(KsGetClumpHints(c) & KS_HINT_EDITABLE, 0);
    EXPECT_EQ(c->lightStamp, 0);
    EXPECT_EQ(c->projCamera, nullptr);
    // The triangle (0,2,2)-(2,0,0)-(0,2,0): centroid and normal recomputed.
    KsVector centroid, normal;
    KsGetPolygonCentroid(tri, &centroid);
    EXPECT_NEAR(centroid.x, 65536 * 2 / 3.0, 2);
    EXPECT_NEAR(centroid.z, 65536 * 2 / 3.0, 2);
    KsGetPolygonNormal(tri, &normal);
    EXPECT_NEAR(normal.x, 65536 / std::sqrt(3.0), 8);
    EXPECT_NEAR(normal.z, 65536 / std::sqrt(3.0), 8);
    // A polygon of more than three vertices is taken down and put back cut into triangles,
    // last on the draw list.
    const auto cut = ksChainOf(square);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{tri, other, cut[0], cut[1]}));
    // The moved vertex's own normal follows; bounds grow, never shrink.
    EXPECT_EQ(position(&c->vertices->vertices[1]), vec(9, 9, 9));   // corner 1: the maxima
    const KsVector inward = vec(1, 1, 0);
    KsSetVertexPosition(c, 5, &inward);
    EXPECT_EQ(position(&c->vertices->vertices[1]), vec(9, 9, 9));
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(c);
}

// Moving one vertex past the box widens the box on that side, as adding it would; the other
// sides keep what the vertex had widened them to (the box never shrinks).
TEST_F(Vertex, MovingOneVertexWidensTheBounds) {
    const struct {
        KsVector to, min, max;
    } cases[] = {
        {vec(10, 0.5, 0.5), vec(0, 0, 0), vec(10, 1, 1)},
        {vec(0.5, -3, 0.5), vec(0, -3, 0), vec(1, 1, 1)},
        {vec(0.5, 0.5, 7), vec(0, 0, 0), vec(1, 1, 7)},
        {vec(-2, 4, -5), vec(-2, 0, -5), vec(1, 4, 1)},
        {vec(0.5, 0.25, 0.75), vec(0, 0, 0), vec(1, 1, 1)},
    };
    for (const auto& k : cases) {
        KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 1, 1)});
        ASSERT_EQ(KsSetVertexPosition(c, 1, &k.to), c);
        KsVector min, max;
        ASSERT_EQ(KsGetClumpBounds(c, &min, &max), c);
        EXPECT_EQ(min, k.min) << k.to.x << ", " << k.to.y << ", " << k.to.z;
        EXPECT_EQ(max, k.max) << k.to.x << ", " << k.to.y << ", " << k.to.z;
        KsDestroyClump(c);
    }
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Vertex, MovingSeveralVertices) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0), vec(5, 5, 5)});
    KsPolygon* quad = ksTestPolygon(c, {1, 2, 3, 4});
    KsPolygon* tri = ksTestPolygon(c, {1, 2, 4});
    const int32_t indices[] = {2, 3, 5};
    const KsVector positions[] = {vec(2, 0, 0), vec(2, 2, 0), vec(-1, -1, -1)};
    ASSERT_EQ(KsSetVertexPositions(c, indices, positions, 3), c);
    KsVector centroid;
    KsGetPolygonCentroid(quad, &centroid);
    EXPECT_NEAR(centroid.x, 65536 * 1.0, 2);    // (0 + 2 + 2 + 0) / 4
    EXPECT_NEAR(centroid.y, 65536 * 0.75, 2);   // (0 + 0 + 2 + 1) / 4
    // The quad was taken down and put back cut into triangles (last on the draw list); the
    // triangle stayed.
    const auto cut = ksChainOf(quad);
    ASSERT_EQ(cut.size(), 2u);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{tri, cut[0], cut[1]}));
    EXPECT_EQ(c->vertices->vertices[0].x, fx(-1));
    EXPECT_EQ(quad->userData, 0);

    // A bad index anywhere changes nothing.
    const int32_t bad[] = {1, 6};
    const KsVector far[] = {vec(7, 7, 7), vec(7, 7, 7)};
    EXPECT_EQ(KsSetVertexPositions(c, bad, far, 2), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    KsVector p;
    EXPECT_EQ(*KsGetVertexPosition(c, 1, &p), vec(0, 0, 0));
    using Move = KsClump* (*)(KsClump*, const int32_t*, const KsVector*);
    const Move refused[] = {
        [](KsClump*, const int32_t* i, const KsVector* p) { return KsSetVertexPositions(nullptr, i, p, 3); },
        [](KsClump* k, const int32_t* i, const KsVector*) { return KsSetVertexPositions(k, i, nullptr, 3); },
        [](KsClump* k, const int32_t* i, const KsVector* p) { return KsSetVertexPositions(k, i, p, 0); },
        [](KsClump* k, const int32_t*, const KsVector* p) { return KsSetVertexPositions(k, nullptr, p, 3); },
    };
    for (Move move : refused) {
        EXPECT_EQ(move(c, indices, positions), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    }
    KsDestroyClump(c);
}

TEST_F(Vertex, ScreenPositionOfTheLastProjection) {
    KsClump* c = ksTestClump({vec(0, 0, 0)});
    KsVertex* v = KsVertexFromIndex(c->vertices, 1);
    v->sx = fx(100.75);
    v->sy = fx(50.5);
    v->cz = fx(2);
    int32_t x = -1, y = -1;
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, &y), 0);   // no current camera
    KsCamera camera{};
    camera.viewportWidth = 320;
    camera.viewportHeight = 201;
    camera.nearClip = 0xccc;
    KsCurrentCamera = &camera;
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, &y), -1);
    EXPECT_EQ(x, 100);
    EXPECT_EQ(y, 50);
    // While the box crossed the near plane the vertex holds camera-space x and y.
    c->clipFlags = 0x10;
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, nullptr), -1);
    EXPECT_EQ(x, 50 + 160);   // 100.75 / 2 truncated, plus half the width
    v->sx = fx(-30000);        // far out: clamped to 14000 pixels, direction kept
    v->sy = 0;
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, &y), -1);
    EXPECT_NEAR(x, -14000 + 160, 1);
    EXPECT_EQ(y, 100);
    v->cz = camera.nearClip;   // not beyond the near plane
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, &y), 0);
    c->clipFlags = -1;         // off screen
    EXPECT_EQ(KsGetVertexScreenPosition(c, 1, &x, &y), 0);
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(c);
}

}  // namespace

TEST_F(Vertex, ProjectingOneVertexLeavesItsScreenFieldsAlone) {
    KsCamera* camera = KsCreateCamera(100, 80, nullptr);
    ASSERT_NE(camera, nullptr);
    KsSetCameraViewport(camera, 0, 0, 100, 80);
    KsClump* c = ksTestClump({vec(0, 0, -10), vec(2, 1, -4), vec(0, 0, 5)});
    KsVertex* v = KsVertexFromIndex(c->vertices, 1);
    v->sx = 123;
    v->sy = 456;
    v->depth = 7;
    int32_t x = -1, y = -1, visible = -1;
    EXPECT_EQ(KsProjectClumpVertex(c, 1, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 1);
    EXPECT_EQ(x, 50);                           // on the axis: the viewport centre
    EXPECT_EQ(y, 40);
    EXPECT_EQ(v->sx, 123);
    EXPECT_EQ(v->sy, 456);
    EXPECT_EQ(v->depth, 7);
    // Off to the right and up: x = 50 + 50 * 2/4, y = 40 - 40 * 1/4 with a 1.0 window.
    EXPECT_EQ(KsProjectClumpVertex(c, 2, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 1);
    EXPECT_NEAR(x, 75, 1);
    EXPECT_NEAR(y, 30, 1);
    x = y = -1;                                 // behind the eye: not visible, outputs untouched
    EXPECT_EQ(KsProjectClumpVertex(c, 3, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 0);
    EXPECT_EQ(x, -1);
    EXPECT_EQ(KsProjectClumpVertex(c, 4, camera, &x, &y, &visible), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX);
    // A clump placed far away on the same ray as vertex 2: its camera-space x, 50 pixels a unit
    // times 1000 units, needs more than 32 bits of 16.16, and still lands where the near one does.
    KsClump* far = ksTestClump({vec(0, 0, 0)});
    KsMatrix* place = KsCreateMatrix();
    KsTranslateMatrix(place, fx(1000), fx(500), fx(-2000), KS_COMBINE_REPLACE);
    KsTransformClump(far, place, KS_COMBINE_REPLACE);
    KsDestroyMatrix(place);
    EXPECT_EQ(KsProjectClumpVertex(far, 1, camera, &x, &y, &visible), 1);
    EXPECT_EQ(visible, 1);
    EXPECT_NEAR(x, 75, 1);
    EXPECT_NEAR(y, 30, 1);
    KsDestroyClump(far);
    EXPECT_EQ(KsProjectClumpVertex(c, 1, nullptr, &x, &y, &visible), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyClump(c);
    KsDestroyCamera(camera);
}
