// Projection of vertex records, the depth range and the depth-draw flag.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <random>

#include "core/device.h"
#include "core/projection.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "test_values.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

class Projection : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        camera.projection = KS_PROJECTION_PERSPECTIVE;
        KsCurrentCamera = &camera;
    }
    void TearDown() override {
        KsCurrentCamera = nullptr;
        KsClearDepthDrawFlag();
        KsLibraryTest::TearDown();
    }
    KsCamera camera{};
};

KsMatrix identity() {
    KsMatrix m{};
    KsSetMatrixIdentityUnchecked(&m);
    return m;
}

KsVertex vertexAt(KsFixed x, KsFixed y, KsFixed z) {
    KsVertex v{};
    v.x = x;
    v.y = y;
    v.z = z;
    return v;
}

// The depth a perspective range (n, f) gives at camera depth z, in real numbers.
double referenceDepth(double n, double f, double z) {
    return 0x7f7f / (1 / n - 1 / f) * (1 / z - 1 / f) + 64;
}

TEST_F(Projection, PerspectiveRangeOneToHundredAndOne) {
    ASSERT_EQ(KsSetDepthRange(kOne, 101 * kOne), -1);
    EXPECT_EQ(ks::depthScale(), 32964);
    EXPECT_EQ(ks::depthOffset(), -262);
    const KsMatrix m = identity();
    for (double z : {1.0, 1.5, 2.0, 5.0, 10.0, 33.3, 50.0, 100.0, 101.0}) {
        KsVertex v = vertexAt(0, 0, fxRounded(z));
        KsProjectPoints(&v, 1, &m, 0, 0, KS_PROJECT_PERSPECTIVE);
        EXPECT_NEAR(v.depth, referenceDepth(1.0, 101.0, z), 2.0) << z;
    }
    KsVertex nearest = vertexAt(0, 0, kOne), farthest = vertexAt(0, 0, 101 * kOne);
    KsProjectPoints(&nearest, 1, &m, 0, 0, KS_PROJECT_PERSPECTIVE);
    KsProjectPoints(&farthest, 1, &m, 0, 0, KS_PROJECT_PERSPECTIVE);
    EXPECT_NEAR(nearest.depth, 32703, 1);
    EXPECT_EQ(farthest.depth, 64);
}

TEST_F(Projection, NarrowRangeIsWidened) {
    KsSetDepthRange(fxRounded(0.5), 2 * fxRounded(1.03));
    const int32_t scale = ks::depthScale(), offset = ks::depthOffset();
    KsSetDepthRange(kOne, fxRounded(1.03));
    EXPECT_EQ(ks::depthScale(), scale);
    EXPECT_EQ(ks::depthOffset(), offset);
}

TEST_F(Projection, ParallelRange) {
    camera.projection = KS_PROJECTION_PARALLEL;
    ks::setPickDepth(1234);
    ASSERT_EQ(KsSetDepthRange(0, kOne / 2), -1);
    EXPECT_EQ(ks::pickDepth(), 0);
    EXPECT_EQ(ks::depthScale(), kOne / 2);
    EXPECT_EQ(ks::depthOffset(), 0x7f7f0000);
    const KsMatrix m = identity();
    KsVertex v = vertexAt(0, 0, kOne / 2);
    KsProjectPoints(&v, 1, &m, 0, 0, KS_PROJECT_PARALLEL);
    EXPECT_EQ(v.depth, 0);

    // A range of 2.0 spans the depths 32639 (near) to 0 (far).
    KsSetDepthRange(kOne, 3 * kOne);
    KsVertex ends[2] = {vertexAt(0, 0, kOne), vertexAt(0, 0, 3 * kOne)};
    KsProjectPoints(ends, 2, &m, 0, 0, KS_PROJECT_PARALLEL);
    EXPECT_EQ(ends[0].depth, 32639);
    EXPECT_EQ(ends[1].depth, 0);
}

TEST_F(Projection, RangeNeedsACurrentCamera) {
    KsSetDepthRange(kOne, 101 * kOne);
    KsCurrentCamera = nullptr;
    EXPECT_EQ(KsSetDepthRange(2 * kOne, 3 * kOne), 0);
    EXPECT_EQ(ks::depthScale(), 32964);
    EXPECT_EQ(KsGetError(), KS_E_NONE);
}

TEST_F(Projection, DepthDrawFlag) {
    EXPECT_EQ(KsGetDepthDrawFlag(), 0);
    KsSetDepthDrawFlag();
    EXPECT_EQ(KsGetDepthDrawFlag(), -1);
    KsClearDepthDrawFlag();
    EXPECT_EQ(KsGetDepthDrawFlag(), 0);
}

TEST_F(Projection, ZBufferClearOfARectangleSet) {
    ksInstallRecordingDevice();
    KsClearZBufferRectSet(nullptr);
    EXPECT_TRUE(ksRecordedEvents().empty());
    KsRectNode third{nullptr, {5, 6, 7, 8}}, second{&third, {0, 0, 1, 1}}, first{&second, {10, 20, 30, 40}};
    KsClearZBufferRectSet(&first);
    const auto& events = ksRecordedEvents();
    ASSERT_EQ(events.size(), 3u);
    const KsRect expected[3] = {first.rect, second.rect, third.rect};
    for (int i = 0; i < 3; ++i) {
        EXPECT_EQ(events[i].kind, KsRecordKind::ClearZ);
        EXPECT_EQ(events[i].rect.x, expected[i].x);
        EXPECT_EQ(events[i].rect.width, expected[i].width);
    }
}

// What each mode writes into one record, with x = 3.0, y = -2.0 and the given depth.
TEST_F(Projection, ModesWriteTheirFields) {
    KsSetDepthRange(kOne, 101 * kOne);
    const KsMatrix m = identity();
    const KsFixed ox = 160 * kOne, oy = 100 * kOne;
    struct Case {
        int32_t mode;
        KsFixed z;
        KsFixed sx, sy;
        bool writesDepth;
    } cases[] = {
        {KS_PROJECT_PERSPECTIVE, 2 * kOne, ox + fxRounded(1.5), oy - kOne, true},
        {KS_PROJECT_PERSPECTIVE, 0, ox + 3 * kOne, oy - 2 * kOne, true},   // a / 0 gives a
        {KS_PROJECT_TRANSFORM, 2 * kOne, 3 * kOne, -2 * kOne, false},
        {KS_PROJECT_PARALLEL, 2 * kOne, ox + 3 * kOne, oy - 2 * kOne, true},
    };
    for (const Case& c : cases) {
        KsVertex v = vertexAt(3 * kOne, -2 * kOne, c.z);
        v.depth = 0x5A5A;
        KsProjectPoints(&v, 1, &m, ox, oy, c.mode);
        EXPECT_EQ(v.sx, c.sx) << c.mode;
        EXPECT_EQ(v.sy, c.sy) << c.mode;
        EXPECT_EQ(v.cz, c.z) << c.mode;
        if (!c.writesDepth) EXPECT_EQ(v.depth, 0x5A5A) << c.mode;
        else EXPECT_NE(v.depth, 0x5A5A) << c.mode;
    }
    KsVertex untouched = vertexAt(kOne, kOne, kOne);
    untouched.sx = untouched.sy = untouched.depth = untouched.cz = 77;
    KsProjectPoints(&untouched, 1, &m, ox, oy, 7);
    EXPECT_EQ(untouched.sx, 77);
    EXPECT_EQ(untouched.sy, 77);
    EXPECT_EQ(untouched.depth, 77);
    EXPECT_EQ(untouched.cz, 77);
}

// A camera-like matrix (rotation, viewport scale, translation) on seeded points, against the
// same projection computed in double precision.
TEST_F(Projection, MatchesADoubleReference) {
    KsSetDepthRange(kOne, 200 * kOne);
    std::mt19937 rng(11);
    std::uniform_real_distribution<double> angle(0, 6.283), unit(-1, 1);
    for (int trial = 0; trial < 20; ++trial) {
        const double a = angle(rng), b = angle(rng);
        const double rot[3][3] = {{std::cos(a), std::sin(a) * std::cos(b), std::sin(a) * std::sin(b)},
                                  {-std::sin(a), std::cos(a) * std::cos(b), std::cos(a) * std::sin(b)},
                                  {0, -std::sin(b), std::cos(b)}};
        const double scale[3] = {160, -100, 1};
        double md[4][3];
        for (int r = 0; r < 3; ++r)
            for (int c = 0; c < 3; ++c) md[r][c] = rot[r][c] * scale[c];
        md[3][0] = unit(rng) * 50;
        md[3][1] = unit(rng) * 50;
        md[3][2] = 60;
        KsMatrix m = identity();
        for (int r = 0; r < 4; ++r)
            for (int c = 0; c < 3; ++c) m.m[r][c] = fxRounded(md[r][c]);
        m.isIdentity = 0;

        KsVertex v[16];
        for (KsVertex& p : v)
            p = vertexAt(fxRounded(unit(rng) * 40), fxRounded(unit(rng) * 40), fxRounded(unit(rng) * 40));
        KsProjectPoints(v, 16, &m, 160 * kOne, 100 * kOne, KS_PROJECT_PERSPECTIVE);
        for (const KsVertex& p : v) {
            const double x = fl(p.x), y = fl(p.y), z = fl(p.z);
            double X = md[3][0], Y = md[3][1], Z = md[3][2];
            X += x * fl(m.m[0][0]) + y * fl(m.m[1][0]) + z * fl(m.m[2][0]);
            Y += x * fl(m.m[0][1]) + y * fl(m.m[1][1]) + z * fl(m.m[2][1]);
            Z += x * fl(m.m[0][2]) + y * fl(m.m[1][2]) + z * fl(m.m[2][2]);
            ASSERT_GE(Z, 1.0);
            // Each coordinate carries up to 3 units of the last place from its truncated
            // products; the quotient carries those of X and of Z (scaled by X / Z), over Z.
            const double ulp = 1 / 65536.0;
            EXPECT_NEAR(fl(p.cz), Z, 3 * ulp);
            EXPECT_NEAR(fl(p.sx), 160 + X / Z, (3 + 3 * std::fabs(X / Z)) / Z * ulp + ulp);
            EXPECT_NEAR(fl(p.sy), 100 + Y / Z, (3 + 3 * std::fabs(Y / Z)) / Z * ulp + ulp);
            EXPECT_NEAR(p.depth, referenceDepth(1.0, 200.0, Z), 2.0);
        }
    }
}

// Just beyond the near plane and far to the side, the quotient saturates. The point must
// stay on its own side of the screen, at its own direction from the centre, within 14000 px.
TEST_F(Projection, SaturatedQuotientDoesNotWrap) {
    KsSetDepthRange(fxRounded(0.06), 10 * kOne);
    const KsMatrix m = identity();
    const KsFixed ox = 320 * kOne, oy = 240 * kOne;
    struct Case { double x, y; } cases[] = {{3200, 1600}, {-3200, 1600}, {3200, -6400}, {-3200, -3200}, {3200, 0}};
    for (const Case& c : cases) {
        KsVertex v = vertexAt(fxRounded(c.x), fxRounded(c.y), fxRounded(0.06));
        KsProjectPoints(&v, 1, &m, ox, oy, KS_PROJECT_PERSPECTIVE);
        const double dx = fl(v.sx - ox), dy = fl(v.sy - oy);
        EXPECT_EQ(dx > 0, c.x > 0) << c.x << "," << c.y;
        EXPECT_LE(std::fabs(dx), 14000.0);
        EXPECT_LE(std::fabs(dy), 14000.0);
        EXPECT_NEAR(std::max(std::fabs(dx), std::fabs(dy)), 14000.0, 1.0);   // a 16.16 scale factor
        EXPECT_NEAR(std::atan2(dy, dx), std::atan2(c.y, c.x), 1e-3);
    }
}

}  // namespace

// Points hundreds to thousands of units out, where x times the viewport scale passes 32 bits.
// Perspective: where a double-precision divide puts them, or on their own direction at the
// 14000-pixel limit. Transform only: on their own ray from the eye (sx / cz unchanged).
// Parallel: saturated on their own side, never wrapped.
TEST_F(Projection, SumsBeyond32BitsDoNotWrap) {
    KsSetDepthRange(kOne, 30000 * kOne);
    KsMatrix m = identity();
    m.m[0][0] = 160 * kOne;
    m.m[1][1] = -100 * kOne;
    m.isIdentity = 0;
    const KsFixed ox = 160 * kOne, oy = 100 * kOne;
    struct Case { double x, y, z; } cases[] = {{1000, 300, 1600}, {-1500, -20, 900},   {30000, 0, 20000},
                                               {250, 2000, 400},  {-30000, 30000, 2}, {3000, -4000, 30000}};
    for (const Case& c : cases) {
        SCOPED_TRACE(testing::Message() << c.x << "," << c.y << "," << c.z);
        const double X = c.x * 160, Y = -c.y * 100;
        KsVertex v = vertexAt(fx(c.x), fx(c.y), fx(c.z));
        KsProjectPoints(&v, 1, &m, ox, oy, KS_PROJECT_PERSPECTIVE);
        const double qx = X / c.z, qy = Y / c.z, q = std::max(std::fabs(qx), std::fabs(qy));
        const double k = q > 14000 ? 14000 / q : 1;
        // Pulled back by a 16.16 factor, which far out keeps only a few significant bits.
        const double tolerance = k < 1 ? 14000 / (65536 * k) : 0.01;
        EXPECT_NEAR(fl(v.sx), 160 + qx * k, tolerance);
        EXPECT_NEAR(fl(v.sy), 100 + qy * k, tolerance);
        EXPECT_NEAR(fl(v.cz), c.z, 1e-4);

        KsVertex t = vertexAt(fx(c.x), fx(c.y), fx(c.z));
        KsProjectPoints(&t, 1, &m, ox, oy, KS_PROJECT_TRANSFORM);
        EXPECT_NEAR(double(t.sx) / t.cz, qx, 1e-3 * std::max(1.0, std::fabs(qx)));
        EXPECT_NEAR(double(t.sy) / t.cz, qy, 1e-3 * std::max(1.0, std::fabs(qy)));
        EXPECT_GT(t.cz, 0);

        KsVertex p = vertexAt(fx(c.x), fx(c.y), fx(c.z));
        KsProjectPoints(&p, 1, &m, ox, oy, KS_PROJECT_PARALLEL);
        EXPECT_NEAR(fl(p.sx), std::clamp(160 + X, -32768.0, 32768.0), 0.01);
        EXPECT_NEAR(fl(p.sy), std::clamp(100 + Y, -32768.0, 32768.0), 0.01);
    }
}
