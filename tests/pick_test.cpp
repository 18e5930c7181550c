// Picking: clump picks against a double-precision ray/polygon reference, the two polygon
// orders (list order, nearest depth), the refusals, the hit point's fallback, near-plane
// crossing, the restored alignment, and scene picks through the draw order's regions.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstring>
#include <random>
#include <vector>

#include "core/clump_draw.h"
#include "core/device.h"
#include "core/pick.h"
#include "core/vertex.h"
#include "real_vector.h"
#include "recording_device.h"
#include "scene_support.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;

// The camera and the clump seen in double precision, from their stored settings only.
struct Reference {
    D3 eye, look, up, right;
    double w, h, windowW, windowH;

    explicit Reference(const KsCamera* c)
        : eye(d3(c->position)), look(d3(c->lookAt)), up(d3(c->lookUp)), right(cross(look, up)),
          w(c->viewportWidth), h(c->viewportHeight), windowW(65536.0 / c->invWindowWidth),
          windowH(65536.0 / c->invWindowHeight) {}

    // Perspective ray through the pixel's centre.
    D3 ray(int32_t x, int32_t y) const {
        const double dx = (2.0 * x - (w - 1)) / w * windowW;
        const double dy = (h - 1 - 2.0 * y) / h * windowH;
        return look + up * dy + right * dx;
    }
    // Screen position of a world point in front of the eye.
    bool screen(D3 p, double& sx, double& sy) const {
        const D3 rel = p - eye;
        const double z = dot(rel, look);
        if (z <= 0) return false;
        sx = w / 2 + dot(rel, right) / z * w / windowW / 2;
        sy = h / 2 - dot(rel, up) / z * h / windowH / 2;
        return true;
    }
};

D3 worldOf(const KsClump* clump, const KsVertex* v) {
    const auto& m = clump->world.m;
    const double x = fl(v->x), y = fl(v->y), z = fl(v->z);
    return {x * fl(m[0][0]) + y * fl(m[1][0]) + z * fl(m[2][0]) + fl(m[3][0]),
            x * fl(m[0][1]) + y * fl(m[1][1]) + z * fl(m[2][1]) + fl(m[3][1]),
            x * fl(m[0][2]) + y * fl(m[1][2]) + z * fl(m[2][2]) + fl(m[3][2])};
}

std::vector<D3> worldPolygon(const KsClump* clump, const KsPolygon* p) {
    std::vector<D3> pts;
    for (int32_t i = 0; i < p->vertexCount; ++i) pts.push_back(worldOf(clump, p->vertices[i]));
    return pts;
}

D3 normalOf(const std::vector<D3>& pts) {   // Newell's normal: outward for counter-clockwise
    D3 n{0, 0, 0};
    for (size_t i = 0; i < pts.size(); ++i) n = n + cross(pts[i], pts[(i + 1) % pts.size()]);
    return n * (1 / std::sqrt(dot(n, n)));
}

double segmentDistance(double px, double py, double ax, double ay, double bx, double by) {
    const double vx = bx - ax, vy = by - ay;
    const double t = std::clamp(((px - ax) * vx + (py - ay) * vy) / (vx * vx + vy * vy), 0.0, 1.0);
    return std::hypot(px - (ax + t * vx), py - (ay + t * vy));
}

struct RayHit {
    const KsPolygon* polygon = nullptr;
    D3 point{};
    bool nearEdge = false;   // the pixel lies within a few pixels of some drawn edge
};

// The nearest front-facing convex polygon of the clump that the pixel's ray passes through.
RayHit referencePick(const Reference& ref, const KsClump* clump, int32_t x, int32_t y, double margin = 2.5) {
    RayHit best;
    double bestT = 1e300;
    const D3 dir = ref.ray(x, y);
    // The whole polygons drawn: a decomposition's triangles stand for their whole polygon.
    std::vector<const KsPolygon*> whole;
    const KsPtrArray* list = clump->renderPolygons;
    for (int32_t k = 0; k < list->count; ++k) {
        const KsPolygon* p = static_cast<const KsPolygon*>(list->items[k])->parent;
        if (std::find(whole.begin(), whole.end(), p) == whole.end()) whole.push_back(p);
    }
    for (const KsPolygon* p : whole) {
        const std::vector<D3> pts = worldPolygon(clump, p);
        const D3 n = normalOf(pts);
        const double c = dot(dir, n);
        if (c >= 0) continue;           // seen from behind
        for (size_t i = 0; i < pts.size(); ++i) {
            double ax, ay, bx, by;
            if (ref.screen(pts[i], ax, ay) && ref.screen(pts[(i + 1) % pts.size()], bx, by) &&
                segmentDistance(x + 0.5, y + 0.5, ax, ay, bx, by) < margin) {
                best.nearEdge = true;
            }
        }
        const double t = dot(pts[0] - ref.eye, n) / c;
        const D3 q = ref.eye + dir * t;
        bool inside = t > 0;
        for (size_t i = 0; i < pts.size() && inside; ++i) {
            inside = dot(cross(pts[(i + 1) % pts.size()] - pts[i], q - pts[i]), n) >= 0;
        }
        if (inside && t < bestT) {
            bestT = t;
            best.polygon = p;
            best.point = q;
        }
    }
    return best;
}

class Picking : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
        camera = KsCreateCamera(kWidth, kHeight, nullptr);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    }
    void TearDown() override {
        for (KsClump* c : clumps) KsDestroyClump(c);
        KsClearDepthDrawFlag();
        KsClose();
        KsGetAndClearError();
    }
    // A box of six quads with the given hints, its vertices where the centre puts them.
    KsClump* box(double x, double y, double z, double hx, double hy, double hz, int32_t hints = 0) {
        KsClump* c = KsCreateClump(8, 6);
        faces = ksAddBox(c, x, y, z, hx, hy, hz);
        KsSetClumpHints(c, hints);
        clumps.push_back(c);
        return c;
    }
    KsPickResult pick(KsClump* c, int32_t x, int32_t y) {
        KsPickResult r{};
        r.found = 7;
        EXPECT_EQ(KsPickClump(c, x, y, camera, &r), &r);
        return r;
    }

    KsCamera* camera = nullptr;
    std::vector<KsClump*> clumps;
    std::vector<KsPolygon*> faces;
};

// Seeded boxes turned every way, whole and cut into triangles: every pixel away from drawn
// edges picks the polygon a double-precision ray meets first, the world point it meets, and
// a vertex of that polygon nearest to the pixel.
TEST_F(Picking, MatchesADoubleRayReference) {
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> unit(-1, 1);
    int compared = 0, hits = 0;
    for (const int32_t maxVertices : {32, 3}) {
        KsDevice.maxPolygonVertices = maxVertices;
        for (int trial = 0; trial < 12; ++trial) {
            KsClump* c = box(0, 0, 0, 0.5 + std::abs(unit(rng)) * 1.5, 0.5 + std::abs(unit(rng)), 0.5 + std::abs(unit(rng)));
            if (maxVertices == 3) {
                ASSERT_EQ(c->renderPolygons->count, 12);
            }
            KsMatrix* m = KsCreateMatrix();
            KsRotateMatrix(m, fx(unit(rng)), fx(unit(rng)), fx(unit(rng)) + 1, fx(unit(rng) * 180), KS_COMBINE_REPLACE);
            KsTranslateMatrix(m, fx(unit(rng) * 3), fx(unit(rng) * 2), fx(-8 + unit(rng) * 3), KS_COMBINE_POSTCONCAT);
            KsTransformClump(c, m, KS_COMBINE_REPLACE);
            KsDestroyMatrix(m);
            KsUpdateClumpWorldMatrix(c);
            const Reference ref(camera);
            // Pixels in and around the clump's rectangle.
            int32_t rx, ry, rw, rh;
            ASSERT_EQ(KsGetClumpScreenRect(c, camera, &rx, &ry, &rw, &rh), c);
            std::uniform_int_distribution<int32_t> px(rx - 10, rx + rw + 10), py(ry - 10, ry + rh + 10);
            for (int n = 0; n < 60; ++n) {
                const int32_t x = px(rng), y = py(rng);
                const RayHit want = referencePick(ref, c, x, y);
                if (want.nearEdge) continue;
                const KsPickResult got = pick(c, x, y);
                ++compared;
                ASSERT_EQ(got.found != 0, want.polygon != nullptr) << "pixel " << x << "," << y;
                if (want.polygon == nullptr) continue;
                ++hits;
                EXPECT_EQ(got.clump, c);
                ASSERT_EQ(got.polygon, want.polygon) << "pixel " << x << "," << y;
                const double tolerance = 2e-3 + 5e-4 * std::sqrt(dot(want.point - ref.eye, want.point - ref.eye));
                EXPECT_NEAR(fl(got.hit[0]), want.point.x, tolerance);
                EXPECT_NEAR(fl(got.hit[1]), want.point.y, tolerance);
                EXPECT_NEAR(fl(got.hit[2]), want.point.z, tolerance);
                // The vertex: one of the polygon's, as near as any of them (within rounding).
                double nearest = 1e300, chosen = -1;
                for (int32_t i = 0; i < got.polygon->vertexCount; ++i) {
                    double sx, sy;
                    ASSERT_TRUE(ref.screen(worldOf(c, got.polygon->vertices[i]), sx, sy));
                    const double d = std::hypot(std::floor(sx) - x, std::floor(sy) - y);
                    nearest = std::min(nearest, d);
                    if (KsVertexIndex(c->vertices, got.polygon->vertices[i]) == got.vertex) chosen = d;
                }
                ASSERT_GE(chosen, 0) << "vertex " << got.vertex << " is not the polygon's";
                EXPECT_LE(chosen, nearest + 1.5);
                EXPECT_NEAR(std::sqrt(got.vertexDistance), chosen, 1.5);
            }
        }
    }
    EXPECT_GT(hits, 300);
    EXPECT_GT(compared, hits + 300);
}

// Triangles far out in the world, a few hundred to a few thousand units from the eye and off
// to the side, where the viewport scale carries camera x past 32 bits: the pixel at the
// centre of each triangle on screen picks it, placed by its world matrix or by its vertices,
// seen from a camera at the origin or moved far from it.
TEST_F(Picking, FarTrianglesArePicked) {
    KsSetCameraViewport(camera, 0, 0, 160, 101);
    KsSetCameraViewWindow(camera, fx(1.66), fx(0.68));
    struct Far {
        D3 eye, centre;
        double size;
        bool byMatrix;
    };
    const Far cases[] = {{{0, 0, 0}, {1200, 150, -1600}, 120, true},  {{0, 0, 0}, {1200, 150, -1600}, 120, false},
                         {{0, 0, 0}, {-1500, -300, -1000}, 90, true}, {{900, 0, 600}, {2000, 100, -900}, 150, true},
                         {{-3000, 50, 2000}, {-1700, 0, -600}, 200, false}, {{0, 0, 0}, {0, 20, -9000}, 600, true}};
    for (const Far& f : cases) {
        KsSetCameraPosition(camera, fx(f.eye.x), fx(f.eye.y), fx(f.eye.z));
        KsClump* c = KsCreateClump(3, 1);
        clumps.push_back(c);
        const D3 base = f.byMatrix ? D3{0, 0, 0} : f.centre;
        KsAddClumpVertex(c, fx(base.x - f.size), fx(base.y - f.size), fx(base.z));
        KsAddClumpVertex(c, fx(base.x + f.size), fx(base.y - f.size), fx(base.z));
        KsAddClumpVertex(c, fx(base.x), fx(base.y + f.size), fx(base.z));
        int32_t tri[3] = {1, 2, 3};
        KsPolygon* polygon = KsAddClumpPolygon(c, 3, tri);
        ASSERT_NE(polygon, nullptr);
        if (f.byMatrix) {
            KsMatrix* m = KsCreateMatrix();
            KsTranslateMatrix(m, fx(f.centre.x), fx(f.centre.y), fx(f.centre.z), KS_COMBINE_REPLACE);
            KsTransformClump(c, m, KS_COMBINE_REPLACE);
            KsDestroyMatrix(m);
        }
        KsUpdateClumpWorldMatrix(c);
        KsUpdateCameraMatrix(camera);
        const Reference ref(camera);
        double cx = 0, cy = 0;
        for (int32_t i = 0; i < 3; ++i) {
            double sx, sy;
            ASSERT_TRUE(ref.screen(worldOf(c, polygon->vertices[i]), sx, sy));
            cx += sx / 3;
            cy += sy / 3;
        }
        const auto x = static_cast<int32_t>(std::floor(cx)), y = static_cast<int32_t>(std::floor(cy));
        ASSERT_TRUE(x >= 0 && x < 160 && y >= 0 && y < 101) << "centre " << cx << "," << cy;
        const RayHit want = referencePick(ref, c, x, y);
        ASSERT_EQ(want.polygon, polygon);
        const KsPickResult got = pick(c, x, y);
        EXPECT_EQ(got.found, 1) << "centre " << cx << "," << cy;
        EXPECT_EQ(got.polygon, polygon);
        int32_t rx, ry, rw, rh;
        KsGetClumpScreenRect(c, camera, &rx, &ry, &rw, &rh);
        EXPECT_TRUE(x >= rx && x < rx + rw && y >= ry && y < ry + rh) << rx << "," << ry << " " << rw << "x" << rh;
    }
}

// Refused or missed picks write found 0 and leave the current camera as it was.
TEST_F(Picking, MissesAndRefusals) {
    KsClump* c = box(0, 0, -6, 1, 1, 1);
    EXPECT_EQ(pick(c, 160, 100).found, 1);
    // A clump that fills the view, so that only the viewport's bounds can refuse the pick.
    KsClump* filling = box(0, 0, -6, 20, 20, 1);
    EXPECT_EQ(pick(filling, kWidth - 1, kHeight - 1).found, 1);
    EXPECT_EQ(pick(filling, 0, 0).found, 1);
    struct Case {
        const char* what;
        KsClump* clump;
        int32_t x, y;
    };
    for (const Case& k : {Case{"x at the viewport width", c, kWidth, 100}, Case{"negative y", c, 160, -1},
                          Case{"x negative", c, -1, 100}, Case{"y at the viewport height", c, 160, kHeight},
                          Case{"inside the viewport, outside the clump", c, 10, 10},
                          Case{"x at the viewport width, view filled", filling, kWidth, 100},
                          Case{"y at the viewport height, view filled", filling, 160, kHeight},
                          Case{"x negative, view filled", filling, -1, 100},
                          Case{"negative y, view filled", filling, 160, -1}}) {
        EXPECT_EQ(pick(k.clump, k.x, k.y).found, 0) << k.what;
        EXPECT_EQ(KsCurrentCamera, nullptr) << k.what;
    }
    KsSetClumpVisibility(c, KS_CLUMP_HIDDEN);
    EXPECT_EQ(pick(c, 160, 100).found, 0);
    KsSetClumpVisibility(c, KS_CLUMP_VISIBLE);
    KsClump* behind = box(0, 0, 6, 1, 1, 1);
    EXPECT_EQ(pick(behind, 160, 100).found, 0);

    KsCamera* other = KsCreateCamera(64, 64, nullptr);
    KsBeginCameraUpdate(other);
    EXPECT_EQ(pick(c, 160, 100).found, 1);
    EXPECT_EQ(KsCurrentCamera, other);
    KsEndCameraUpdate(other);
    KsDestroyCamera(other);

    KsPickResult r{};
    EXPECT_EQ(KsPickClump(nullptr, 1, 1, camera, &r), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsPickClump(c, 1, 1, nullptr, &r), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsPickClump(c, 1, 1, camera, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// Two quads over the same pixels, one 3 units away and one 5: list order takes the one drawn
// last, the z-buffer orders (precomputed, and list order with the Editable hint) the nearer,
// in either list order. A quad facing away covers the pixel too and is never picked.
TEST_F(Picking, PolygonOrderByMode) {
    struct Case {
        int32_t hints;
        bool nearFirst;
        bool expectNear;
    };
    const Case cases[] = {{0, true, false},
                          {0, false, true},
                          {KS_HINT_HS, true, true},
                          {KS_HINT_HS, false, true},
                          {KS_HINT_HS | KS_HINT_EDITABLE, true, true},
                          {KS_HINT_HS | KS_HINT_EDITABLE, false, true}};
    for (const Case& k : cases) {
        KsClump* c = KsCreateClump(12, 3);
        auto quad = [&](double z, bool facing) {
            const double s = 2;
            const int32_t first = KsClumpAppendVertex(c, fx(-s), fx(-s), fx(z));
            KsClumpAppendVertex(c, fx(s), fx(-s), fx(z));
            KsClumpAppendVertex(c, fx(s), fx(s), fx(z));
            KsClumpAppendVertex(c, fx(-s), fx(s), fx(z));
            int32_t in[4] = {first, first + 1, first + 2, first + 3};
            if (!facing) std::reverse(in, in + 4);
            return KsClumpAppendPolygon(c, 4, in);
        };
        KsPolygon* away = quad(-2, false);   // nearest of all, but facing away
        KsPolygon* nearQ = nullptr;
        KsPolygon* farQ = nullptr;
        if (k.nearFirst) {
            nearQ = quad(-3, true);
            farQ = quad(-5, true);
        } else {
            farQ = quad(-5, true);
            nearQ = quad(-3, true);
        }
        ASSERT_NE(away, nullptr);
        KsSetClumpHints(c, k.hints);
        clumps.push_back(c);
        const KsPickResult r = pick(c, 170, 110);
        ASSERT_EQ(r.found, 1);
        EXPECT_EQ(r.polygon, k.expectNear ? nearQ : farQ) << "hints " << k.hints << " near first " << k.nearFirst;
        EXPECT_NEAR(fl(r.hit[2]), k.expectNear ? -3 : -5, 2e-3);
    }
}

// A clump mirrored in x shows the insides of its faces: the face seen is the far one, whose
// plane faces away from the eye, so the hit is the nearest vertex's world position. Its
// unmirrored twin meets the plane of its near face.
TEST_F(Picking, HitFallsBackToTheNearestVertex) {
    KsClump* c = box(0, 0, 0, 1, 1, 1);
    KsMatrix* m = KsCreateMatrix();
    KsScaleMatrix(m, -KS_FIXED_ONE, KS_FIXED_ONE, KS_FIXED_ONE, KS_COMBINE_REPLACE);
    KsTranslateMatrix(m, 0, 0, fx(-6), KS_COMBINE_POSTCONCAT);
    KsTransformClump(c, m, KS_COMBINE_REPLACE);
    KsDestroyMatrix(m);
    const int32_t x = 170, y = 95;
    const KsPickResult r = pick(c, x, y);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.polygon, faces[1]);   // -z
    ASSERT_GE(r.vertex, 1);
    ASSERT_LE(r.vertex, 8);
    const D3 w = worldOf(c, KsVertexFromIndex(c->vertices, r.vertex));
    EXPECT_EQ(r.hit[0], fx(w.x));
    EXPECT_EQ(r.hit[1], fx(w.y));
    EXPECT_EQ(r.hit[2], fx(w.z));
    EXPECT_NEAR(w.z, -7, 1e-9);

    KsClump* plain = box(0, 0, -6, 1, 1, 1);
    const KsPickResult p = pick(plain, x, y);
    ASSERT_EQ(p.found, 1);
    EXPECT_EQ(p.polygon, faces[0]);   // +z
    EXPECT_NEAR(fl(p.hit[2]), -5, 2e-3);
}

// Vertices at the same distance from the pixel: vertex 0 is looked at first, then the others
// from the last down to vertex 1, and only a strictly nearer one takes the place of the best.
// A square face seen head-on, its corners on whole pixels placed symmetrically about the
// pixels picked: the centre ties all four, the middle of an edge ties its two ends.
TEST_F(Picking, NearestVertexTiesGoToTheFirstLookedAt) {
    KsClump* c = box(1.0 / 64, -0.025, -6, 1, 1, 1);   // corners half a pixel off the grid
    const KsPolygon* face = faces[0];                   // +z: (-, -), (+, -), (+, +), (-, +)
    struct Case {
        const char* what;
        int32_t x, y;
        int32_t tied;      // how many vertices share the least distance
        int32_t nearest;   // the face's vertex that must be named
    };
    const Case cases[] = {
        {"centre", 160, 100, 4, 0},
        {"middle of the right edge", 190, 100, 2, 2},
        {"middle of the top edge", 160, 82, 2, 3},
        {"middle of the left edge", 130, 100, 2, 0},
    };
    for (const Case& k : cases) {
        const KsPickResult r = pick(c, k.x, k.y);
        ASSERT_EQ(r.found, 1) << k.what;
        ASSERT_EQ(r.polygon, face) << k.what;
        std::vector<int64_t> d;
        for (int32_t i = 0; i < 4; ++i) {
            const int64_t dx = (face->vertices[i]->sx >> 16) - k.x, dy = (face->vertices[i]->sy >> 16) - k.y;
            d.push_back(dx * dx + dy * dy);
        }
        const int64_t least = *std::min_element(d.begin(), d.end());
        ASSERT_EQ(std::count(d.begin(), d.end(), least), k.tied) << k.what;   // the case is a tie
        EXPECT_EQ(d[k.nearest], least) << k.what;
        EXPECT_EQ(KsVertexFromIndex(c->vertices, r.vertex), face->vertices[k.nearest]) << k.what;
        EXPECT_EQ(r.vertexDistance, least) << k.what;
    }
}

// A box around the eye's near plane: its vertices hold camera-space values, its polygons
// reach the hit test as near-plane copies, and the pick still names the clump's own polygon
// and vertex and the world point of the reference.
TEST_F(Picking, BoxAcrossTheNearPlane) {
    for (const int32_t maxVertices : {32, 3}) {
        KsDevice.maxPolygonVertices = maxVertices;
        // From x = 0.5 to 3 and from z = -3 to behind the eye: its -x face runs through the
        // near plane, seen from outside.
        KsClump* c = box(1.75, 0, -1.25, 1.25, 1, 1.75);
        const Reference ref(camera);
        int checked = 0;
        for (const auto& px : {std::array<int32_t, 2>{200, 100}, {260, 90}, {300, 130}, {230, 60}}) {
            const RayHit want = referencePick(ref, c, px[0], px[1], 1.5);
            if (want.nearEdge || want.polygon == nullptr) continue;
            const KsPickResult r = pick(c, px[0], px[1]);
            ASSERT_EQ(r.found, 1);
            EXPECT_EQ(c->clipFlags & KS_CLIP_NEAR, KS_CLIP_NEAR);
            EXPECT_EQ(r.polygon, want.polygon);
            EXPECT_EQ(r.polygon->clump, c);
            EXPECT_NEAR(fl(r.hit[0]), want.point.x, 3e-3);
            EXPECT_NEAR(fl(r.hit[1]), want.point.y, 3e-3);
            EXPECT_NEAR(fl(r.hit[2]), want.point.z, 3e-3);
            EXPECT_GE(r.vertex, 1);
            EXPECT_LE(r.vertex, 8);
            // The vertex is one of the polygon's in front of the eye, at its screen distance.
            const D3 w = worldOf(c, KsVertexFromIndex(c->vertices, r.vertex));
            double sx, sy;
            ASSERT_TRUE(ref.screen(w, sx, sy));
            EXPECT_NEAR(std::sqrt(r.vertexDistance), std::hypot(std::floor(sx) - px[0], std::floor(sy) - px[1]), 1.5);
            ++checked;
        }
        EXPECT_GE(checked, 3);
    }
}

// A clump turned toward the camera for the pick gets its own matrix back on every way out:
// a hit, a miss inside its rectangle and a pixel outside its rectangle.
TEST_F(Picking, AlignmentIsUndoneOnEveryExit) {
    KsClump* c = box(0, 0, 0, 1, 1, 0.1);
    KsMatrix* m = KsCreateMatrix();
    KsRotateMatrix(m, 0, KS_FIXED_ONE, 0, fx(50), KS_COMBINE_REPLACE);
    KsTranslateMatrix(m, 0, 0, fx(-6), KS_COMBINE_POSTCONCAT);
    KsTransformClump(c, m, KS_COMBINE_REPLACE);
    KsDestroyMatrix(m);
    KsSetClumpAxisAlignment(c, KS_ALIGN_XYZ);
    KsUpdateClumpWorldMatrix(c);
    const KsMatrix before = c->world;
    for (const auto& px : {std::array<int32_t, 2>{160, 100}, {10, 10}}) {
        pick(c, px[0], px[1]);
        EXPECT_EQ(std::memcmp(before.m, c->world.m, sizeof before.m), 0) << px[0];
    }
    // Aligned, the box shows its +z face square to the camera; the plain rotation would
    // show it turned by 50 degrees, narrower than this.
    const KsPickResult r = pick(c, 160 + 24, 100);
    EXPECT_EQ(r.found, 1);
    EXPECT_EQ(r.polygon, faces[0]);
}

// The depth probe clips the hit polygon's exact outline to the pixel. A polygon that covers
// the pixel in whole-pixel positions but not exactly gets no depth, and never inherits the
// depth of the polygon tested before it; of two at the same depth the later one wins.
TEST_F(Picking, DepthProbeRules) {
    struct S {
        double x, y;
        int32_t depth;
    };
    // Two triangles on screen positions as a projection would leave them, in one clump drawn
    // through the z-buffer; picked at pixel (100, 100).
    auto pickPair = [&](const std::array<S, 6>& screen, KsPolygon*& first, KsPolygon*& second) {
        KsClump* c = KsCreateClump(6, 2);
        for (int i = 0; i < 6; ++i) KsClumpAppendVertex(c, 0, 0, fx(-1));
        int32_t t0[3] = {1, 2, 3}, t1[3] = {4, 5, 6};
        first = KsClumpAppendPolygon(c, 3, t0);
        second = KsClumpAppendPolygon(c, 3, t1);
        KsSetClumpHints(c, KS_HINT_HS | KS_HINT_EDITABLE);
        clumps.push_back(c);
        for (int i = 0; i < 6; ++i) {
            KsVertex* v = KsVertexFromIndex(c->vertices, i + 1);
            v->sx = fx(screen[i].x);
            v->sy = fx(screen[i].y);
            v->depth = screen[i].depth;
            v->cz = fx(2);
        }
        KsCurrentCamera = camera;
        KsPolygon* found = KsPickClumpPolygon(0, c, camera, 100 << 16, 100 << 16);
        KsCurrentCamera = nullptr;
        return found;
    };
    KsPolygon *a, *b;
    // A large near triangle over the pixel, then a thin far one whose outline passes just right
    // of the pixel's probe window while its whole-pixel outline covers the point tested.
    EXPECT_EQ(pickPair({S{80, 80, 30000}, {80, 130, 30000}, {130, 80, 30000}, {100.9, 80, 100}, {101.9, 110.9, 100},
                        {120, 100, 100}},
                       a, b),
              a);
    ks::setPickPoint16((100 << 16) + 0x8000, (100 << 16) + 0x8000);
    KsTestPolygonHit(b);
    EXPECT_EQ(ks::lastPickHit(), b);   // it was a hit, only without a depth
    // The same triangle twice at one depth.
    EXPECT_EQ(pickPair({S{80, 80, 500}, {80, 130, 500}, {130, 80, 500}, {80, 80, 500}, {80, 130, 500}, {130, 80, 500}},
                       a, b),
              b);
}

// Taking the polygon's world plane refreshes the clump's inverse world matrix; the pick
// leaves the mark that tells the lighting the clump moved.
TEST_F(Picking, KeepsTheMovedMark) {
    KsClump* c = box(0, 0, -6, 1, 1, 1);
    KsMatrix* m = KsCreateMatrix();
    KsTranslateMatrix(m, fx(0.5), 0, 0, KS_COMBINE_REPLACE);
    KsTransformClump(c, m, KS_COMBINE_REPLACE);
    KsDestroyMatrix(m);
    KsUpdateClumpWorldMatrix(c);
    EXPECT_EQ(c->world.changed, 1);
    EXPECT_EQ(pick(c, 160, 100).found, 1);
    EXPECT_EQ(c->world.changed, 1);
}

// Boxes of a scene in front of one another: the pick outside regions takes the first hit
// from the front; inside a region of overlapping boxes the nearest member; and of two
// regions adjacent in the draw list, the nearer region's hit stands.
class ScenePicking : public Picking {
protected:
    void SetUp() override {
        Picking::SetUp();
        scene = KsCreateScene();
    }
    void TearDown() override {
        KsDestroyScene(scene);
        Picking::TearDown();
    }
    KsClump* add(double x0, double y0, double z0, double x1, double y1, double z1) {
        KsClump* c = ksBoxClump(x0, y0, z0, x1, y1, z1);
        KsAddClumpToScene(scene, c);
        return c;
    }
    KsPickResult pickScene(int32_t x, int32_t y) {
        KsPickResult r{};
        EXPECT_EQ(KsPickScene(scene, x, y, camera, &r), &r);
        EXPECT_EQ(KsCurrentCamera, nullptr);
        EXPECT_EQ(KsGetDepthDrawFlag(), 0);
        EXPECT_EQ(scene->pendingCount, 0);
        return r;
    }
    KsScene* scene = nullptr;
};

TEST_F(ScenePicking, FirstHitFromTheFront) {
    KsClump* farBox = add(-5, -5, -14, 5, 5, -10);
    KsClump* nearBox = add(-1, -1, -7, 1, 1, -5);
    KsPickResult r = pickScene(160, 100);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.clump, nearBox);
    EXPECT_NEAR(fl(r.hit[2]), -5, 2e-3);
    r = pickScene(160 + 50, 100);   // beside the near box, over the far one
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.clump, farBox);
    EXPECT_NEAR(fl(r.hit[2]), -10, 2e-3);
    EXPECT_EQ(pickScene(2, 2).found, 0);
}

TEST_F(ScenePicking, NearestMemberOfARegion) {
    // Two interlocking boxes: no plane separates them, so they form a cluster.
    KsClump* a = add(-2, -1, -9, 2, 1, -7);
    KsClump* b = add(-1, -2, -10, 1, 2, -6.5);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    ASSERT_EQ(scene->root->type, KS_NODE_CLUSTER);
    KsPickResult r = pickScene(160, 100);   // both cover it; b's face at -6.5 is nearer
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.clump, b);
    EXPECT_NEAR(fl(r.hit[2]), -6.5, 2e-3);
    r = pickScene(160 + 40, 100);            // only a covers it
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.clump, a);
}

TEST_F(ScenePicking, NearerOfTwoAdjacentRegionsWins) {
    // Two clusters one behind the other, each of two interlocking boxes, separated by a plane
    // between them; in the draw list the far cluster's region comes right before the near one's.
    KsClump* far1 = add(-8, -1, -22, 8, 1, -20);
    KsClump* far2 = add(-1, -8, -23, 1, 8, -19.5);
    KsClump* near1 = add(-2, -1, -9, 2, 1, -7);
    KsClump* near2 = add(-1, -2, -10, 1, 2, -6.5);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    ASSERT_EQ(ksCheckScene(scene), "");
    ASSERT_EQ(scene->root->type, KS_NODE_SPLIT);
    ASSERT_EQ(scene->root->split.child0->type, KS_NODE_CLUSTER);
    ASSERT_EQ(scene->root->split.child1->type, KS_NODE_CLUSTER);
    for (const auto& [x, expect, z] : {std::tuple<int32_t, KsClump*, double>{160, near2, -6.5},
                                       {160 + 40, near1, -7}}) {
        const KsPickResult r = pickScene(x, 100);
        ASSERT_EQ(r.found, 1);
        EXPECT_EQ(r.clump, expect) << x;
        EXPECT_NEAR(fl(r.hit[2]), z, 2e-3);
    }
    // Beside the near cluster only the far one is under the pixel.
    const KsPickResult r = pickScene(160 + 55, 100);
    ASSERT_EQ(r.found, 1);
    EXPECT_EQ(r.clump, far1);
    EXPECT_NEAR(fl(r.hit[2]), -20, 2e-3);
    EXPECT_NE(far2, nullptr);
}

}  // namespace
