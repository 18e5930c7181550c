// Careless calls into the 16.16 arithmetic and late destruction: null vectors and matrices,
// normalising before the open and after the close, and destroying an application's scene,
// clump or polygon after the close. Each case is followed by a correct use that must work.
#include <gtest/gtest.h>

#include <functional>
#include <vector>

#include "kestrine.h"
#include "test_geometry.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

// An application's scene holding a light and one clump: a fan of `n` triangles around a
// shared centre.
struct LateScene {
    KsScene* scene = nullptr;
    KsClump* clump = nullptr;
    KsPolygon* polygon = nullptr;
};

LateScene makeLateScene(int32_t n) {
    LateScene s;
    s.scene = KsCreateScene();
    std::vector<KsVector> points{vec(0, 0, 0)};
    for (int32_t i = 0; i < n; ++i) points.push_back(vec(i % 2 == 0 ? 1 : -1, i, 0.5 * (i % 3)));
    s.clump = ksTestClump(points);
    for (int32_t i = 2; i <= n; ++i) s.polygon = ksTestPolygon(s.clump, {1, i, i + 1});
    KsAddClumpToScene(s.scene, s.clump);
    KsAddLightToScene(s.scene, KsCreateLight(KS_POINT_LIGHT, 0, kOne, 0, kOne));
    return s;
}

struct Misuse {
    const char* name;
    bool open;                        // whether the library is open during the call
    std::function<void()> call;       // the careless call, checking its result
    int32_t code;                     // the code it must leave pending
};

// The correct use every case is followed by, with the library open.
void correctUse() {
    KsVector v{3 * kOne, 4 * kOne, 0}, unit{};
    EXPECT_EQ(KsNormalizeVector(&unit, &v), 5 * kOne);
    EXPECT_EQ(unit.x, 39321);
    EXPECT_EQ(unit.y, 52428);
    KsMatrix m;
    KsSetMatrixIdentity(&m);
    KsTranslateMatrix(&m, kOne, 2 * kOne, 3 * kOne, KS_COMBINE_REPLACE);
    KsVector p{kOne, kOne, kOne};
    EXPECT_EQ(KsTransformPoint(&p, &m), &p);
    EXPECT_EQ(p, (KsVector{2 * kOne, 3 * kOne, 4 * kOne}));
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    EXPECT_EQ(KsSetClumpOrderHints(c, KS_HINT_HS), -1);
    EXPECT_NE(ksTestPolygon(c, {1, 2, 3}), nullptr);
    EXPECT_EQ(KsDestroyClump(c), -1);
    EXPECT_EQ(KsGetError(), 0);
}

TEST(Misuse, ArithmeticAndLateDestructionAreRefusedOrSurvived) {
    KsVector v{kOne, 2 * kOne, 2 * kOne}, out{7, 7, 7};
    KsMatrix m{};
    LateScene late;
    const std::vector<Misuse> cases = {
        {"normalise into null", true, [&] { EXPECT_EQ(KsNormalizeVector(nullptr, &v), 0); }, KS_E_NULL_ARGUMENT},
        {"normalise from null", true,
         [&] {
             EXPECT_EQ(KsNormalizeVector(&out, nullptr), 0);
             EXPECT_EQ(out, (KsVector{0, 0, 0}));
         },
         KS_E_NULL_ARGUMENT},
        {"normalise null in place", true, [&] { EXPECT_EQ(KsNormalizeVectorInPlace(nullptr), 0); }, KS_E_NULL_ARGUMENT},
        {"unit of null", true, [&] { EXPECT_EQ(KsUnitVector(nullptr), nullptr); }, KS_E_NULL_ARGUMENT},
        {"point by a null matrix", true,
         [&] {
             EXPECT_EQ(KsTransformPoint(&v, nullptr), nullptr);
             EXPECT_EQ(v, (KsVector{kOne, 2 * kOne, 2 * kOne}));
         },
         KS_E_NULL_ARGUMENT},
        {"null point", true, [&] { EXPECT_EQ(KsTransformPoint(nullptr, &m), nullptr); }, KS_E_NULL_ARGUMENT},
        {"vector by a null matrix", true, [&] { EXPECT_EQ(KsTransformVector(&v, nullptr), nullptr); },
         KS_E_NULL_ARGUMENT},
        {"null vector", true, [&] { EXPECT_EQ(KsTransformVector(nullptr, &m), nullptr); }, KS_E_NULL_ARGUMENT},
        {"order hints of no clump", true, [&] { EXPECT_EQ(KsSetClumpOrderHints(nullptr, KS_HINT_HS), 0); },
         KS_E_NULL_ARGUMENT},
        {"normalise while closed", false,
         [&] {
             out = {7, 7, 7};
             EXPECT_EQ(KsNormalizeVector(&out, &v), 0);
             EXPECT_EQ(out, (KsVector{0, 0, 0}));
         },
         KS_E_NO_DEVICE},
        {"normalise in place while closed", false,
         [&] {
             KsVector w = v;
             EXPECT_EQ(KsNormalizeVectorInPlace(&w), 0);
             EXPECT_EQ(w, v);
         },
         KS_E_NO_DEVICE},
        // Matrices and the square root need no open library: the same results, the table
        // entry worked out on the spot.
        {"rotate while closed", false,
         [&] {
             KsVector x{kOne, 0, 0};
             EXPECT_EQ(KsRotateMatrix(KsSetMatrixIdentity(&m), 0, 0, kOne, 90 * kOne, KS_COMBINE_REPLACE), &m);
             KsTransformPoint(&x, &m);
             EXPECT_TRUE(near(x, KsVector{0, kOne, 0}, 128)) << x;   // the angle factor is a little short
         },
         0},
        {"square root while closed", false, [&] { EXPECT_EQ(KsFixedSqrt(0x40000), 0x20000u); }, 0},
    };
    for (const Misuse& c : cases) {
        SCOPED_TRACE(c.name);
        if (c.open) {
            ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        }
        KsGetAndClearError();
        c.call();
        EXPECT_EQ(KsGetAndClearError(), c.code);
        if (!c.open) {
            ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        }
        correctUse();
        KsClose();
        KsGetAndClearError();
    }

    // An application's scene outlives the library: destroying one polygon (its vertices are
    // refreshed), the clump and the scene after the close runs clean and raises nothing.
    using Late = std::function<void(LateScene&)>;
    const std::vector<std::pair<const char*, Late>> lateCases = {
        {"polygon, then scene", [](LateScene& s) {
             KsVertex* centre = s.polygon->vertices[0];
             EXPECT_EQ(KsDestroyPolygon(s.polygon), -1);
             EXPECT_EQ(centre->polygonRefCount, 62);
             EXPECT_EQ(KsDestroyScene(s.scene), 1);
         }},
        {"clump, then scene", [](LateScene& s) {
             EXPECT_EQ(KsDestroyClump(s.clump), -1);
             EXPECT_EQ(KsDestroyScene(s.scene), 1);
         }},
        {"scene", [](LateScene& s) { EXPECT_EQ(KsDestroyScene(s.scene), 1); }},
    };
    for (const auto& [name, destroy] : lateCases) {
        SCOPED_TRACE(name);
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        late = makeLateScene(64);
        ASSERT_EQ(KsGetClumpPolygonCount(late.clump), 63);
        KsClose();
        KsGetAndClearError();
        destroy(late);
        EXPECT_EQ(KsGetAndClearError(), 0);
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        correctUse();
        KsClose();
        KsGetAndClearError();
    }
}

}  // namespace
