// The near-plane stage and the screen clipper, against a double-precision polygon clipper.
#include <gtest/gtest.h>

#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <random>
#include <vector>

#include "core/clip.h"
#include "core/device.h"
#include "core/projection.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "test_values.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

struct P2 { double x, y; };
struct P3 { double x, y, z; };

// Sutherland-Hodgman in double precision, each pass starting with the edge from the last
// vertex to the first, as the clippers do.
template <class P, class Inside, class Cut>
std::vector<P> clipPass(const std::vector<P>& in, Inside inside, Cut cut) {
    std::vector<P> out;
    if (in.empty()) return out;
    P prev = in.back();
    for (const P& cur : in) {
        if (inside(cur)) {
            if (!inside(prev)) out.push_back(cut(cur, prev));
            out.push_back(cur);
        } else if (inside(prev)) {
            out.push_back(cut(prev, cur));
        }
        prev = cur;
    }
    return out;
}

std::vector<P3> clipNear(const std::vector<P3>& in, double nearZ) {
    return clipPass(in, [&](const P3& p) { return p.z >= nearZ; }, [&](const P3& f, const P3& b) {
        const double t = (f.z - nearZ) / (f.z - b.z);
        return P3{f.x + t * (b.x - f.x), f.y + t * (b.y - f.y), nearZ};
    });
}

std::vector<P2> clipRect(std::vector<P2> p, double w, double h) {
    auto cutX = [](double edge) {
        return [edge](const P2& i, const P2& o) { return P2{edge, i.y + (edge - i.x) / (o.x - i.x) * (o.y - i.y)}; };
    };
    auto cutY = [](double edge) {
        return [edge](const P2& i, const P2& o) { return P2{i.x + (edge - i.y) / (o.y - i.y) * (o.x - i.x), edge}; };
    };
    p = clipPass(p, [](const P2& v) { return v.x >= 0; }, cutX(0));
    p = clipPass(p, [w](const P2& v) { return v.x <= w; }, cutX(w));
    p = clipPass(p, [](const P2& v) { return v.y >= 0; }, cutY(0));
    p = clipPass(p, [h](const P2& v) { return v.y <= h; }, cutY(h));
    return p;
}

// Positive for counter-clockwise on a y-down screen.
double area(const std::vector<P2>& p) {
    double twice = 0;
    for (std::size_t i = 0; i < p.size(); ++i) {
        const P2& a = p[i];
        const P2& b = p[(i + 1) % p.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return -twice / 2;
}

// A polygon record over its own vertex records, as a clump's polygon would be.
class TestPolygon {
public:
    explicit TestPolygon(std::vector<KsVertex> vertices) : vertices_(std::move(vertices)) {
        const std::size_t n = vertices_.size();
        polygon = static_cast<KsPolygon*>(std::calloc(1, offsetof(KsPolygon, vertices) + n * sizeof(KsVertex*)));
        polygon->vertexCount = static_cast<uint16_t>(n);
        polygon->parent = polygon;
        polygon->material.color = 0x55;
        for (std::size_t i = 0; i < n; ++i) polygon->vertices[i] = &vertices_[i];
    }
    ~TestPolygon() { std::free(polygon); }
    TestPolygon(const TestPolygon&) = delete;
    TestPolygon& operator=(const TestPolygon&) = delete;
    KsVertex& vertex(std::size_t i) { return vertices_[i]; }
    KsPolygon* polygon;

private:
    std::vector<KsVertex> vertices_;
};

// Camera-space vertices as the transform-only projection leaves them.
KsVertex cameraVertex(double x, double y, double z, uint32_t uv = 0) {
    KsVertex v{};
    v.sx = fxRounded(x);
    v.sy = fxRounded(y);
    v.cz = fxRounded(z);
    v.uv = uv;
    return v;
}

KsVertex screenVertex(double x, double y, double cz = 1.0, int32_t depth = 1000) {
    KsVertex v{};
    v.sx = fxRounded(x);
    v.sy = fxRounded(y);
    v.cz = fxRounded(cz);
    v.depth = depth;
    return v;
}

constexpr int32_t kWidth = 320, kHeight = 200;
constexpr double kCentreX = 160, kCentreY = 100;

class Clipping : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        camera.projection = KS_PROJECTION_PERSPECTIVE;
        KsCurrentCamera = &camera;
        KsSetDepthRange(kOne, 100 * kOne);
        ks::setNearClipWindow(kOne, fxRounded(kCentreX), fxRounded(kCentreY));
        KsSetNearClipNext(ksRecordStage);
        KsSetPolygonDrawer(ksRecordStage, 0xf, kWidth, kHeight);
        ksClearRecording();
    }
    void TearDown() override {
        KsCurrentCamera = nullptr;
        KsLibraryTest::TearDown();
    }
    // Camera-space points projected in double precision (perspective unless parallel).
    static std::vector<P2> project(const std::vector<P3>& p, bool parallel = false) {
        std::vector<P2> s;
        for (const P3& v : p)
            s.push_back(parallel ? P2{kCentreX + v.x, kCentreY + v.y} : P2{kCentreX + v.x / v.z, kCentreY + v.y / v.z});
        return s;
    }
    // Reverses the points when they would face away once projected.
    static void faceViewer(std::vector<P3>& p, bool parallel = false) {
        std::vector<P3> front;
        for (const P3& v : p) front.push_back({v.x, v.y, std::max(v.z, 1.0)});
        if (area(project(front, parallel)) < 0) std::reverse(p.begin(), p.end());
    }
    static std::vector<KsVertex> records(const std::vector<P3>& p) {
        std::vector<KsVertex> v;
        for (const P3& q : p) v.push_back(cameraVertex(q.x, q.y, q.z));
        return v;
    }
    // What the near-plane stage passes on of the points, turned to face the viewer first.
    static std::vector<KsRecordedEvent> nearClipped(std::vector<P3>& p) {
        ksClearRecording();
        faceViewer(p);
        TestPolygon polygon(records(p));
        KsNearClipPolygon(polygon.polygon);
        return ksRecordedDraws();
    }
    KsCamera camera{};
};

// A vertex exactly at the near distance is in front: a triangle with one vertex there, and one
// lying in the near plane itself, go on unclipped.
TEST_F(Clipping, VertexExactlyAtTheNearDistanceIsInFront) {
    const std::vector<std::vector<P3>> cases = {{{0, 0, 1.0}, {80, 0, 2.0}, {0, 60, 2.0}},
                                                {{0, 0, 1.0}, {80, 0, 1.0}, {0, 60, 1.0}}};
    for (std::vector<P3> tri : cases) {
        SCOPED_TRACE(tri[1].z);
        const auto draws = nearClipped(tri);
        ASSERT_EQ(draws.size(), 1u);
        ASSERT_EQ(draws[0].vertices.size(), 3u);
        const auto expected = project(tri);
        for (std::size_t i = 0; i < 3; ++i) {
            EXPECT_EQ(draws[0].vertices[i].flags, 0);
            EXPECT_NEAR(fl(draws[0].vertices[i].sx), expected[i].x, 1e-4);
            EXPECT_NEAR(fl(draws[0].vertices[i].sy), expected[i].y, 1e-4);
        }
        for (const KsRecordedVertex& v : draws[0].vertices) {
            if (v.cz == kOne) {
                EXPECT_NEAR(v.depth, 32703, 1);
            }
        }
    }
}

TEST_F(Clipping, VertexJustBehindMakesAQuad) {
    std::vector<P3> tri = {{0, 0, 0.99}, {80, 0, 2.0}, {0, 60, 2.0}};
    const auto draws = nearClipped(tri);
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_EQ(draws[0].vertices.size(), 4u);
    int onPlane = 0;
    for (const KsRecordedVertex& v : draws[0].vertices) {
        if (v.flags == KS_VERTEX_NEAR_CLIPPED) {
            ++onPlane;
            EXPECT_EQ(v.depth, 0x7fbf);
            EXPECT_EQ(v.cz, kOne);
        } else {
            EXPECT_EQ(v.flags, 0);
        }
    }
    EXPECT_EQ(onPlane, 2);
    EXPECT_NEAR(ksRecordedArea(draws[0]), area(project(clipNear(tri, 1.0))), 1e-2);
}

TEST_F(Clipping, NearPlaneDropsWhatCannotBeSeen) {
    std::vector<P3> behind = {{0, 0, 0.5}, {80, 0, 0.9}, {0, 60, 0.2}};
    faceViewer(behind);
    TestPolygon a(records(behind));
    KsNearClipPolygon(a.polygon);
    std::vector<P3> away = {{0, 0, 2.0}, {80, 0, 2.0}, {0, 60, 2.0}};
    faceViewer(away);
    std::reverse(away.begin(), away.end());
    TestPolygon b(records(away));
    KsNearClipPolygon(b.polygon);
    std::vector<P3> awayClipped = {{0, 0, 0.5}, {80, 0, 2.0}, {0, 60, 2.0}};
    faceViewer(awayClipped);
    std::reverse(awayClipped.begin(), awayClipped.end());
    TestPolygon c(records(awayClipped));
    KsNearClipPolygon(c.polygon);
    EXPECT_TRUE(ksRecordedDraws().empty());
}

// Picking tells which polygon it hit from what reaches its stage: the near-plane copy must
// carry the source's parent (for a triangle, the whole polygon) and clump.
TEST_F(Clipping, NearPlaneCopyCarriesTheSourcesParent) {
    std::vector<P3> tri = {{0, 0, 0.5}, {80, 0, 2.0}, {0, 60, 2.0}};
    faceViewer(tri);
    TestPolygon whole(records(tri));
    TestPolygon triangle(records(tri));
    triangle.polygon->parent = whole.polygon;
    KsClump* clump = reinterpret_cast<KsClump*>(&whole);
    triangle.polygon->clump = clump;
    KsNearClipPolygon(triangle.polygon);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_NE(draws[0].polygon, triangle.polygon);
    EXPECT_EQ(draws[0].parent, whole.polygon);
    EXPECT_EQ(draws[0].clump, clump);
    EXPECT_EQ(draws[0].color, 0x55);
}

// Seeded convex polygons in planes that cross the near plane, perspective and parallel.
TEST_F(Clipping, NearPlaneMatchesADoubleClipper) {
    std::mt19937 rng(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (const bool parallel : {false, true}) {
        camera.projection = parallel ? KS_PROJECTION_PARALLEL : KS_PROJECTION_PERSPECTIVE;
        KsSetDepthRange(kOne, 100 * kOne);
        for (int trial = 0; trial < 40; ++trial) {
            const int n = 3 + trial % 7;
            const double cz = 1.0 + unit(rng) * 0.8, tiltX = unit(rng) * 0.02, tiltY = unit(rng) * 0.02;
            std::vector<P3> poly;
            for (int k = 0; k < n; ++k) {
                const double a = 6.2831853 * k / n;
                const double x = 60 * std::cos(a), y = 50 * std::sin(a);
                poly.push_back({x, y, cz + tiltX * x + tiltY * y});
            }
            faceViewer(poly, parallel);
            TestPolygon p(records(poly));
            ksClearRecording();
            KsNearClipPolygon(p.polygon);
            const auto expected = project(clipNear(poly, 1.0), parallel);
            const auto draws = ksRecordedDraws();
            if (expected.size() < 3 || area(expected) <= 0) continue;   // nothing or edge-on
            ASSERT_EQ(draws.size(), 1u) << trial;
            ASSERT_EQ(draws[0].vertices.size(), expected.size()) << trial;
            // The edge fraction is a 16.16 number: a new vertex may be off by the edge's
            // length over 65536, a few thousandths of a pixel here.
            for (std::size_t i = 0; i < expected.size(); ++i) {
                EXPECT_NEAR(fl(draws[0].vertices[i].sx), expected[i].x, 4e-3) << trial << " " << i;
                EXPECT_NEAR(fl(draws[0].vertices[i].sy), expected[i].y, 4e-3) << trial << " " << i;
            }
        }
    }
}

TEST_F(Clipping, ScreenClipperDropsAndPassesWholePolygons) {
    TestPolygon left({screenVertex(-50, 10), screenVertex(-10, 100), screenVertex(-1, 20)});
    KsClipPolygon2D(left.polygon);
    EXPECT_TRUE(ksRecordedDraws().empty());

    // A vertex exactly on the right or bottom edge is inside.
    TestPolygon touching({screenVertex(100, 10), screenVertex(100, 200), screenVertex(320, 50)});
    KsClipPolygon2D(touching.polygon);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    EXPECT_EQ(draws[0].polygon, touching.polygon);
}

TEST_F(Clipping, LeftEdgeOnly) {
    TestPolygon p({screenVertex(-40, 20), screenVertex(30, 150), screenVertex(60, 40)});
    KsClipPolygon2D(p.polygon);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    ASSERT_LE(draws[0].vertices.size(), 4u);
    int made = 0;
    for (const KsRecordedVertex& v : draws[0].vertices) {
        if (v.flags == KS_VERTEX_SCREEN_CLIPPED) {
            ++made;
            EXPECT_EQ(v.sx, 0);
        }
        EXPECT_GE(v.sx, 0);
    }
    EXPECT_EQ(made, 2);
    EXPECT_EQ(draws[0].parent, draws[0].polygon);   // a clipped copy is its own parent
    EXPECT_EQ(draws[0].color, 0x55);
}

// Seeded polygons across every edge and corner: every vertex inside the viewport, area as a
// double-precision clipper gives it.
TEST_F(Clipping, ScreenClipperMatchesADoubleClipper) {
    std::mt19937 rng(9);
    std::uniform_real_distribution<double> cx(-150, 470), cy(-120, 320), r(20, 400);
    int drawn = 0;
    for (int trial = 0; trial < 300; ++trial) {
        const int n = 3 + trial % 9;
        const double x0 = cx(rng), y0 = cy(rng), rx = r(rng), ry = r(rng);
        std::vector<P2> poly;
        std::vector<KsVertex> v;
        for (int k = 0; k < n; ++k) {
            const double a = -6.2831853 * k / n;   // counter-clockwise on a y-down screen
            poly.push_back({x0 + rx * std::cos(a), y0 + ry * std::sin(a)});
            v.push_back(screenVertex(poly.back().x, poly.back().y));
        }
        TestPolygon p(std::move(v));
        ksClearRecording();
        KsClipPolygon2D(p.polygon);
        const auto expected = clipRect(poly, kWidth, kHeight);
        const auto draws = ksRecordedDraws();
        if (expected.size() < 3 || area(expected) < 1e-3) {
            EXPECT_TRUE(draws.empty() || std::fabs(ksRecordedArea(draws[0])) < 1e-2) << trial;
            continue;
        }
        ++drawn;
        ASSERT_EQ(draws.size(), 1u) << trial;
        for (const KsRecordedVertex& q : draws[0].vertices) {
            EXPECT_GE(q.sx, 0);
            EXPECT_LE(q.sx, kWidth * kOne);
            EXPECT_GE(q.sy, 0);
            EXPECT_LE(q.sy, kHeight * kOne);
        }
        // A new vertex can be off by its edge's length over 65536 (a 16.16 fraction), at most
        // 0.015 px here; along the outline that moves the area by at most that much per unit
        // of perimeter.
        double perimeter = 0;
        for (std::size_t i = 0; i < expected.size(); ++i)
            perimeter += std::hypot(expected[i].x - expected[(i + 1) % expected.size()].x,
                                    expected[i].y - expected[(i + 1) % expected.size()].y);
        EXPECT_NEAR(ksRecordedArea(draws[0]), area(expected), 0.015 * perimeter) << trial;
    }
    EXPECT_GT(drawn, 100);
}

// Across a steep change of depth, texel coordinates move by the camera-space fraction s, not
// by the screen fraction t; untextured polygons leave the new vertex's uv alone.
TEST_F(Clipping, TexelsFollowCameraSpace) {
    auto uv = [](double u, double v) { return static_cast<uint32_t>(u * 256) | static_cast<uint32_t>(v * 256) << 16; };
    KsVertex in = screenVertex(10, 100, 1.0, 30000), out = screenVertex(-30, 100, 10.0, 3000);
    KsVertex third = screenVertex(10, 50, 1.0, 30000);
    in.uv = uv(10, 20);
    out.uv = uv(50, 60);
    third.uv = uv(10, 10);
    const double t = 10.0 / 40.0, s = t * 1.0 / (10.0 + t * (1.0 - 10.0));
    for (const bool textured : {true, false}) {
        TestPolygon p({in, out, third});
        int dummy = 0;
        if (textured) p.polygon->material.texture = reinterpret_cast<KsTexture*>(&dummy);
        ksClearRecording();
        KsClipPolygon2D(p.polygon);
        const auto draws = ksRecordedDraws();
        ASSERT_EQ(draws.size(), 1u);
        const KsRecordedVertex* made = nullptr;
        for (const KsRecordedVertex& v : draws[0].vertices)
            if (v.flags == KS_VERTEX_SCREEN_CLIPPED && v.sy == fxRounded(100)) made = &v;
        ASSERT_NE(made, nullptr);
        EXPECT_NEAR(made->depth, 30000 + t * (3000 - 30000), 1);
        EXPECT_NEAR(fl(made->cz), 1.0 + s * 9.0, 1e-3);
        if (textured) {
            EXPECT_NEAR((made->uv & 0xFFFF) / 256.0, 10 + s * 40, 2 / 256.0);
            EXPECT_NEAR((made->uv >> 16) / 256.0, 20 + s * 40, 2 / 256.0);
        } else {
            // The pool vertex still holds what the textured run left there.
            EXPECT_NEAR((made->uv & 0xFFFF) / 256.0, 10 + s * 40, 2 / 256.0);
        }
    }
}

// The largest polygon (256 vertices), not convex, through the near plane and then every
// screen edge: a star whose spikes cross each boundary many times. Nothing is written past a
// buffer (the sanitizers watch), everything lands in the viewport, the area is right.
TEST_F(Clipping, LargestNonConvexPolygonThroughBothClippers) {
    KsSetNearClipNext(KsClipPolygon2D);
    for (const double tilt : {0.0, 0.004}) {
        std::vector<P3> star;
        for (int k = 0; k < 256; ++k) {
            const double a = -6.2831853 * k / 256;
            const double radius = k % 2 == 0 ? 30 : 900;   // vertex 1 a convex tip: it decides facing
            const double x = radius * std::cos(a), y = radius * std::sin(a) * 0.6;
            star.push_back({x, y, 1.5 + tilt * x});
        }
        TestPolygon p(records(star));
        ksClearRecording();
        KsNearClipPolygon(p.polygon);
        const auto draws = ksRecordedDraws();
        ASSERT_EQ(draws.size(), 1u);
        for (const KsRecordedVertex& q : draws[0].vertices) {
            EXPECT_GE(q.sx, 0);
            EXPECT_LE(q.sx, kWidth * kOne);
            EXPECT_GE(q.sy, 0);
            EXPECT_LE(q.sy, kHeight * kOne);
        }
        const auto expected = clipRect(project(clipNear(star, 1.0)), kWidth, kHeight);
        EXPECT_NEAR(ksRecordedArea(draws[0]), area(expected), 1e-3 * area(expected));
    }
}

// A comb whose teeth cross the left edge one after another: the pass adds half as many
// vertices again, the most one pass can add.
TEST_F(Clipping, CombGrowsByHalfInOnePass) {
    std::vector<P2> comb;
    std::vector<KsVertex> v;
    const int teeth = 128;
    for (int k = 0; k < teeth; ++k) {
        const double y = 10 + k * (180.0 / teeth);
        comb.push_back({-5, y});
        comb.push_back({5, y + 0.5});
    }
    comb.push_back({300, 190});
    comb.push_back({300, 10});
    std::reverse(comb.begin(), comb.end());
    for (const P2& q : comb) v.push_back(screenVertex(q.x, q.y));
    ASSERT_EQ(v.size(), 258u);
    v.resize(256);
    comb.resize(256);
    TestPolygon p(std::move(v));
    KsClipPolygon2D(p.polygon);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 1u);
    const auto expected = clipRect(comb, kWidth, kHeight);
    EXPECT_EQ(draws[0].vertices.size(), expected.size());
    EXPECT_GE(draws[0].vertices.size(), 380u);
    EXPECT_NEAR(std::fabs(ksRecordedArea(draws[0])), std::fabs(area(expected)), 1e-2);
}

TEST_F(Clipping, DrawersCallThePolygonsOwnRoutines) {
    ksInstallRecordingDevice();
    TestPolygon p({screenVertex(10, 10), screenVertex(10, 50), screenVertex(50, 10)});
    p.polygon->material.renderFn = KsDevice.drawSolidVertex;
    p.polygon->material.renderFnZ = KsDevice.drawSolidVertexZ;
    KsDrawPolygon(p.polygon);
    KsDrawPolygonZ(p.polygon);
    const auto draws = ksRecordedDraws();
    ASSERT_EQ(draws.size(), 2u);
    EXPECT_EQ(draws[0].slot, 23);
    EXPECT_EQ(draws[1].slot, 24);
    EXPECT_EQ(draws[1].polygon, p.polygon);
}

TEST_F(Clipping, DrawerSettingsKeptByZero) {
    KsSetPolygonDrawer(KsDrawPolygonZ, 0x3, 640, 480);
    KsSetPolygonDrawer(KsDrawPolygon, 0, 0, 0);
    EXPECT_EQ(KsGetPolygonDrawer(), KsDrawPolygon);
    EXPECT_EQ(ks::screenClipEdgeMask(), 0x3);
    EXPECT_EQ(ks::screenClipWidth(), 640 * kOne);
    EXPECT_EQ(ks::screenClipHeight(), 480 * kOne);
    KsSetNearClipNext(KsClipPolygon2D);
    EXPECT_EQ(KsGetNearClipNext(), KsClipPolygon2D);
}

}  // namespace
