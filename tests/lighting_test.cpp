#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <iterator>
#include <random>
#include <vector>

#include "core/clump.h"
#include "core/device.h"
#include "core/lighting.h"
#include "core/vertex.h"
#include "kestrine.h"
#include "library_fixture.h"

namespace {

constexpr KsFixed kOne = KS_FIXED_ONE;

// The device's shade-index entry records what it is given: (colour, 8.8 level).
struct Shade {
    int32_t pixel, level;
};
std::vector<Shade> gShades;

int32_t recordShade(int32_t pixel, int32_t level) {
    gShades.push_back({pixel, level});
    return pixel * 256 + level;
}

class Lighting : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        KsDevice.shadeIndex = recordShade;
        KsDevice.shadeLevels = 23;
        gShades.clear();
    }

    // A clump holding one unit square in the plane z = 0, facing +z.
    static KsClump* square(double size = 1) {
        KsClump* c = KsCreateClump(4, 1);
        const KsFixed s = static_cast<KsFixed>(size * 65536);
        KsAddClumpVertex(c, 0, 0, 0);
        KsAddClumpVertex(c, s, 0, 0);
        KsAddClumpVertex(c, s, s, 0);
        KsAddClumpVertex(c, 0, s, 0);
        int32_t quad[4] = {1, 2, 3, 4};
        KsAddClumpPolygon(c, 4, quad);
        return c;
    }
    static KsPolygon* polygonOf(KsClump* c) { return static_cast<KsPolygon*>(c->renderPolygons->items[0]); }
    // The square's polygon, facing +z with its centroid at the origin, for lights placed by hand.
    static KsPolygon* facingUpAtOrigin(KsClump* c) {
        KsPolygon* p = polygonOf(c);
        p->normal[0] = p->normal[1] = 0;
        p->normal[2] = 16384;
        p->centroid[0] = p->centroid[1] = p->centroid[2] = 0;
        return p;
    }
};

// The level the device receives for one polygon lit by the given lights (already in the
// clump's space).
int32_t shadeOnce(KsPolygon* p, KsLight* lights) {
    KsSetCurrentLights(lights, 1);
    gShades.clear();
    KsShadePolygons(&p, 1);
    EXPECT_EQ(gShades.size(), 1u);
    EXPECT_EQ(p->facetColor, (p->material.color * 256 + gShades.back().level) >> 8);
    return gShades.back().level;
}

TEST_F(Lighting, SpecularTable) {
    const int32_t* table = ks::specularTable();
    ASSERT_NE(table, nullptr);
    EXPECT_EQ(table[0], 0);
    EXPECT_EQ(table[128], 1);
    EXPECT_EQ(table[192], 656);
    EXPECT_EQ(table[255], 61552);
    for (int i = 1; i < 256; ++i) EXPECT_GE(table[i], table[i - 1]);
}

// The worked examples, with the normal and the light in clump space given exactly.
// Lights carried into a clump's space by a matrix with extreme entries: three products at
// INT32_MIN pass a signed 64-bit word. The position follows a 128-bit reference, saturated;
// KsTransformLight gives bits 16..47 of the exact sums, as the point transform does.
TEST_F(Lighting, ExtremeMatricesCarryLightsWithoutOverflow) {
    KsLight* light = KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, kOne);
    light->position = {INT32_MIN, INT32_MIN, INT32_MIN};
    KsMatrix m{};
    for (auto& row : m.m) std::fill(std::begin(row), std::end(row), INT32_MIN);
    m.m[3][1] = INT32_MAX;
    KsSetCurrentLights(light, 1);
    KsTransformLightsToClump(&m);
    const KsFixed got[3] = {light->clumpPosition.x, light->clumpPosition.y, light->clumpPosition.z};
    for (int j = 0; j < 3; ++j) {
        const __int128 exact = (3 * static_cast<__int128>(INT32_MIN) * INT32_MIN >> 16) + m.m[3][j];
        EXPECT_EQ(got[j], exact > INT32_MAX ? INT32_MAX : static_cast<KsFixed>(exact)) << j;
    }
    KsSetCurrentLights(nullptr, 1);
    ASSERT_EQ(KsTransformLight(light, &m), light);
    const uint64_t low = 3 * (uint64_t{1} << 62);   // the exact sum 3 x 2^62, bits 16..47
    EXPECT_EQ(light->position.y, static_cast<KsFixed>(static_cast<uint32_t>(low >> 16) + static_cast<uint32_t>(INT32_MAX)));
    EXPECT_EQ(KsGetError(), 0);
    KsDestroyLight(light);
}

TEST_F(Lighting, WorkedExamples) {
    KsClump* c = square();
    KsPolygon* p = facingUpAtOrigin(c);
    p->material.color = 5;
    struct Case {
        const char* what;
        uint8_t a, kd, ks;
        int32_t type;
        int16_t cd[3];
        KsFixed position[3];
        KsFixed brightness;
        int32_t device;   // the 8.8 level sent with Lv = 23
    };
    const Case cases[] = {
        {"full ambient", 255, 0, 0, 0, {}, {}, 0, 22 << 8},
        {"no light at all", 0, 0, 0, 0, {}, {}, 0, 1},
        {"head-on, full diffuse", 0, 255, 0, KS_DIRECTIONAL_LIGHT, {0, 0, 16384}, {}, kOne, 22 << 8},
        {"60 degrees, diffuse 128", 0, 128, 0, KS_DIRECTIONAL_LIGHT, {0, 14189, 8192}, {}, kOne, 16384 * 22 >> 8},
        {"cosine 0.75, specular 255", 0, 0, 255, KS_DIRECTIONAL_LIGHT, {0, 0, 12288}, {}, kOne, 653 * 22 >> 8},
        {"cosine 0.5 has no specular", 0, 0, 255, KS_DIRECTIONAL_LIGHT, {0, 14189, 8192}, {}, kOne, 1},
        {"light behind", 10, 255, 255, KS_DIRECTIONAL_LIGHT, {0, 0, -16384}, {}, kOne, 2560 * 22 >> 8},
        {"darkening light", 100, 255, 0, KS_DIRECTIONAL_LIGHT, {0, 0, 16384}, {}, -kOne, 1},
        {"half brightness", 0, 200, 0, KS_DIRECTIONAL_LIGHT, {0, 0, 16384}, {}, kOne / 2, 25600 * 22 >> 8},
        {"c = 0x8000 gives 11.0", 128, 0, 0, 0, {}, {}, 0, 0xb00},
        {"point light half a unit above", 0, 255, 0, KS_POINT_LIGHT, {}, {0, 0, kOne / 2}, kOne, 65025 * 22 >> 8},
        {"point light nearer than 1/256", 30, 255, 0, KS_POINT_LIGHT, {}, {0, 0, 0x80}, kOne, 7680 * 22 >> 8},
        {"point light below the surface", 30, 255, 0, KS_POINT_LIGHT, {}, {0, 0, -kOne}, kOne, 7680 * 22 >> 8},
        {"cone straight above", 0, 255, 0, KS_CONICAL_LIGHT, {0, 0, 16384}, {0, 0, kOne}, kOne, 65025 * 22 >> 8},
        {"outside the cone", 30, 255, 0, KS_CONICAL_LIGHT, {0, 0, 16384}, {2 * kOne, 0, kOne / 2}, kOne, 7680 * 22 >> 8},
    };
    for (const Case& k : cases) {
        p->material.ambient = k.a;
        p->material.diffuse = k.kd;
        p->material.specular = k.ks;
        KsLight light{};
        light.type = k.type;
        std::copy(k.cd, k.cd + 3, light.clumpDirection);
        light.clumpPosition = {k.position[0], k.position[1], k.position[2]};
        light.coneCosine = 56768;
        light.brightness = k.brightness;
        EXPECT_EQ(shadeOnce(p, k.type != 0 ? &light : nullptr), k.device) << k.what;
    }
    KsDestroyClump(c);
}

// The edge of a cone belongs to it: a surface whose direction to the light has a cosine of
// exactly coneCosine is lit, one a unit past it is not. The surface faces the light, which is
// one unit straight above it, so a lit case gets full diffuse (65025, 5588 with Lv = 23) and
// an unlit one the floor level 1.
TEST_F(Lighting, ConeEdgeBelongsToTheCone) {
    KsClump* c = square();
    KsPolygon* p = facingUpAtOrigin(c);
    p->material.ambient = 0;
    p->material.diffuse = 255;
    p->material.specular = 0;
    struct Case {
        const char* what;
        int16_t cd[3];
        int32_t coneCosine;
        int32_t device;
    };
    const Case cases[] = {
        {"on the axis of a cone of angle 0", {0, 0, 16384}, 65536, 5588},
        {"a unit past the edge of a cone of angle 0", {0, 0, 16384}, 65537, 1},
        {"on the edge of a 90-degree cone", {16384, 0, 0}, 0, 5588},
        {"a unit past the edge of a 90-degree cone", {16384, 0, 0}, 1, 1},
    };
    for (const Case& k : cases) {
        KsLight light{};
        light.type = KS_CONICAL_LIGHT;
        std::copy(k.cd, k.cd + 3, light.clumpDirection);
        light.clumpPosition = {0, 0, kOne};
        light.coneCosine = k.coneCosine;
        light.brightness = kOne;
        EXPECT_EQ(shadeOnce(p, &light), k.device) << k.what;
    }
    KsDestroyClump(c);

    // The same through the public calls: a cone of angle 0 one unit above the middle of a
    // square, shining straight down onto it.
    KsScene* scene = KsCreateScene();
    c = square();
    KsAddClumpToScene(scene, c);
    p = polygonOf(c);
    p->material.ambient = 0;
    p->material.diffuse = 255;
    p->material.specular = 0;
    KsLight* cone = KsCreateLight(KS_CONICAL_LIGHT, kOne / 2, kOne / 2, kOne, kOne);
    ASSERT_NE(cone, nullptr);
    KsSetLightDirection(cone, 0, 0, -kOne);
    ASSERT_EQ(KsSetLightConeAngle(cone, 0), cone);
    ASSERT_EQ(cone->coneCosine, 65536);
    KsAddLightToScene(scene, cone);
    gShades.clear();
    KsLightClump(c);
    ASSERT_EQ(gShades.size(), 1u);
    EXPECT_EQ(gShades[0].level, 5588);
    KsDestroyScene(scene);
}

//------------------------------------------------------------------------------------------
// Against a double-precision evaluation of the same formulas: a unit square lit by random
// directional and point lights (some thousands of units away), with the clump turned and
// moved by its world matrix. Diffuse only: the specular table is checked on its own above.
// Tolerance: 128 raw units of the light sum (0.2% of full light).
//------------------------------------------------------------------------------------------
struct RefLight {
    int32_t type;
    double v[3];   // directional: the way it shines; point: its position
    double brightness;
};

double referenceSum(double ambient, double diffuse, const double n[3], const double p[3],
                    const std::vector<RefLight>& lights) {
    double c = ambient * 256;
    for (const RefLight& l : lights) {
        double to[3];
        if (l.type == KS_DIRECTIONAL_LIGHT) {
            for (int i = 0; i < 3; ++i) to[i] = -l.v[i];
        } else {
            for (int i = 0; i < 3; ++i) to[i] = l.v[i] - p[i];
        }
        const double len = std::sqrt(to[0] * to[0] + to[1] * to[1] + to[2] * to[2]);
        const double cosine = (n[0] * to[0] + n[1] * to[1] + n[2] * to[2]) / len;
        if (cosine <= 0) continue;
        const double o = l.type == KS_DIRECTIONAL_LIGHT ? cosine : std::min(cosine, 65280 / 65536.0);
        c += diffuse * o * 256 * l.brightness;
    }
    return c;
}

// The light sum a level (16.16) stands for with 256 shade levels, within 0x100 .. 0xff00: the
// level is c x 255 between the limits, 0x100 at or below the lower one.
double sumOfLevel(double level) { return level <= 256 ? 256 : std::min(level / 255, 65280.0); }

TEST_F(Lighting, MatchesTheFormulasInDoublePrecision) {
    KsDevice.shadeLevels = 256;   // level = c x 255 between the limits
    std::mt19937 random(5);
    std::uniform_real_distribution<double> unit(-1, 1);
    for (int trial = 0; trial < 300; ++trial) {
        KsScene* scene = KsCreateScene();
        KsClump* c = square(0.5 + (unit(random) + 1));
        KsAddClumpToScene(scene, c);
        KsPolygon* p = polygonOf(c);
        const uint8_t ambient = static_cast<uint8_t>(40 * (unit(random) + 1));
        const uint8_t diffuse = static_cast<uint8_t>(127 * (unit(random) + 1));
        p->material.ambient = ambient;
        p->material.diffuse = diffuse;
        p->material.specular = 0;

        // Turn about a random axis and move.
        KsMatrix m;
        KsSetMatrixIdentity(&m);
        KsRotateMatrix(&m, static_cast<KsFixed>(unit(random) * kOne), static_cast<KsFixed>(unit(random) * kOne),
                       kOne, static_cast<KsFixed>(unit(random) * 180 * kOne), KS_COMBINE_REPLACE);
        KsTranslateMatrix(&m, static_cast<KsFixed>(unit(random) * 5 * kOne), static_cast<KsFixed>(unit(random) * 5 * kOne),
                          static_cast<KsFixed>(unit(random) * 5 * kOne), KS_COMBINE_POSTCONCAT);
        KsTransformClump(c, &m, KS_COMBINE_REPLACE);
        KsUpdateClumpTree(c);
        const KsMatrix& w = c->world;

        // The surface in world space, from its stored normal and centroid.
        double n[3], pw[3];
        for (int j = 0; j < 3; ++j) {
            n[j] = 0;
            pw[j] = w.m[3][j] / 65536.0;
            for (int i = 0; i < 3; ++i) {
                n[j] += p->normal[i] / 16384.0 * w.m[i][j] / 65536.0;
                pw[j] += p->centroid[i] / 65536.0 * w.m[i][j] / 65536.0;
            }
        }
        std::vector<RefLight> lights;
        const int count = 1 + trial % 3;
        for (int k = 0; k < count; ++k) {
            RefLight l{};
            l.brightness = std::round(unit(random) * 65536) / 65536;
            if ((random() & 1) != 0) {
                l.type = KS_DIRECTIONAL_LIGHT;
                for (double& x : l.v) x = unit(random);
            } else {
                l.type = KS_POINT_LIGHT;
                const double distance = trial % 7 == 0 ? 2000 + 11000 * (unit(random) + 1) : 0.3 + 20 * (unit(random) + 1);
                double d[3] = {unit(random), unit(random), unit(random)};
                const double len = std::sqrt(d[0] * d[0] + d[1] * d[1] + d[2] * d[2]);
                for (int i = 0; i < 3; ++i) l.v[i] = std::round((pw[i] + d[i] / len * distance) * 65536) / 65536;
            }
            KsLight* made = KsCreateLight(l.type, static_cast<KsFixed>(l.v[0] * 65536), static_cast<KsFixed>(l.v[1] * 65536),
                                          static_cast<KsFixed>(l.v[2] * 65536), static_cast<KsFixed>(l.brightness * 65536));
            ASSERT_NE(made, nullptr);
            KsAddLightToScene(scene, made);
            lights.push_back(l);
        }
        gShades.clear();
        KsLightClump(c);
        ASSERT_EQ(gShades.size(), 1u);
        const double expected = std::clamp(referenceSum(ambient, diffuse, n, pw, lights), 256.0, 65280.0);
        EXPECT_NEAR(sumOfLevel(gShades[0].level * 256.0), expected, 128) << "trial " << trial;
        KsDestroyScene(scene);
    }
}

// Vertex lighting: each user vertex gets the level of its own position and normal.
TEST_F(Lighting, VertexLuminance) {
    KsDevice.shadeLevels = 256;
    KsClump* c = square(4);
    c->lightSampling = KS_LIGHT_VERTEX;
    KsLight* bulb = KsCreateLight(KS_POINT_LIGHT, kOne, kOne, 2 * kOne, kOne);
    ASSERT_NE(bulb, nullptr);
    for (int32_t k = 1; k <= 4; ++k) {
        KsVertex* v = KsVertexFromIndex(c->vertices, k);
        v->ambient = 20;
        v->diffuse = 200;
        v->specular = 0;
    }
    KsLightClump(c);
    EXPECT_TRUE(gShades.empty());   // no facet values were asked for
    for (int32_t k = 1; k <= 4; ++k) {
        const KsVertex* v = KsVertexFromIndex(c->vertices, k);
        const double n[3] = {v->normal[0] / 16384.0, v->normal[1] / 16384.0, v->normal[2] / 16384.0};
        const double p[3] = {v->x / 65536.0, v->y / 65536.0, v->z / 65536.0};
        const double expected = std::clamp(referenceSum(20, 200, n, p, {{KS_POINT_LIGHT, {1, 1, 2}, 1.0}}), 256.0, 65280.0);
        EXPECT_NEAR(sumOfLevel(v->luminance), expected, 64) << "vertex " << k;
    }
}

// Relighting follows the world matrix's changed flag and the scene's light stamp, as the
// device's shade calls show.
TEST_F(Lighting, RelightsOnlyWhenSomethingChanged) {
    KsClump* c = square();
    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, 0, -kOne, kOne);
    KsLight* spare = KsCreateLight(KS_POINT_LIGHT, 0, 0, kOne, kOne);
    KsSetLightState(spare, KS_LIGHT_OFF);
    struct Step { const char* what; void (*change)(KsClump*, KsLight*, KsLight*); bool relit; };
    const Step steps[] = {
        {"first time", [](KsClump*, KsLight*, KsLight*) {}, true},
        {"nothing changed", [](KsClump*, KsLight*, KsLight*) {}, false},
        {"light switched off", [](KsClump*, KsLight* sun, KsLight*) { KsSetLightState(sun, KS_LIGHT_OFF); }, true},
        {"off light brighter", [](KsClump*, KsLight* sun, KsLight*) { KsSetLightBrightness(sun, kOne / 2); }, false},
        {"light switched on", [](KsClump*, KsLight* sun, KsLight*) { KsSetLightState(sun, KS_LIGHT_ON); }, true},
        {"other light moved", [](KsClump*, KsLight*, KsLight* spare) { KsSetLightPosition(spare, kOne, 0, 0); }, true},
        {"nothing changed", [](KsClump*, KsLight*, KsLight*) {}, false},
        {"clump moved",
         [](KsClump* c, KsLight*, KsLight*) {
             KsMatrix t;
             KsSetMatrixIdentity(&t);
             KsTranslateMatrix(&t, kOne, 0, 0, KS_COMBINE_REPLACE);
             KsTransformClump(c, &t, KS_COMBINE_POSTCONCAT);
             KsUpdateClumpTree(c);
         },
         true},
        {"world matrix marked", [](KsClump* c, KsLight*, KsLight*) { KsMarkMatrixModified(&c->world); }, true},
        {"nothing changed", [](KsClump*, KsLight*, KsLight*) {}, false},
        {"clump joins a scene", [](KsClump* c, KsLight*, KsLight*) { KsAddClumpToScene(KsGetDefaultScene(), c); }, true},
    };
    for (const Step& s : steps) {
        s.change(c, sun, spare);
        gShades.clear();
        KsLightClump(c);
        EXPECT_EQ(gShades.size(), s.relit ? 1u : 0u) << s.what;
        EXPECT_EQ(c->lightStamp, KsGetDefaultScene()->lightStamp) << s.what;
    }
}

// Through the clump drawing: a scene rendered frame after frame relights its clump only in
// the frames after something changed.
TEST_F(Lighting, ClumpDrawingRelights) {
    KsCamera* camera = KsCreateCamera(64, 64, nullptr);
    KsSetCameraViewport(camera, 0, 0, 64, 64);
    KsScene* scene = KsCreateScene();
    KsClump* c = square();
    KsMatrix ahead;
    KsSetMatrixIdentity(&ahead);
    KsTranslateMatrix(&ahead, -kOne / 2, -kOne / 2, -4 * kOne, KS_COMBINE_REPLACE);
    KsTransformClump(c, &ahead, KS_COMBINE_REPLACE);
    KsAddClumpToScene(scene, c);
    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, 0, -kOne, kOne);
    KsAddLightToScene(scene, sun);
    auto frame = [&] {
        gShades.clear();
        KsBeginCameraUpdate(camera);
        EXPECT_EQ(KsRenderScene(scene), scene);
        KsEndCameraUpdate(camera);
        return gShades.size();
    };
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(frame(), 0u);
    KsSetLightState(sun, KS_LIGHT_OFF);
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(frame(), 0u);
    KsSetLightState(sun, KS_LIGHT_ON);
    EXPECT_EQ(frame(), 1u);
    EXPECT_EQ(frame(), 0u);
    KsDestroyScene(scene);
    KsDestroyCamera(camera);
}

}  // namespace
