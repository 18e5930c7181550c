// The precomputed polygon order: plane comparisons, the build, its lifecycle with the hints,
// drawing in groups, and a check of the order as a back-to-front order from many viewpoints.
#include <gtest/gtest.h>

#include <array>
#include <cmath>
#include <cstring>
#include <random>

#include "core/clip.h"
#include "core/clump_draw.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/polygon_order.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "test_geometry.h"

namespace {

class PolygonOrder : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        ksInstallRecordingDevice();
    }
    void TearDown() override {
        for (KsClump* c : clumps) KsDestroyClump(c);
        KsLibraryTest::TearDown();
    }
    // A clump in order mode 1 (HS alone) whose order is not built yet.
    KsClump* clump() {
        KsClump* c = KsCreateClump(8, 8);
        KsSetClumpHints(c, KS_HINT_HS);
        clumps.push_back(c);
        return c;
    }
    // A quad from four points, wound as given.
    static KsPolygon* quad(KsClump* c, std::array<KsVector, 4> p) {
        int32_t indices[4];
        for (int k = 0; k < 4; ++k) indices[k] = KsClumpAppendVertex(c, p[k].x, p[k].y, p[k].z);
        return KsClumpAppendPolygon(c, 4, indices);
    }
    // A square of half size h in the plane z = z0, facing +z (or -z).
    static KsPolygon* squareZ(KsClump* c, double x0, double y0, double z0, double h, bool facePlus = true) {
        std::array<KsVector, 4> p = {vec(x0 - h, y0 - h, z0), vec(x0 + h, y0 - h, z0), vec(x0 + h, y0 + h, z0),
                                     vec(x0 - h, y0 + h, z0)};
        if (!facePlus) std::swap(p[1], p[3]);
        return quad(c, p);
    }
    static std::vector<KsPolygon*> ordered(const KsClump* c) {
        std::vector<KsPolygon*> out;
        if (c->orderGroupCounts == nullptr) return out;
        int32_t total = 0;
        for (const int32_t* n = c->orderGroupCounts; *n != 0; ++n) total += *n;
        out.assign(c->orderedPolygons, c->orderedPolygons + total);
        return out;
    }
    std::vector<KsClump*> clumps;
};

int32_t compare(KsPolygon* a, KsPolygon* b) {
    KsPolySortNode* na = KsCreatePolySortNode(a);
    KsPolySortNode* nb = KsCreatePolySortNode(b);
    const int32_t r = KsComparePolygonPlanes(na, nb);
    ks::release(na);
    ks::release(nb);
    return r;
}

TEST_F(PolygonOrder, PlaneComparisons) {
    KsClump* c = clump();
    KsPolygon* front = squareZ(c, 0, 0, 0, 1);
    KsPolygon* behind = squareZ(c, 0, 0, -2, 1);
    KsPolygon* beside = squareZ(c, 3, 0, 0, 1);
    KsPolygon* crossing = quad(c, {vec(0, -1, -1), vec(0, -1, 1), vec(0, 1, 1), vec(0, 1, -1)});
    const auto faces = ksAddBox(c, 10, 0, 0, 1, 1, 1);   // +z, -z, +x, -x, +y, -y
    EXPECT_EQ(compare(front, front), 0);
    EXPECT_EQ(compare(front, beside), 3);        // one plane
    EXPECT_EQ(compare(faces[0], faces[2]), 3);   // faces of a box: each behind the other
    EXPECT_EQ(compare(front, behind), -1);       // behind is drawn before front
    EXPECT_EQ(compare(behind, front), 1);
    EXPECT_EQ(compare(front, crossing), 2);
    EXPECT_EQ(compare(crossing, front), 2);
}

TEST_F(PolygonOrder, ClosedBoxIsOneGroupWithoutTheZBuffer) {
    KsClump* c = clump();
    ksAddBox(c, 0, 0, -8, 1, 2, 1.5);
    ASSERT_EQ(KsBuildClumpOrder(c), -1);
    ASSERT_NE(c->orderGroupCounts, nullptr);
    EXPECT_EQ(c->orderGroupCounts[0], 6);
    EXPECT_EQ(c->orderGroupCounts[1], 0);
    EXPECT_EQ(c->orderFirstGroupFlag, 0);

    // Drawn in mode 1: no z-buffer clear, routines without the z-buffer, the order's order.
    KsCamera* camera = KsCreateCamera(320, 200, nullptr);
    KsSetCameraViewport(camera, 0, 0, 320, 200);
    KsTranslateMatrix(&c->modelling, 3 * KS_FIXED_ONE, 3 * KS_FIXED_ONE, 0, KS_COMBINE_REPLACE);
    KsBeginCameraUpdate(camera);
    ksClearRecording();
    KsRenderClump(c);
    KsEndCameraUpdate(camera);
    const auto draws = ksRecordedDraws();
    EXPECT_EQ(draws.size(), 3u);
    const auto order = ordered(c);
    std::size_t at = 0;
    for (const KsRecordedEvent& e : draws) {
        EXPECT_FALSE(e.withZ);
        while (at < order.size() && order[at] != e.polygon) ++at;
        EXPECT_LT(at, order.size());
    }
    for (const KsRecordedEvent& e : ksRecordedEvents()) EXPECT_NE(e.kind, KsRecordKind::ClearZ);
}

TEST_F(PolygonOrder, CrossingQuadsAreDrawnThroughTheZBuffer) {
    KsClump* c = clump();
    squareZ(c, 0, 0, -6, 1);
    quad(c, {vec(0, -1, -7), vec(0, -1, -5), vec(0, 1, -5), vec(0, 1, -7)});
    ASSERT_EQ(KsBuildClumpOrder(c), -1);
    EXPECT_EQ(c->orderGroupCounts[0], 2);
    EXPECT_EQ(c->orderGroupCounts[1], 0);
    EXPECT_EQ(c->orderFirstGroupFlag, 1);

    KsCamera* camera = KsCreateCamera(320, 200, nullptr);
    KsSetCameraViewport(camera, 0, 0, 320, 200);
    KsSetCameraPosition(camera, -KS_FIXED_ONE, 0, 0);
    KsBeginCameraUpdate(camera);
    ksClearRecording();
    KsRenderClump(c);
    int32_t x, y, w, h;
    KsGetClumpScreenRect(c, camera, &x, &y, &w, &h);
    KsEndCameraUpdate(camera);
    const auto& events = ksRecordedEvents();
    ASSERT_GE(events.size(), 2u);
    EXPECT_EQ(events[0].kind, KsRecordKind::ClearZ);
    EXPECT_EQ(events[0].rect.x, x);
    EXPECT_EQ(events[0].rect.width, w);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 2u);
    for (const KsRecordedEvent& e : draws) EXPECT_TRUE(e.withZ);
}

// B lies behind A's plane and A in front of B's: B comes first whichever is larger.
TEST_F(PolygonOrder, BehindComesFirstWhateverTheSizes) {
    for (const bool largeBehind : {false, true}) {
        KsClump* c = clump();
        KsPolygon* a = squareZ(c, 0, 0, 0, largeBehind ? 1 : 3);
        KsPolygon* b = squareZ(c, 0.5, 0, -2, largeBehind ? 3 : 1);
        ASSERT_EQ(KsBuildClumpOrder(c), -1);
        const auto order = ordered(c);
        ASSERT_EQ(order.size(), 2u);
        EXPECT_EQ(order[0], b) << largeBehind;
        EXPECT_EQ(order[1], a) << largeBehind;
        EXPECT_EQ(c->orderFirstGroupFlag, 0);
    }
}

TEST_F(PolygonOrder, BuildIsPutOffWhileDeferred) {
    KsClump* c = clump();
    ksAddBox(c, 0, 0, 0, 1, 1, 1);
    c->orderDeferDepth = 1;
    EXPECT_EQ(KsBuildClumpOrder(c), -1);
    EXPECT_EQ(c->orderGroupCounts, nullptr);
    EXPECT_EQ(c->orderedPolygons, nullptr);
    c->orderDeferDepth = 0;
    EXPECT_EQ(KsBuildClumpOrder(c), -1);
    EXPECT_NE(c->orderGroupCounts, nullptr);
}

TEST_F(PolygonOrder, ClumpWithoutPolygonsHasNoOrderAndDrawsNothing) {
    KsClump* c = clump();
    KsClumpAppendVertex(c, 0, 0, -5 * KS_FIXED_ONE);
    KsClumpAppendVertex(c, KS_FIXED_ONE, 0, -5 * KS_FIXED_ONE);
    EXPECT_EQ(KsBuildClumpOrder(c), -1);
    EXPECT_EQ(c->orderGroupCounts, nullptr);
    EXPECT_EQ(c->orderedPolygons, nullptr);
    KsRect rect{0, 0, 10, 10};
    KsDrawClumpPolygons(KsDrawPolygon, c, &rect);
    EXPECT_TRUE(ksRecordedEvents().empty());
}

// Editing (Editable) leaves mode 1 and releases the order; leaving Editable rebuilds it;
// destroying a polygon releases it too, so no freed polygon is ever drawn.
TEST_F(PolygonOrder, OrderFollowsTheHints) {
    KsClump* c = clump();
    const auto faces = ksAddBox(c, 0, 0, 0, 1, 1, 1);
    KsBuildClumpOrder(c);
    ASSERT_NE(c->orderedPolygons, nullptr);
    KsAddClumpHints(c, KS_HINT_EDITABLE);
    EXPECT_EQ(c->orderedPolygons, nullptr);
    EXPECT_EQ(c->orderGroupCounts, nullptr);
    KsRemoveClumpHints(c, KS_HINT_EDITABLE);
    ASSERT_NE(c->orderedPolygons, nullptr);
    EXPECT_EQ(ordered(c).size(), 6u);

    KsDestroyPolygon(faces[2]);
    EXPECT_EQ(c->orderedPolygons, nullptr);
    EXPECT_NE(c->hints & KS_HINT_EDITABLE, 0);
}

TEST_F(PolygonOrder, LargeClumpsAreKeptOutOfModeOne) {
    KsClump* c = KsCreateClump(4, 8);
    clumps.push_back(c);
    KsSetClumpHints(c, 0);
    KsClumpAppendVertex(c, 0, 0, 0);
    KsClumpAppendVertex(c, KS_FIXED_ONE, 0, 0);
    KsClumpAppendVertex(c, 0, KS_FIXED_ONE, 0);
    for (int i = 0; i < 1001; ++i) {
        int32_t idx[3] = {1, 2, 3};
        KsClumpAppendPolygon(c, 3, idx);
    }
    KsSetClumpHints(c, KS_HINT_HS);
    EXPECT_EQ(c->hints & (KS_HINT_HS | KS_HINT_EDITABLE), KS_HINT_HS | KS_HINT_EDITABLE);
    EXPECT_EQ(c->orderedPolygons, nullptr);
}

// Building directly for a clump far above a thousand polygons: the working lists grow with it.
TEST_F(PolygonOrder, BuildsForClumpsOfAnySize) {
    KsClump* c = clump();
    for (int i = 0; i < 1500; ++i) squareZ(c, (i % 40) * 3.0, (i / 40) * 3.0, -(i % 7) * 0.5, 1.0);
    ASSERT_EQ(KsBuildPolygonOrder(c), -1);
    const auto order = ordered(c);
    EXPECT_EQ(order.size(), 1500u);
    std::vector<KsPolygon*> sorted(order), listed;
    for (int32_t i = 0; i < c->renderPolygons->count; ++i)
        listed.push_back(static_cast<KsPolygon*>(c->renderPolygons->items[i]));
    std::sort(sorted.begin(), sorted.end());
    std::sort(listed.begin(), listed.end());
    EXPECT_EQ(sorted, listed);   // every drawn polygon exactly once
}

TEST_F(PolygonOrder, FailedBuildLeavesNoOrder) {
    KsClump* c = clump();
    ksAddBox(c, 0, 0, 0, 1, 1, 1);
    for (int32_t n = 0; n < 40; ++n) {
        ks::failAllocationAfter(n);
        const int32_t result = KsBuildPolygonOrder(c);
        ks::failAllocationAfter(-1);
        if (result == -1) break;
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY) << n;
        EXPECT_EQ(c->orderedPolygons, nullptr) << n;
        EXPECT_EQ(c->orderGroupCounts, nullptr) << n;
    }
    EXPECT_NE(c->orderedPolygons, nullptr);
}

// The four drawing loops: groups alternate between the two routines from the first flag on,
// and each loop puts the group's routine where its stage chain ends.
TEST_F(PolygonOrder, GroupsAlternateBetweenTheRoutines) {
    KsClump* c = clump();
    std::vector<KsPolygon*> p;
    for (int i = 0; i < 5; ++i) p.push_back(squareZ(c, i * 0.1, 0, 0, 0.05));
    // Screen positions for the loops without the near plane; camera-space ones (x, y over a
    // depth of 2.0) for those with it. Every square faces the viewer and lies on screen.
    auto place = [&](bool cameraSpace) {
        for (KsPolygon* q : p)
            for (int32_t k = 0; k < q->vertexCount; ++k) {
                KsVertex* v = q->vertices[k];
                const double x = v->x / 65536.0, y = v->y / 65536.0;
                v->sx = fx(cameraSpace ? x * 200 : 100 + x * 100);
                v->sy = fx(cameraSpace ? -y * 200 : 100 - y * 100);
                v->cz = fx(2.0);
            }
    };
    ks::setNearClipWindow(KS_FIXED_ONE, fx(100), fx(100));
    const int32_t counts[] = {2, 1, 2, 0};
    struct Run {
        KsPolygonStage first;
        KsPolygonStage nearNext;
        int32_t firstFlag;
    } runs[] = {{KsDrawPolygon, nullptr, 1},
                {KsClipPolygon2D, nullptr, 0},
                {KsNearClipPolygon, KsDrawPolygon, 1},
                {KsNearClipPolygon, KsClipPolygon2D, 0}};
    for (const Run& run : runs) {
        place(run.first == KsNearClipPolygon);
        KsSetPolygonDrawer(KsDrawPolygon, 0xf, 1000, 1000);
        if (run.nearNext != nullptr) KsSetNearClipNext(run.nearNext);
        ksClearRecording();
        KsDrawOrderedPolygons(run.first, c, counts, p.data(), run.firstFlag);
        const auto draws = ksRecordedDraws();
        ASSERT_EQ(draws.size(), 5u);
        const bool startZ = run.firstFlag != 0;
        const bool expectZ[5] = {startZ, startZ, !startZ, startZ, startZ};
        for (int i = 0; i < 5; ++i) {
            EXPECT_EQ(draws[i].withZ, expectZ[i]) << i;
            EXPECT_EQ(draws[i].parent, p[i]) << i;
        }
    }
}

//------------------------------------------------------------------------------------------
// Back to front: from any viewpoint, no polygon is drawn after one that hides part of it.
//------------------------------------------------------------------------------------------
struct D3 { double x, y, z; };
D3 operator-(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }
D3 operator+(D3 a, D3 b) { return {a.x + b.x, a.y + b.y, a.z + b.z}; }
D3 operator*(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
D3 cross(D3 a, D3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
D3 unitOf(D3 a) { return a * (1 / std::sqrt(dot(a, a))); }

struct D2 { double x, y; };
double cross2(D2 o, D2 a, D2 b) { return (a.x - o.x) * (b.y - o.y) - (a.y - o.y) * (b.x - o.x); }
double area2(const std::vector<D2>& p) {
    double s = 0;
    for (std::size_t i = 0; i < p.size(); ++i) s += p[i].x * p[(i + 1) % p.size()].y - p[(i + 1) % p.size()].x * p[i].y;
    return s / 2;
}
// The part of convex p inside convex q (both counter-clockwise).
std::vector<D2> intersect(std::vector<D2> p, const std::vector<D2>& q) {
    for (std::size_t e = 0; e < q.size() && !p.empty(); ++e) {
        const D2 a = q[e], b = q[(e + 1) % q.size()];
        std::vector<D2> out;
        D2 prev = p.back();
        for (const D2& cur : p) {
            const double dc = cross2(a, b, cur), dp = cross2(a, b, prev);
            if (dc >= 0) {
                if (dp < 0) out.push_back({prev.x + (cur.x - prev.x) * dp / (dp - dc), prev.y + (cur.y - prev.y) * dp / (dp - dc)});
                out.push_back(cur);
            } else if (dp >= 0) {
                out.push_back({prev.x + (cur.x - prev.x) * dp / (dp - dc), prev.y + (cur.y - prev.y) * dp / (dp - dc)});
            }
            prev = cur;
        }
        p = out;
    }
    return p;
}

// Every pair of polygons that both face the eye and are not both in z-buffered groups: the
// one drawn first must not lie in front of the other anywhere their screen areas overlap.
// Returns the number of overlapping pairs checked; violations fail the test.
int checkBackToFront(const KsClump* c, const std::vector<KsPolygon*>& order, D3 eye, D3 target, const char* what) {
    std::vector<int> zGroup(order.size());
    bool withZ = c->orderFirstGroupFlag != 0;
    std::size_t at = 0;
    for (const int32_t* n = c->orderGroupCounts; *n != 0; ++n, withZ = !withZ)
        for (int32_t k = 0; k < *n; ++k) zGroup[at++] = withZ;
    const D3 f = unitOf(target - eye), r = unitOf(cross(f, D3{0, 1, 0})), u = cross(r, f);
    struct Seen { bool front; std::vector<D2> screen; D3 n; double d; };
    std::vector<Seen> seen;
    for (KsPolygon* p : order) {
        std::vector<D3> w;
        for (int32_t k = 0; k < p->vertexCount; ++k)
            w.push_back({p->vertices[k]->x / 65536.0, p->vertices[k]->y / 65536.0, p->vertices[k]->z / 65536.0});
        Seen s;
        s.n = unitOf(cross(w[1] - w[0], w[2] - w[0]));
        s.d = dot(s.n, w[0]);
        s.front = dot(s.n, eye) - s.d > 1e-6;
        for (const D3& q : w) {
            const D3 v = q - eye;
            s.front = s.front && dot(v, f) > 0.01;
            s.screen.push_back({dot(v, r) / dot(v, f), dot(v, u) / dot(v, f)});
        }
        if (area2(s.screen) < 0) std::reverse(s.screen.begin(), s.screen.end());
        seen.push_back(s);
    }
    int checked = 0;
    for (std::size_t i = 0; i < order.size(); ++i) {
        for (std::size_t j = i + 1; j < order.size(); ++j) {
            if (!seen[i].front || !seen[j].front || (zGroup[i] && zGroup[j])) continue;
            const auto overlap = intersect(seen[i].screen, seen[j].screen);
            if (overlap.size() < 3 || area2(overlap) < 1e-7) continue;
            D2 m{0, 0};
            for (const D2& q : overlap) m = {m.x + q.x / overlap.size(), m.y + q.y / overlap.size()};
            const D3 ray = f + r * m.x + u * m.y;
            auto depth = [&](const Seen& s) { return (s.d - dot(s.n, eye)) / dot(s.n, ray); };
            ++checked;
            EXPECT_GE(depth(seen[i]) + 1e-6, depth(seen[j])) << what << ": polygon " << i << " is drawn before "
                                                              << j << " but lies in front of it";
        }
    }
    return checked;
}

// A convex polygon through the internal operations, wound so that its front faces away from
// the point `inside` (or toward it, for the walls of a room).
KsPolygon* addFace(KsClump* c, std::vector<D3> points, D3 inside, bool facingInside = false) {
    const D3 n = cross(points[1] - points[0], points[2] - points[0]);
    if ((dot(n, points[0] - inside) < 0) != facingInside) std::reverse(points.begin(), points.end());
    std::vector<int32_t> indices;
    for (const D3& q : points) indices.push_back(KsClumpAppendVertex(c, fx(q.x), fx(q.y), fx(q.z)));
    return KsClumpAppendPolygon(c, static_cast<int32_t>(indices.size()), indices.data());
}

// A prism over a random convex base in the x-z plane.
void addPrism(KsClump* c, std::mt19937& rng, D3 at, double radius, double height) {
    std::uniform_real_distribution<double> unit(0, 1);
    const int n = 3 + static_cast<int>(unit(rng) * 6);
    std::vector<D3> bottom, top;
    for (int k = 0; k < n; ++k) {
        const double a = 6.2832 * (k + 0.3 * unit(rng)) / n;
        bottom.push_back(at + D3{radius * std::cos(a), 0, radius * std::sin(a)});
        top.push_back(bottom.back() + D3{0, height, 0});
    }
    const D3 centre = at + D3{0, height / 2, 0};
    addFace(c, bottom, centre);
    addFace(c, top, centre);
    for (int k = 0; k < n; ++k) addFace(c, {bottom[k], bottom[(k + 1) % n], top[(k + 1) % n], top[k]}, centre);
}

// Small scenes of convex pieces, each seen from many directions: a convex solid alone, a
// solid standing on a floor inside a room (walls facing in), and a stack of parallel quads
// facing either way.
TEST_F(PolygonOrder, OrderIsBackToFrontFromEveryViewpoint) {
    std::mt19937 rng(3);
    std::uniform_real_distribution<double> unit(0, 1);
    auto around = [&](D3 target, double distance) {
        const double a = unit(rng) * 6.2832, b = (unit(rng) - 0.5) * 2.6;
        return target + D3{std::cos(a) * std::cos(b), std::sin(b), std::sin(a) * std::cos(b)} * distance;
    };
    int checked = 0;
    for (int scene = 0; scene < 8; ++scene) {
        KsClump* solid = clump();
        addPrism(solid, rng, {0, -1, 0}, 1 + unit(rng), 0.5 + 2 * unit(rng));
        ASSERT_EQ(KsBuildClumpOrder(solid), -1);
        for (int view = 0; view < 20; ++view)
            checked += checkBackToFront(solid, ordered(solid), around({0, 0, 0}, 12), {0, 0, 0}, "solid");

        // The room: 20 x 8 x 20, its floor at y = 0; the solid stands on the floor.
        KsClump* room = clump();
        const double w = 10, h = 8;
        const D3 mid{0, h / 2, 0};
        auto corner = [&](int i) { return D3{(i & 1) ? w : -w, (i & 2) ? h : 0, (i & 4) ? w : -w}; };
        const int walls[6][4] = {{0, 1, 5, 4}, {2, 3, 7, 6}, {0, 2, 6, 4}, {1, 3, 7, 5}, {0, 1, 3, 2}, {4, 5, 7, 6}};
        for (const auto& wall : walls)
            addFace(room, {corner(wall[0]), corner(wall[1]), corner(wall[2]), corner(wall[3])}, mid, true);
        addPrism(room, rng, {(unit(rng) - 0.5) * 8, 0, (unit(rng) - 0.5) * 8}, 1 + unit(rng), 1 + 3 * unit(rng));
        ASSERT_EQ(KsBuildClumpOrder(room), -1);
        for (int view = 0; view < 20; ++view) {
            // An eye inside the room, clear of the solid (which lies within 2 of the floor centre
            // area and below 4 high), looking at the middle of the floor.
            D3 eye{(unit(rng) - 0.5) * 18, 4.5 + unit(rng) * 3, (unit(rng) - 0.5) * 18};
            checked += checkBackToFront(room, ordered(room), eye, {0, 0.5, 0}, "room");
        }

        KsClump* stack = clump();
        for (int k = 0; k < 6; ++k) {
            const double z = k * 0.7 + unit(rng) * 0.3, x = (unit(rng) - 0.5) * 3, y = (unit(rng) - 0.5) * 3;
            const double sx = 0.5 + unit(rng) * 2, sy = 0.5 + unit(rng) * 2;
            const D3 front{0, 0, unit(rng) < 0.5 ? z + 1 : z - 1};   // which way the quad faces
            addFace(stack, {{x - sx, y - sy, z}, {x + sx, y - sy, z}, {x + sx, y + sy, z}, {x - sx, y + sy, z}}, front, true);
        }
        ASSERT_EQ(KsBuildClumpOrder(stack), -1);
        for (int view = 0; view < 20; ++view)
            checked += checkBackToFront(stack, ordered(stack), around({0, 0, 2}, 15), {0, 0, 2}, "stack");
    }
    EXPECT_GT(checked, 200);
}

}  // namespace
