// Polygon decomposition: ear cutting of hand-built polygons, checked against independent
// geometry (shoelace areas and point sampling of the polygon's interior).
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/decompose.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/polygon.h"
#include "core/vertex.h"
#include "library_fixture.h"

namespace {

struct Point { double x, y, z; };

// What the triangle maker saw, in creation order.
std::vector<KsPolygon*> gMade;
std::vector<bool> gGivenNormal;
int gFailAfter = -1;   // triangles to make before the maker fails; -1 never

KsPolygon* newPolygon(int32_t n) {
    auto* p = static_cast<KsPolygon*>(std::calloc(1, sizeof(KsPolygon) + n * sizeof(KsVertex*)));
    p->vertexCount = static_cast<uint16_t>(n);
    p->parent = p;
    return p;
}

// Stands in for the library's triangle creation: stores the given normal, or computes one
// from the corners in double precision.
KsPolygon* makeTriangle(KsVertex* const corners[3], const KsVector* normal) {
    if (gFailAfter == 0) return nullptr;
    if (gFailAfter > 0) --gFailAfter;
    KsPolygon* t = newPolygon(3);
    for (int i = 0; i < 3; ++i) t->vertices[i] = corners[i];
    KsVector n{};
    if (normal != nullptr) {
        n = *normal;
    } else {
        const double ax = corners[1]->x - corners[0]->x, ay = corners[1]->y - corners[0]->y,
                     az = corners[1]->z - corners[0]->z, bx = corners[2]->x - corners[0]->x,
                     by = corners[2]->y - corners[0]->y, bz = corners[2]->z - corners[0]->z;
        const double cx = ay * bz - az * by, cy = az * bx - ax * bz, cz = ax * by - ay * bx;
        const double len = std::sqrt(cx * cx + cy * cy + cz * cz);
        if (len > 0) n = {int32_t(cx / len * 65536), int32_t(cy / len * 65536), int32_t(cz / len * 65536)};
    }
    t->normal[0] = int16_t(n.x >> 2);
    t->normal[1] = int16_t(n.y >> 2);
    t->normal[2] = int16_t(n.z >> 2);
    t->parent = t;
    gMade.push_back(t);
    gGivenNormal.push_back(normal != nullptr);
    return t;
}

// A polygon over its own vertex storage, with its plane computed in double precision.
struct HandPolygon {
    std::vector<KsVertex> vertices;
    KsPolygon* polygon;
    KsVector centroid{}, normal{};

    explicit HandPolygon(const std::vector<Point>& points) : vertices(points.size()) {
        const int32_t n = static_cast<int32_t>(points.size());
        polygon = newPolygon(n);
        double cx = 0, cy = 0, cz = 0, nx = 0, ny = 0, nz = 0;
        for (int32_t i = 0; i < n; ++i) {
            const Point& a = points[i];
            const Point& b = points[(i + 1) % n];
            vertices[i].x = int32_t(std::lround(a.x * 65536));
            vertices[i].y = int32_t(std::lround(a.y * 65536));
            vertices[i].z = int32_t(std::lround(a.z * 65536));
            polygon->vertices[i] = &vertices[i];
            cx += a.x; cy += a.y; cz += a.z;
            nx += (a.y - b.y) * (a.z + b.z);   // Newell's normal
            ny += (a.z - b.z) * (a.x + b.x);
            nz += (a.x - b.x) * (a.y + b.y);
        }
        centroid = {int32_t(cx / n * 65536), int32_t(cy / n * 65536), int32_t(cz / n * 65536)};
        const double len = std::sqrt(nx * nx + ny * ny + nz * nz);
        if (len > 0) normal = {int32_t(nx / len * 65536), int32_t(ny / len * 65536), int32_t(nz / len * 65536)};
    }
    ~HandPolygon() {
        for (KsPolygon* t = polygon->nextTriangle; t != nullptr;) {
            KsPolygon* next = t->nextTriangle;
            std::free(t);
            t = next;
        }
        std::free(polygon);
    }
    void decompose() { ks::decomposeWithPlane(polygon, centroid, normal, makeTriangle); }
    std::vector<KsPolygon*> chain() const {
        std::vector<KsPolygon*> out;
        for (KsPolygon* t = polygon->nextTriangle; t != nullptr; t = t->nextTriangle) out.push_back(t);
        return out;
    }
};

double signedArea(const std::vector<Point>& p) {
    double a = 0;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point& u = p[i];
        const Point& v = p[(i + 1) % p.size()];
        a += u.x * v.y - v.x * u.y;
    }
    return a / 2;
}

Point at(const KsVertex* v) { return {v->x / 65536.0, v->y / 65536.0, v->z / 65536.0}; }

double triangleArea(const KsPolygon* t) {
    return signedArea({at(t->vertices[0]), at(t->vertices[1]), at(t->vertices[2])});
}

// Even-odd test for a point of the xy plane; the caller keeps away from edges.
bool insidePolygon(const std::vector<Point>& p, double x, double y) {
    bool in = false;
    for (size_t i = 0, j = p.size() - 1; i < p.size(); j = i++) {
        if ((p[i].y > y) != (p[j].y > y) &&
            x < (p[j].x - p[i].x) * (y - p[i].y) / (p[j].y - p[i].y) + p[i].x)
            in = !in;
    }
    return in;
}

bool insideTriangle(const KsPolygon* t, double x, double y) {
    const Point a = at(t->vertices[0]), b = at(t->vertices[1]), c = at(t->vertices[2]);
    const double d1 = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
    const double d2 = (c.x - b.x) * (y - b.y) - (c.y - b.y) * (x - b.x);
    const double d3 = (a.x - c.x) * (y - c.y) - (a.y - c.y) * (x - c.x);
    return d1 > 0 && d2 > 0 && d3 > 0;
}

double distanceToSegment(double x, double y, const Point& a, const Point& b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double len2 = dx * dx + dy * dy;
    double t = len2 > 0 ? ((x - a.x) * dx + (y - a.y) * dy) / len2 : 0;
    t = std::fmax(0, std::fmin(1, t));
    return std::hypot(x - a.x - t * dx, y - a.y - t * dy);
}

// Every sample point inside the polygon lies in exactly one triangle, every point outside in
// none (points on an edge are not judged); the triangles are counter-clockwise and their areas add up to the polygon's.
void expectExactCover(const std::vector<Point>& outline, const std::vector<KsPolygon*>& triangles) {
    double sum = 0;
    for (const KsPolygon* t : triangles) {
        EXPECT_GT(triangleArea(t), 1e-6) << "a triangle is empty or turned over";
        sum += triangleArea(t);
    }
    EXPECT_NEAR(sum, signedArea(outline), 1e-3);
    double minX = 1e9, minY = 1e9, maxX = -1e9, maxY = -1e9;
    for (const Point& p : outline) {
        minX = std::fmin(minX, p.x); maxX = std::fmax(maxX, p.x);
        minY = std::fmin(minY, p.y); maxY = std::fmax(maxY, p.y);
    }
    const int steps = 60;
    for (int i = 0; i <= steps; ++i) {
        for (int j = 0; j <= steps; ++j) {
            const double x = minX + (maxX - minX) * (i + 0.371) / steps;
            const double y = minY + (maxY - minY) * (j + 0.629) / steps;
            bool nearEdge = false;
            for (size_t k = 0; k < outline.size(); ++k)
                nearEdge |= distanceToSegment(x, y, outline[k], outline[(k + 1) % outline.size()]) < 1e-3;
            for (const KsPolygon* t : triangles) {
                for (int k = 0; k < 3; ++k)
                    nearEdge |= distanceToSegment(x, y, at(t->vertices[k]), at(t->vertices[(k + 1) % 3])) < 1e-3;
            }
            if (nearEdge) continue;
            int covered = 0;
            for (const KsPolygon* t : triangles) covered += insideTriangle(t, x, y) ? 1 : 0;
            EXPECT_EQ(covered, insidePolygon(outline, x, y) ? 1 : 0) << "at " << x << ", " << y;
        }
    }
}

class Decompose : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        gMade.clear();
        gGivenNormal.clear();
        gFailAfter = -1;
    }
};

const std::vector<Point> kQuad = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}};
const std::vector<Point> kL = {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}};
const std::vector<Point> kComb = {{0, 0, 0}, {6, 0, 0}, {6, 4, 0}, {5, 1, 0}, {4, 4, 0},
                                  {3, 1, 0}, {2, 4, 0}, {1, 1, 0}, {0, 4, 0}};

// A limit of exactly the polygon's vertex count still takes it whole.
TEST_F(Decompose, ConvexQuadStaysWholeWithinTheDeviceLimit) {
    for (const int32_t limit : {32, 4}) {
        KsDevice.maxPolygonVertices = limit;
        HandPolygon quad(kQuad);
        quad.decompose();
        EXPECT_EQ(quad.polygon->nextTriangle, nullptr) << limit;
        EXPECT_TRUE(gMade.empty()) << limit;
    }
}

// Every corner of the rectangle makes an equally good ear; the tie goes to the node met first
// in the search, which starts at the last node: the first cut is the ear at vertex 0 and the
// diagonal runs from vertex 1 to vertex 3.
TEST_F(Decompose, DeviceLimitOfThreeCutsAConvexQuad) {
    KsDevice.maxPolygonVertices = 3;
    HandPolygon quad(kQuad);
    quad.decompose();
    const auto triangles = quad.chain();
    ASSERT_EQ(triangles.size(), 2u);
    expectExactCover(kQuad, triangles);
    const std::vector<std::vector<int>> corners = {{2, 3, 1}, {3, 0, 1}};   // last cut first
    for (size_t t = 0; t < triangles.size(); ++t)
        for (int k = 0; k < 3; ++k)
            EXPECT_EQ(triangles[t]->vertices[k], &quad.vertices[corners[t][k]]) << "triangle " << t << " corner " << k;
    for (const KsPolygon* t : triangles) {
        EXPECT_EQ(t->parent, quad.polygon);
        EXPECT_EQ(t->normal[2], 0x4000);   // the planar polygon's normal is handed down
    }
    EXPECT_EQ(quad.polygon->parent, quad.polygon);
}

TEST_F(Decompose, ChainListsTheLastCutFirst) {
    HandPolygon l(kL);
    l.decompose();
    const auto triangles = l.chain();
    ASSERT_EQ(triangles.size(), gMade.size());
    for (size_t i = 0; i < triangles.size(); ++i)
        EXPECT_EQ(triangles[i], gMade[gMade.size() - 1 - i]);
}

TEST_F(Decompose, ConcavePolygonsAreCoveredExactlyOnce) {
    for (const auto* outline : {&kL, &kComb}) {
        gMade.clear();
        HandPolygon p(*outline);
        p.decompose();
        const auto triangles = p.chain();
        EXPECT_EQ(triangles.size(), outline->size() - 2);
        expectExactCover(*outline, triangles);
    }
}

// The least sine of the turns at the corners of a counter-clockwise outline in the xy plane:
// positive when every corner turns left, so the polygon is convex.
double leastTurn(const std::vector<Point>& p) {
    double least = 1;
    for (size_t i = 0; i < p.size(); ++i) {
        const Point& a = p[i];
        const Point& b = p[(i + 1) % p.size()];
        const Point& c = p[(i + 2) % p.size()];
        const double ux = b.x - a.x, uy = b.y - a.y, vx = c.x - b.x, vy = c.y - b.y;
        least = std::fmin(least, (ux * vy - uy * vx) / (std::hypot(ux, uy) * std::hypot(vx, vy)));
    }
    return least;
}

// Random star-shaped polygons (simple by construction), most of them concave, some convex, and
// some with more vertices than the device takes. Each is drawn whole exactly when it is convex
// (every turn's sine above 0.01) and within the device's limit; any other one is cut into
// triangles that cover it exactly once. Polygons with a turn too close to the 0.01 bound for a
// double-precision judgement are only held to covering it, whether cut or not.
TEST_F(Decompose, RandomStarPolygonsAreCoveredExactlyOnce) {
    std::mt19937 rng(20240611);
    std::uniform_real_distribution<double> radius(1.0, 6.0);
    std::uniform_real_distribution<double> roundish(4.0, 4.6);
    std::uniform_int_distribution<int> count(4, 40);
    int whole = 0, cut = 0;
    for (int round = 0; round < 120; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        const int n = count(rng);
        const bool convexish = round % 4 == 0;   // radii close together: often convex
        std::vector<Point> outline;
        for (int i = 0; i < n; ++i) {
            const double angle = 2 * M_PI * (i + 0.4 * std::uniform_real_distribution<double>(0, 1)(rng)) / n;
            const double r = convexish ? roundish(rng) : radius(rng);
            outline.push_back({r * std::cos(angle), r * std::sin(angle), 0});
        }
        gMade.clear();
        HandPolygon p(outline);
        p.decompose();
        const auto triangles = p.chain();
        const double turn = leastTurn(outline);
        if (std::fabs(turn - 0.01) < 5e-4) {
            if (!triangles.empty()) expectExactCover(outline, triangles);
            continue;
        }
        if (turn > 0.01 && n <= KsDevice.maxPolygonVertices) {
            EXPECT_TRUE(triangles.empty()) << "a convex polygon of " << n << " vertices was cut";
            ++whole;
        } else {
            EXPECT_EQ(triangles.size(), size_t(n - 2)) << n << " vertices, least turn " << turn;
            expectExactCover(outline, triangles);
            ++cut;
        }
    }
    EXPECT_GT(whole, 5);   // both kinds were met
    EXPECT_GT(cut, 50);
}

TEST_F(Decompose, NonPlanarQuadIsCutAndTrianglesComputeTheirOwnNormals) {
    const std::vector<Point> lifted = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0.01}};
    HandPolygon quad(lifted);
    quad.decompose();
    ASSERT_EQ(quad.chain().size(), 2u);
    for (bool given : gGivenNormal) EXPECT_FALSE(given);
    expectExactCover(lifted, quad.chain());   // seen from above the cover is unchanged
}

TEST_F(Decompose, SlightlyLiftedVertexWithinToleranceIsPlanar) {
    const std::vector<Point> almost = {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0.0005}};
    HandPolygon quad(almost);
    quad.decompose();
    EXPECT_EQ(quad.polygon->nextTriangle, nullptr);
}

// Vertices at the same place leave the ring while ear data is computed; the cutting never
// reads such a node again and makes no empty triangle. The cases put the pair in the middle,
// across the wrap, and at the end of the buffer (the node the search would start from).
TEST_F(Decompose, CoincidentVerticesMakeNoEmptyTriangle) {
    KsDevice.maxPolygonVertices = 3;
    const std::vector<std::vector<Point>> cases = {
        {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}},
        {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {0, 0, 0}},
        {{0, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}, {0, 3, 0}},
        {{0, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 0, 0}, {4, 3, 0}, {0, 3, 0}},
        {{0, 0, 0}, {4, 0, 0}, {4, 2, 0}, {2, 2, 0}, {2, 2, 0}, {2, 4, 0}, {0, 4, 0}, {0, 0, 0}},
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        gMade.clear();
        HandPolygon p(cases[c]);
        p.decompose();
        std::vector<Point> distinct;
        for (const Point& q : cases[c]) {
            if (distinct.empty() || q.x != distinct.back().x || q.y != distinct.back().y) distinct.push_back(q);
        }
        if (distinct.front().x == distinct.back().x && distinct.front().y == distinct.back().y) distinct.pop_back();
        EXPECT_EQ(p.chain().size(), distinct.size() - 2);
        expectExactCover(distinct, p.chain());
    }
}

TEST_F(Decompose, DegeneratePolygonsMakeNothingEmpty) {
    const std::vector<std::vector<Point>> cases = {
        {{1, 1, 0}, {1, 1, 0}, {1, 1, 0}, {1, 1, 0}},                   // one point
        {{0, 0, 0}, {1, 0, 0}, {2, 0, 0}, {3, 0, 0}, {4, 0, 0}},        // on one line
        {{0, 0, 0}, {2, 0, 0}, {4, 0, 0}, {2, 0, 0}},                   // there and back
    };
    for (size_t c = 0; c < cases.size(); ++c) {
        SCOPED_TRACE("case " + std::to_string(c));
        gMade.clear();
        HandPolygon p(cases[c]);
        p.decompose();
        for (const KsPolygon* t : p.chain()) EXPECT_GT(std::fabs(triangleArea(t)), 1e-6);
    }
}

TEST_F(Decompose, TrianglesAndSmallerAreLeftAlone) {
    HandPolygon triangle({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    KsDevice.maxPolygonVertices = 3;
    triangle.decompose();
    EXPECT_EQ(triangle.polygon->nextTriangle, nullptr);
}

TEST_F(Decompose, FailedTriangleKeepsTheTrianglesMadeSoFar) {
    HandPolygon comb(kComb);
    gFailAfter = 3;
    comb.decompose();
    EXPECT_EQ(comb.chain().size(), 3u);
}

TEST_F(Decompose, NodeBufferGrowsAndNeverShrinks) {
    KsDecompositionNode* small = KsReserveDecompositionNodes(4);
    ASSERT_NE(small, nullptr);
    KsDecompositionNode* big = KsReserveDecompositionNodes(300);
    ASSERT_NE(big, nullptr);
    big[299].vertex = nullptr;   // the whole range is usable (checked by the sanitizers)
    EXPECT_EQ(KsReserveDecompositionNodes(5), big);

    ks::failAllocationAfter(0);
    EXPECT_EQ(KsReserveDecompositionNodes(1000), nullptr);
    EXPECT_EQ(KsGetError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsReserveDecompositionNodes(300), big);   // the old buffer is untouched

    EXPECT_EQ(KsResetDecompositionBuffer(), 0);
    EXPECT_EQ(KsOpenPolygonDecomposition(), -1);
}

TEST_F(Decompose, NodeShortageLeavesThePolygonWhole) {
    KsResetDecompositionBuffer();
    KsDevice.maxPolygonVertices = 3;
    HandPolygon quad(kQuad);
    ks::failAllocationAfter(0);
    quad.decompose();
    EXPECT_EQ(quad.polygon->nextTriangle, nullptr);
    EXPECT_EQ(KsGetError(), KS_E_OUT_OF_MEMORY);
}

// The ear data of a right-angled corner, worked by hand: a CCW triangle P (0,0), A (1,0),
// B (0,1) about +z. The turn at A has sine 1/sqrt(2); the edge functions read 1.0 at P and B.
TEST_F(Decompose, EarDataOfAWorkedTriangle) {
    HandPolygon t({{0, 0, 0}, {1, 0, 0}, {0, 1, 0}});
    KsDecompositionNode* nodes = KsReserveDecompositionNodes(3);
    for (int i = 0; i < 3; ++i) {
        nodes[i] = {&nodes[(i + 1) % 3], &nodes[(i + 2) % 3], t.polygon->vertices[i], 0, 0, {}, 0, {}, 0};
    }
    const KsVector up{0, 0, KS_FIXED_ONE};
    const KsFixed convexity = KsComputeEarData(&nodes[0], t.polygon, &up, 0);
    EXPECT_NEAR(convexity, 46341, 8);
    EXPECT_NEAR(nodes[0].quality, 46341, 8);
    auto edge = [](const int32_t n[3], int32_t offset, const KsVertex* v) {
        return (int64_t{n[0]} * v->x + int64_t{n[1]} * v->y + int64_t{n[2]} * v->z) / 65536.0 + offset;
    };
    EXPECT_NEAR(edge(nodes[0].edgeNormal1, nodes[0].offset1, &t.vertices[0]), 65536, 16);
    EXPECT_NEAR(edge(nodes[0].edgeNormal1, nodes[0].offset1, &t.vertices[1]), 0, 16);
    EXPECT_NEAR(edge(nodes[0].edgeNormal1, nodes[0].offset1, &t.vertices[2]), 0, 16);
    EXPECT_NEAR(edge(nodes[0].edgeNormal2, nodes[0].offset2, &t.vertices[2]), 65536, 16);
    EXPECT_NEAR(edge(nodes[0].edgeNormal2, nodes[0].offset2, &t.vertices[0]), 0, 16);
    EXPECT_EQ(KsFindBestEar(&nodes[0]) != nullptr, true);

    // Clockwise about +z every corner turns the wrong way: no ear.
    const KsVector down{0, 0, -KS_FIXED_ONE};
    for (int i = 0; i < 3; ++i) EXPECT_LT(KsComputeEarData(&nodes[i], t.polygon, &down, 0), 0);
    EXPECT_EQ(KsFindBestEar(&nodes[0]), nullptr);
}

}  // namespace

// Through the library's own polygons: the plane comes from the polygon, the triangles from
// the polygon module.
class DecomposeLibraryPolygons : public Decompose {
protected:
    KsPolygon* polygonOn(const std::vector<Point>& points) {
        array = KsCreateVertexArray(static_cast<int32_t>(points.size()));
        std::vector<int32_t> indices;
        for (const Point& p : points) {
            indices.push_back(KsVertexArrayAdd(array, int32_t(std::lround(p.x * 65536)),
                                               int32_t(std::lround(p.y * 65536)), int32_t(std::lround(p.z * 65536))));
        }
        return KsCreatePolygon(static_cast<int32_t>(indices.size()), array, indices.data());
    }
    void release(KsPolygon* p) {
        for (KsPolygon* t = p->nextTriangle; t != nullptr;) {
            KsPolygon* next = t->nextTriangle;
            KsDestroyPolygon(t);
            t = next;
        }
        p->nextTriangle = nullptr;
        KsDestroyPolygon(p);
        KsDestroyVertexArray(array);
    }
    static std::vector<KsPolygon*> chainOf(const KsPolygon* p) {
        std::vector<KsPolygon*> out;
        for (KsPolygon* t = p->nextTriangle; t != nullptr; t = t->nextTriangle) out.push_back(t);
        return out;
    }
    KsVertexArray* array = nullptr;
};

TEST_F(DecomposeLibraryPolygons, ConcavePolygonKeepsItsWinding) {
    KsPolygon* l = polygonOn(kL);
    EXPECT_EQ(KsDecomposePolygon(l), l);
    const auto triangles = chainOf(l);
    ASSERT_EQ(triangles.size(), 4u);
    expectExactCover(kL, triangles);
    for (const KsPolygon* t : triangles) {
        EXPECT_EQ(t->parent, l);
        EXPECT_EQ(t->normal[2], l->normal[2]);   // the planar polygon's own normal
    }
    release(l);
}

TEST_F(DecomposeLibraryPolygons, LiftedQuadTrianglesCarryTheirOwnNormals) {
    KsPolygon* quad = polygonOn({{0, 0, 0}, {1, 0, 0}, {1, 1, 0}, {0, 1, 0.01}});
    KsDecomposePolygon(quad);
    const auto triangles = chainOf(quad);
    ASSERT_EQ(triangles.size(), 2u);
    const bool differ = triangles[0]->normal[0] != triangles[1]->normal[0] ||
                        triangles[0]->normal[1] != triangles[1]->normal[1];
    EXPECT_TRUE(differ);   // each triangle's own plane, not the polygon's
    for (const KsPolygon* t : triangles) EXPECT_GT(t->normal[2], 0x3F00);   // still facing +z
    release(quad);
}

TEST_F(DecomposeLibraryPolygons, ConvexQuadFollowsTheDeviceLimit) {
    KsPolygon* quad = polygonOn(kQuad);
    KsDecomposePolygon(quad);
    EXPECT_EQ(quad->nextTriangle, nullptr);
    KsDevice.maxPolygonVertices = 3;
    KsDecomposePolygon(quad);
    EXPECT_EQ(chainOf(quad).size(), 2u);
    release(quad);
}
