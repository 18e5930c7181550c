/*
 * Tests the polygon layer through its public calls and raw fields: creating polygons from vertex
 * indices and the checks that refuse them, the stored normal and centroid against double-precision
 * sums, accessors and their null-argument errors, destroying and flipping polygons (including fan
 * polygons and their triangle chains), unsharing vertices, world-space planes, and how material
 * changes spread to a clump's caches, vertices and triangles. Most tests build a small clump with
 * ksTestClump, work on it and destroy it at the end. After each refused call the error code is
 * read and cleared, so a pending code cannot carry into the next check.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "library_fixture.h"
#include "test_geometry.h"

namespace {

class Polygon : public KsLibraryTest {
protected:
    // Copies the polygon's vertex pointers into a vector, so whole vertex sequences, including
    // reversed ones after a flip, can be compared with EXPECT_EQ.
    static std::vector<KsVertex*> verticesOf(const KsPolygon* p) {
        return {p->vertices, p->vertices + p->vertexCount};
    }
    // Index 0 gives x, 1 gives y and any other value gives z, which lets the reference computation
    // loop over the axes.
    static double component(const KsVector& v, int j) { return j == 0 ? v.x : j == 1 ? v.y : v.z; }
    // Scans the device's render slots from first to last and returns the number of the one holding
    // fn, or 0 if none does; the tests compare render routines by slot number.
    static int32_t slotOf(KsRenderRoutine fn) {
        for (int32_t s = KS_FIRST_RENDER_SLOT; s <= KS_LAST_RENDER_SLOT; ++s) {
            if (*ks::renderSlot(KsDevice, s) == fn) return s;
        }
        return 0;
    }
};

TEST_F(Polygon, RepeatedIndices) {
    // Each case pairs an input with the prefix it should compact to. {1, 2, 2, 3, 1} drops the
    // adjacent 2 and the closing 1 that repeats the first index; {1, 2, 1, 3} has no equal
    // neighbours, even across the wrap, so it stays whole; {1, 1, 1} and {5, 5} collapse to a
    // single index and come out empty.
    const struct { std::vector<int32_t> in, out; } cases[] = {
        {{1, 2, 2, 3, 1}, {1, 2, 3}}, {{1, 1, 1}, {}},         {{5, 5, 6, 7, 5}, {5, 6, 7}},
        {{5, 5}, {}},                 {{1, 2, 1, 3}, {1, 2, 1, 3}}, {{4, 4, 4, 5, 5, 6}, {4, 5, 6}},
        {{}, {}},
    };
    for (auto c : cases) {
        // The call compacts in place and returns the new count; only the first n entries are
        // compared.
        const int32_t n = KsRemoveRepeatedIndices(c.in.data(), static_cast<int32_t>(c.in.size()));
        EXPECT_EQ(std::vector<int32_t>(c.in.begin(), c.in.begin() + n), c.out);
    }
}

TEST_F(Polygon, CreationFromIndices) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    KsVertexArray* a = c->vertices;
    std::vector<int32_t> indices{1, 2, 2, 3, 1};
    // Repeated-index removal runs during creation, so these five indices give a triangle on
    // vertices 1, 2 and 3.
    KsPolygon* p = KsCreatePolygon(5, a, indices.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(verticesOf(p), (std::vector<KsVertex*>{KsVertexFromIndex(a, 1), KsVertexFromIndex(a, 2),
                                                     KsVertexFromIndex(a, 3)}));
    // A polygon created outside a clump is its own parent and has no clump.
    EXPECT_EQ(p->parent, p);
    EXPECT_EQ(p->clump, nullptr);
    EXPECT_EQ(p->material.flags & KS_MATERIAL_POLYGON, KS_MATERIAL_POLYGON);
    EXPECT_EQ(slotOf(p->material.renderFn), 21);   // the current material's pair
    KsDestroyPolygon(p);

    // Collapsing to fewer than three vertices is refused silently: a pending code stays.
    KsSetError(KS_E_OUT_OF_RANGE);
    std::vector<int32_t> same{1, 1, 1};
    EXPECT_EQ(KsCreatePolygon(3, a, same.data()), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
    // With no code pending, the second refusal leaves the error at 0, so the refusal sets no code
    // of its own.
    EXPECT_EQ(KsCreatePolygon(3, a, same.data()), nullptr);
    EXPECT_EQ(KsGetError(), 0);

    // Polygons stand on user vertices only: box corners (-7..0) and indices past the last
    // vertex are refused.
    for (int32_t bad : {0, -3, -7, 5, -8}) {
        // The bad index sits between two valid ones, so it alone can cause the refusal.
        std::vector<int32_t> idx{1, bad, 3};
        EXPECT_EQ(KsCreatePolygon(3, a, idx.data()), nullptr) << bad;
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_VERTEX_INDEX) << bad;
    }
    KsDestroyClump(c);
}

// A polygon holds up to 256 vertices; more are refused.
TEST_F(Polygon, VertexCountLimits) {
    std::vector<KsVector> ring;
    // 257 points on the unit circle, 0.0244 radians apart, span about 6.27 radians, just short of
    // a full turn, so the ring stays convex and does not close on itself.
    for (int i = 0; i < 257; ++i) ring.push_back(vec(std::cos(i * 0.0244), std::sin(i * 0.0244), 0));
    KsClump* c = ksTestClump(ring, 257);
    std::vector<int32_t> indices;
    for (int32_t i = 1; i <= 257; ++i) indices.push_back(i);
    // The refused call gets a copy, so `indices` stays as built for the accepted call and the
    // comparison below.
    std::vector<int32_t> all = indices;
    EXPECT_EQ(KsClumpAppendPolygon(c, 257, all.data()), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_TOO_MANY_VERTICES);
    KsPolygon* p = KsClumpAppendPolygon(c, 256, indices.data());
    ASSERT_NE(p, nullptr);
    EXPECT_EQ(KsGetPolygonVertexCount(p), 256);
    std::vector<int32_t> back(256);
    // The indices come back as the user indices 1 to 256, in order.
    EXPECT_EQ(KsGetPolygonIndices(p, back.data()), 256);
    EXPECT_EQ(back, std::vector<int32_t>(indices.begin(), indices.begin() + 256));
    KsVector n;
    KsGetPolygonNormal(p, &n);
    // The ring lies in z = 0 and runs counter-clockwise seen from +z, so the normal is close to
    // 1.0 (65536) along z.
    EXPECT_NEAR(n.z, 65536, 8);
    KsDestroyClump(c);
}

// The stored normal and centroid and the returned length (twice the area) against a
// double-precision computation of the same polygon.
TEST_F(Polygon, NormalAndCentroidAgainstDoubles) {
    struct Case {
        const char* what;
        std::vector<std::vector<double>> raw;   // vertex positions in raw 16.16 units
    };
    // An axis-aligned square in the plane z = oz with its corner at (ox, oy), counter-clockwise
    // seen from +z.
    auto square = [](double side, double ox, double oy, double oz) {
        return std::vector<std::vector<double>>{
            {ox, oy, oz}, {ox + side, oy, oz}, {ox + side, oy + side, oz}, {ox, oy + side, oz}};
    };
    std::vector<std::vector<double>> pentagon;
    for (int i = 0; i < 5; ++i) {
        // An ellipse with radii 3e5 and 2e5 raw units, stepped by 1.2566 (about 2π/5). z
        // alternates by 4e4 and rises by 1e4 per vertex, so the five points do not lie in one
        // plane.
        pentagon.push_back({3e5 * std::cos(i * 1.2566), 2e5 * std::sin(i * 1.2566), 4e4 * (i % 2) + 1e4 * i});
    }
    const Case cases[] = {
        {"unit square", square(65536, 0, 0, 0)},
        {"square of a few units", square(3, 0, 0, 0)},
        {"square far from the origin", square(7, 1.0e9, -1.0e9, 2.0e9)},
        {"differences near 2^30", square(1073741824.0, -1073741824.0, -1073741824.0, 0)},
        {"differences near 2^31, slanted", {{-2.0e9, -2.0e9, -1.0e9}, {2.0e9, -2.0e9, 1.0e9}, {2.0e9, 2.0e9, 1.0e9}}},
        {"tilted triangle", {{1000, 2000, 3000}, {70000, -5000, 12000}, {-3000, 90000, 40000}}},
        {"non-planar pentagon", pentagon},
    };
    for (const Case& k : cases) {
        SCOPED_TRACE(k.what);
        std::vector<KsVector> points;
        // Raw values are cast straight to KsFixed, so these cases are in 16.16 units and not whole
        // units as vec gives. The slanted case's coordinates fit in 32 bits, but their differences
        // of 4e9 do not.
        for (const auto& r : k.raw) points.push_back({static_cast<KsFixed>(r[0]), static_cast<KsFixed>(r[1]), static_cast<KsFixed>(r[2])});
        KsClump* c = ksTestClump(points);
        std::vector<int32_t> idx;
        for (size_t i = 1; i <= points.size(); ++i) idx.push_back(static_cast<int32_t>(i));
        KsPolygon* p = ksTestPolygon(c, idx);
        ASSERT_NE(p, nullptr);

        // Reference: sum of (v_i - v_0) x (v_i+1 - v_0), and the mean position, in doubles.
        const size_t n = points.size();
        double sum[3] = {0, 0, 0}, mean[3] = {0, 0, 0};
        // A fan from vertex 0: for a planar polygon the summed cross products equal twice the area
        // along the normal. For the unit square, (1,0,0)×(1,1,0) + (1,1,0)×(0,1,0) gives z = 2.
        for (size_t i = 1; i + 1 < n; ++i) {
            double a[3] = {}, b[3] = {};
            for (int j = 0; j < 3; ++j) {
                a[j] = component(points[i], j) - component(points[0], j);
                b[j] = component(points[i + 1], j) - component(points[0], j);
            }
            sum[0] += a[1] * b[2] - a[2] * b[1];
            sum[1] += a[2] * b[0] - a[0] * b[2];
            sum[2] += a[0] * b[1] - a[1] * b[0];
        }
        for (const KsVector& v : points) {
            mean[0] += v.x / double(n);
            mean[1] += v.y / double(n);
            mean[2] += v.z / double(n);
        }
        // For the unit square in raw units the length is 2·2^32, and dividing by 65536 gives
        // 131072, which is 2.0 in 16.16.
        const double length = std::sqrt(sum[0] * sum[0] + sum[1] * sum[1] + sum[2] * sum[2]);
        const int16_t* stored = p->normal;
        // The stored normal is int16 with 16384 as 1.0, and each component must be within 16 units
        // of the reference.
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(stored[j], sum[j] / length * 16384.0, 16) << "normal " << j;
        double extent = 0;
        for (const KsVector& v : points) extent = std::max({extent, std::fabs(double(v.x)), std::fabs(double(v.y)), std::fabs(double(v.z))});
        // The tolerance grows with the largest coordinate: 2 raw units plus 1e-5 of it, about
        // 20000 for the cases near 2e9.
        for (int j = 0; j < 3; ++j) EXPECT_NEAR(p->centroid[j], mean[j], 2 + extent * 1e-5) << "centroid " << j;
        KsVector normal;
        // The expected return saturates at INT32_MAX. In the slanted case the length over 65536 is
        // about 2.7e14.
        const double twiceArea = std::min(length / 65536.0, double(INT32_MAX));
        EXPECT_NEAR(KsPolygonCentroidNormal(p, nullptr, &normal), twiceArea, 4 + twiceArea * 2e-3);
        KsDestroyClump(c);
    }
}

TEST_F(Polygon, DegeneratePolygonsHaveNoNormal) {
    // Vertices 1 to 3 share one position, and 4 to 6 lie on the line through (t, t, t).
    KsClump* c = ksTestClump({vec(1, 2, 3), vec(1, 2, 3), vec(1, 2, 3), vec(0, 0, 0), vec(1, 1, 1), vec(2, 2, 2)});
    std::vector<int32_t> same{1, 2, 3};
    // Repeat removal compares indices, not positions, so three distinct indices at one place still
    // make a polygon.
    KsPolygon* p = KsCreatePolygon(3, c->vertices, same.data());
    KsVector n, centroid;
    // Coincident points give a zero normal and a return of 0, yet the centroid is still computed
    // at their common position.
    EXPECT_EQ(KsPolygonCentroidNormal(p, &centroid, &n), 0);
    EXPECT_EQ(n, vec(0, 0, 0));
    EXPECT_NEAR(centroid.x, fx(1), 1);
    EXPECT_EQ(KsPolygonCentroidNormal(p, &centroid, nullptr), -KS_FIXED_ONE);   // no normal asked
    KsDestroyPolygon(p);
    std::vector<int32_t> line{4, 5, 6};
    // Collinear points also leave the normal at zero, and KsUpdatePolygonNormal returns 0.
    p = KsCreatePolygon(3, c->vertices, line.data());
    EXPECT_EQ(KsUpdatePolygonNormal(p), 0);
    EXPECT_EQ(p->normal[0] | p->normal[1] | p->normal[2], 0);
    KsDestroyPolygon(p);
    KsDestroyClump(c);
}

TEST_F(Polygon, Accessors) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(3, 0, 0), vec(0, 3, 0)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    EXPECT_EQ(KsGetPolygonTag(p), 0);
    EXPECT_EQ(KsSetPolygonTag(p, -1), p);
    EXPECT_EQ(KsGetPolygonTag(p), -1);
    // The tag reads back as 5 here and as -1 above, consistent with keeping the low 16 bits and
    // reading them back sign-extended.
    KsSetPolygonTag(p, 0x10005);
    EXPECT_EQ(KsGetPolygonTag(p), 5);
    int word = 0;
    // The data word is an intptr_t that is stored and returned unchanged.
    KsSetPolygonData(p, reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(KsGetPolygonData(p), reinterpret_cast<intptr_t>(&word));
    EXPECT_EQ(KsGetPolygonClump(p), c);
    EXPECT_EQ(KsPolygonMaterial(p), &p->material);
    KsVector v;
    // 3.0 times the truncated reciprocal of 3 (21845 / 65536) falls one unit short of 1.0.
    EXPECT_EQ(*KsGetPolygonCentroid(p, &v), (KsVector{65535, 65535, 0}));
    // Unit normals come out of the library's normalisation a few units short of 1.0.
    EXPECT_PRED3(near, *KsGetPolygonNormal(p, &v), vec(0, 0, 1), 8);
    std::vector<int32_t> idx(3);
    EXPECT_EQ(KsGetPolygonIndices(p, idx.data()), 3);
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 2, 3}));

    // Null polygons: getters give 0, setters null, each with KS_E_NULL_ARGUMENT.
    const struct { const char* what; bool (*refused)(); } nulls[] = {
        {"tag", [] { return KsGetPolygonTag(nullptr) == 0; }},
        {"set tag", [] { return KsSetPolygonTag(nullptr, 1) == nullptr; }},
        {"data", [] { return KsGetPolygonData(nullptr) == 0; }},
        {"vertex count", [] { return KsGetPolygonVertexCount(nullptr) == 0; }},
        {"centroid", [] { KsVector o; return KsGetPolygonCentroid(nullptr, &o) == nullptr; }},
        {"opacity", [] { return KsGetPolygonOpacity(nullptr) == 0; }},
        {"set opacity", [] { return KsSetPolygonOpacity(nullptr, 0) == nullptr; }},
        {"set colour", [] { return KsSetPolygonColorStruct(nullptr, nullptr) == nullptr; }},
        {"material", [] { return KsPolygonMaterial(nullptr) == nullptr; }},
        {"destroy", [] { return KsDestroyPolygon(nullptr) == 0; }},
        {"flip", [] { return KsFlipPolygon(nullptr) == nullptr; }},
    };
    // Each lambda reports whether the call returned its refusal value; clearing the code after
    // each check keeps one case from satisfying the next.
    for (const auto& k : nulls) {
        EXPECT_TRUE(k.refused()) << k.what;
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT) << k.what;
    }
    // A valid polygon with a null output pointer is refused in the same way.
    EXPECT_EQ(KsGetPolygonCentroid(p, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsSetPolygonMaterial(p, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsSetPolygonColorStruct(p, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyClump(c);
}

TEST_F(Polygon, CreatedTriangleKeepsAGivenNormal) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(3, 0, 0), vec(0, 3, 0)});
    KsVertex* const v[3] = {KsVertexFromIndex(c->vertices, 1), KsVertexFromIndex(c->vertices, 2),
                            KsVertexFromIndex(c->vertices, 3)};
    const KsVector given = vec(0, 1, 0);
    // The given normal (0, 1, 0) is kept even though the winding alone would give +z.
    KsPolygon* t = KsCreateTriangle(v, &given);
    KsVector n;
    EXPECT_PRED3(near, *KsGetPolygonNormal(t, &n), vec(0, 1, 0), 8);
    EXPECT_EQ(*KsGetPolygonCentroid(t, &n), (KsVector{65535, 65535, 0}));
    KsDestroyPolygon(t);
    // Without a given normal, the normal follows the winding, counter-clockwise from +z.
    t = KsCreateTriangle(v, nullptr);
    EXPECT_PRED3(near, *KsGetPolygonNormal(t, &n), vec(0, 0, 1), 8);
    KsDestroyPolygon(t);
    KsDestroyClump(c);
}

TEST_F(Polygon, DestroyingAWholePolygonDetachesIt) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    // The fan polygon is listed in the clump once, but its two triangles stand in the render list.
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 3, 4});
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    EXPECT_EQ(c->renderPolygons->count, 3);   // p and the fan's two triangles
    // A successful destroy returns -1 and removes the fan's triangles as well as the polygon.
    EXPECT_EQ(KsDestroyPolygon(fan), -1);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    EXPECT_EQ(ksListOf(c->renderPolygons), (std::vector<void*>{p}));
    EXPECT_EQ(c->decomposedPolygons->count, 0);
    // Vertex 4 was used only by the fan, so its count drops to 0; vertex 1 is still held by p.
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 4)->polygonRefCount, 0);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 1);
    KsDestroyClump(c);
}

// Destroying a polygon is an edit of its clump: the clump becomes editable, which releases
// a precomputed order that still lists the polygon.
TEST_F(Polygon, DestroyingReleasesAPrecomputedOrder) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    ASSERT_EQ(KsGetClumpHints(c), KS_HINT_HS);   // ordered in advance
    // The order is built by hand from library allocations, so the release on destroy can free it.
    c->orderedPolygons = static_cast<KsPolygon**>(ks::allocate(sizeof(KsPolygon*)));
    c->orderedPolygons[0] = p;
    c->orderGroupCounts = static_cast<int32_t*>(ks::allocate(2 * sizeof(int32_t)));
    KsDestroyPolygon(p);
    EXPECT_EQ(c->orderedPolygons, nullptr);
    EXPECT_EQ(c->orderGroupCounts, nullptr);
    EXPECT_EQ(KsGetClumpHints(c), KS_HINT_HS | KS_HINT_EDITABLE);
    KsDestroyClump(c);
}

TEST_F(Polygon, FlipReversesPolygonAndTriangles) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0), vec(2, 2, 0)});
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 3, 4});
    KsPolygon* other = ksTestPolygon(c, {2, 5, 3});
    const auto start = verticesOf(fan);
    std::vector<std::vector<KsVertex*>> triangles;
    for (KsPolygon* t : ksChainOf(fan)) triangles.push_back(verticesOf(t));
    // A nonzero stamp shows whether the flip clears it.
    c->lightStamp = 5;

    // Flipping reverses the polygon's vertex order, and its normal becomes exactly -z.
    ASSERT_EQ(KsFlipPolygon(fan), fan);
    EXPECT_EQ(verticesOf(fan), (std::vector<KsVertex*>(start.rbegin(), start.rend())));
    KsVector n;
    EXPECT_EQ(*KsGetPolygonNormal(fan, &n), vec(0, 0, -1));
    const auto chain = ksChainOf(fan);
    // Each triangle in the chain is reversed in its own order and takes the same normal.
    for (size_t i = 0; i < chain.size(); ++i) {
        EXPECT_EQ(verticesOf(chain[i]), (std::vector<KsVertex*>(triangles[i].rbegin(), triangles[i].rend())));
        EXPECT_EQ(*KsGetPolygonNormal(chain[i], &n), vec(0, 0, -1));
    }
    // A flip counts as an edit: the clump becomes editable and its light stamp returns to 0.
    EXPECT_NE(KsGetClumpHints(c) & KS_HINT_EDITABLE, 0);
    EXPECT_EQ(c->lightStamp, 0);
    KsGetVertexNormal(c, 1, &n);   // only the flipped polygon uses vertex 1
    EXPECT_EQ(n, vec(0, 0, -1));
    KsGetVertexNormal(c, 2, &n);   // the two polygons now cancel out: the first one's
    EXPECT_EQ(n, vec(0, 0, -1));

    // A second flip restores the original order on the polygon and on its triangles.
    KsFlipPolygon(fan);
    EXPECT_EQ(verticesOf(fan), start);
    EXPECT_EQ(verticesOf(ksChainOf(fan)[1]), triangles[1]);
    (void)other;
    KsDestroyClump(c);
}

// Unsharing gives the polygon vertices of its own at the same places; the clump's array
// grows on the way, which moves every vertex.
TEST_F(Polygon, UnsharingVertices) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)}, 4);
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    KsPolygon* q = ksTestPolygon(c, {1, 3, 4});
    // Three new vertices, 5 to 7, are appended with the positions of 1 to 3, and p moves onto
    // them.
    ASSERT_EQ(KsUnsharePolygonVertices(p), p);
    EXPECT_EQ(KsGetClumpVertexCount(c), 7);
    std::vector<int32_t> idx(3);
    KsGetPolygonIndices(p, idx.data());
    EXPECT_EQ(idx, (std::vector<int32_t>{5, 6, 7}));
    KsVector v;
    EXPECT_EQ(*KsGetVertexPosition(c, 6, &v), vec(1, 0, 0));
    // Vertex 1 is now referenced only by q, and q keeps its old indices.
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 1);   // q only
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefs[0], q);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 5)->polygonRefs[0], p);
    KsGetPolygonIndices(q, idx.data());
    EXPECT_EQ(idx, (std::vector<int32_t>{1, 3, 4}));

    // A triangle over p's vertex pointers but with no clump: the call returns it unchanged and
    // reports KS_E_NULL_ARGUMENT.
    KsPolygon* loose = KsCreateTriangle(p->vertices, nullptr);   // not whole in a clump
    EXPECT_EQ(KsUnsharePolygonVertices(loose), loose);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyPolygon(loose);
    KsDestroyClump(c);
}

// The plane in world space: under a non-uniform scale the normal goes through the inverse
// transpose. The plane x + y + z = 1 scaled by 2 in x becomes x / 2 + y + z = 1.
TEST_F(Polygon, WorldPlane) {
    // The three unit points span the plane x + y + z = 1.
    KsClump* c = ksTestClump({vec(1, 0, 0), vec(0, 1, 0), vec(0, 0, 1)});
    KsPolygon* p = ksTestPolygon(c, {1, 2, 3});
    int32_t plane[4];
    const double root3 = std::sqrt(3.0);
    // Each side of the triangle is √2, so its area is √3/2 and twice the area is √3.
    EXPECT_NEAR(KsGetPolygonWorldPlane(p, plane), std::sqrt(3.0) * 65536, 64);   // twice the area
    // The unit normal is (1, 1, 1)/√3, and the fourth entry is minus its dot with a point on the
    // plane, -1/√3.
    for (int j = 0; j < 3; ++j) EXPECT_NEAR(plane[j], 65536 / root3, 8);
    EXPECT_NEAR(plane[3], -65536 / root3, 8);

    KsMatrix m{};
    KsSetMatrixIdentity(&m);
    // Scale x by 2, then move z by 5, so the plane becomes x/2 + y + (z − 5) = 1.
    KsScaleMatrix(&m, fx(2), fx(1), fx(1), KS_COMBINE_REPLACE);
    KsTranslateMatrix(&m, 0, 0, fx(5), KS_COMBINE_POSTCONCAT);
    KsTransformClump(c, &m, KS_COMBINE_REPLACE);
    KsUpdateClumpWorldMatrix(c);
    KsGetPolygonWorldPlane(p, plane);
    // After the explicit update, reading the plane leaves the changed flag at 0.
    EXPECT_EQ(c->world.changed, 0);
    // The scaled normal (1/2, 1, 1) has length 3/2, which gives the unit normal (1/3, 2/3, 2/3).
    EXPECT_NEAR(plane[0], 65536 / 3.0, 8);
    EXPECT_NEAR(plane[1], 65536 * 2 / 3.0, 8);
    EXPECT_NEAR(plane[2], 65536 * 2 / 3.0, 8);
    // The world centroid (2/3, 1/3, 5 + 1/3) lies on the plane.
    EXPECT_NEAR(plane[3], -65536 * (2 / 9.0 + 2 / 9.0 + 2 * (5 + 1 / 3.0) / 3.0), 32);
    KsDestroyClump(c);
}

// Material changes on a polygon reach its clump's caches, its vertices and its triangles.
TEST_F(Polygon, MaterialChangesReachClumpVerticesAndTriangles) {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    KsPolygon* fan = ksTestFanPolygon(c, {1, 2, 3, 4});
    const auto chain = ksChainOf(fan);
    // Known values before each change show whether the change marks renderSelect with -1 and
    // whether it clears the light stamp.
    auto reset = [&] {
        c->renderSelect = 0;
        c->lightStamp = 9;
        c->lightSampling = KS_LIGHT_FACET;
    };

    reset();
    // Half opacity moves every triangle of the fan to render slot 25 and relights the clump.
    ASSERT_EQ(KsSetPolygonOpacity(fan, 0x8000), fan);
    EXPECT_EQ(c->renderSelect, -1);
    EXPECT_EQ(c->lightStamp, 0);   // the light sampling is set again on the way
    for (KsPolygon* t : chain) EXPECT_EQ(slotOf(t->material.renderFn), 25);

    reset();
    KsSetPolygonLightSampling(fan, KS_LIGHT_VERTEX);
    EXPECT_EQ(c->renderSelect, -1);
    // The clump's sampling becomes the union of the facet sampling it had and the vertex sampling
    // just set.
    EXPECT_EQ(c->lightSampling, KS_LIGHT_FACET | KS_LIGHT_VERTEX);
    EXPECT_EQ(c->lightStamp, 0);
    for (KsPolygon* t : chain) EXPECT_EQ(slotOf(t->material.renderFn), 27);

    reset();
    KsSetPolygonGeometrySampling(fan, KS_GEOMETRY_WIREFRAME);
    EXPECT_EQ(c->renderSelect, -1);
    EXPECT_EQ(c->lightStamp, 9);   // geometry alone needs no relighting
    for (KsPolygon* t : chain) EXPECT_EQ(slotOf(t->material.renderFn), 19);

    reset();
    // A colour set on one triangle clears the light stamp but leaves renderSelect at 0, and the
    // fan polygon's own colour stays 0.
    KsSetPolygonColor(chain[0], 0xFFFF, 0, 0);   // a triangle's colour relights as well
    EXPECT_EQ(c->lightStamp, 0);
    EXPECT_EQ(c->renderSelect, 0);
    EXPECT_EQ(chain[1]->material.color, static_cast<int32_t>(0xFF000000u));
    EXPECT_EQ(fan->material.color, 0);

    reset();
    // The 16-bit fractions come down to 8 bits: 0x8000 becomes 128 for the vertex ambient and
    // 0x4000 becomes 64 for each triangle's diffuse.
    KsSetPolygonSurface(fan, 0x8000, 0x4000, 0x2000);
    EXPECT_EQ(c->lightStamp, 0);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 3)->ambient, 128);
    for (KsPolygon* t : chain) EXPECT_EQ(t->material.diffuse, 64);

    reset();
    // Texture modes reach every triangle without marking renderSelect.
    KsSetPolygonTextureModes(fan, KS_TEXMODE_FORESHORTEN);
    EXPECT_EQ(c->renderSelect, 0);
    for (KsPolygon* t : chain) EXPECT_EQ(KsGetPolygonTextureModes(t), KS_TEXMODE_FORESHORTEN);

    // Copying a material onto the polygon reaches the triangles too, each keeping its flag.
    reset();
    KsMaterial* m = KsCreateMaterial();
    // Specular 0xFF00 comes out as 255 on the triangles and on vertex 2.
    KsSetMaterialSpecular(m, 0xFF00);
    ASSERT_EQ(KsSetPolygonMaterial(fan, m), fan);
    EXPECT_EQ(c->renderSelect, -1);
    EXPECT_EQ(c->lightStamp, 0);
    for (KsPolygon* t : chain) {
        EXPECT_EQ(slotOf(t->material.renderFn), 21);
        EXPECT_EQ(t->material.specular, 255);
        // The copied material replaces the flags, but each triangle keeps KS_MATERIAL_POLYGON
        // alongside the lit mode.
        EXPECT_EQ(t->material.flags, KS_MATERIAL_POLYGON | KS_TEXMODE_LIT);
    }
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 2)->specular, 255);
    KsDestroyMaterial(m);
    // Destroying the source material after the copy raises no error.
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyClump(c);
}

}  // namespace
