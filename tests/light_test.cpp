/*
 * Tests of the public light calls, each run on a freshly opened library with its default scene
 * held in def. Lights made by KsCreateLight join that scene, and the tests watch the scene's
 * lightStamp and its lightsOn and lightsOff lists to see when a change asks for relighting.
 * Fixed-point values are read as 16.16, so near() compares raw words against doubles scaled by
 * 65536. Allocation failures are armed with ks::failAllocationAfter, and the base TearDown disarms
 * them and closes the library, so tests need not destroy what they make.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdlib>
#include <cstring>

#include "core/memory.h"
#include "kestrine.h"
#include "library_fixture.h"

namespace {

// Every position, brightness and angle passed below is a multiple of this fixed-point one.
constexpr KsFixed kOne = KS_FIXED_ONE;

class Light : public KsLibraryTest {
protected:
    void SetUp() override {
        // A fatal failure in the base open stops here, before def is fetched from a library that
        // did not open.
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        def = KsGetDefaultScene();
    }

    static bool near(const KsVector& v, double x, double y, double z, int32_t tolerance = 2) {
        // Tolerance is in raw units: near(v, 0, -1, 0) with the default 2 accepts a y from -65538
        // to -65534.
        auto close = [&](KsFixed a, double b) { return std::llabs(int64_t{a} - std::llround(b * 65536)) <= tolerance; };
        return close(v.x, x) && close(v.y, y) && close(v.z, z);
    }

    KsScene* def = nullptr;
};

TEST_F(Light, NewLights) {
    // Creation must raise the stamp, so the stamp is read before the light is made.
    const int32_t stamp = def->lightStamp;
    KsLight* cone = KsCreateLight(KS_CONICAL_LIGHT, kOne, 2 * kOne, 3 * kOne, kOne / 2);
    ASSERT_NE(cone, nullptr);
    EXPECT_GT(def->lightStamp, stamp);
    EXPECT_EQ(KsGetLightType(cone), KS_CONICAL_LIGHT);
    EXPECT_EQ(KsGetLightState(cone), KS_LIGHT_ON);
    EXPECT_EQ(KsGetLightScene(cone), def);
    EXPECT_EQ(def->lightsOn, cone);
    EXPECT_EQ(KsGetLightData(cone), 0);
    EXPECT_EQ(KsGetLightBrightness(cone), kOne / 2);
    KsVector v;
    ASSERT_EQ(KsGetLightPosition(cone, &v), &v);
    EXPECT_TRUE(near(v, 1, 2, 3, 0));
    ASSERT_EQ(KsGetLightDirection(cone, &v), &v);
    EXPECT_TRUE(near(v, 0, -1, 0));              // shining straight down
    // The stored vector points from the surface toward the light; the getter hands back its
    // negation, the way the light shines.
    EXPECT_TRUE(near(cone->direction, 0, 1, 0));   // stored toward the light
    // A new cone starts at about 30 degrees; its stored cosine is checked exactly in ConeAngles.
    EXPECT_NEAR(KsGetLightConeAngle(cone) / 65536.0, 30.0, 0.05);

    // For a directional light the three coordinates are a direction, here (0, 0, -3), which is
    // read back scaled to unit length.
    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, 0, -3 * kOne, kOne);
    ASSERT_EQ(KsGetLightDirection(sun, &v), &v);
    EXPECT_TRUE(near(v, 0, 0, -1));
    EXPECT_EQ(KsGetLightConeAngle(sun), 0);
    KsLight* bulb = KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, kOne);
    // A point light reports a full 180-degree cone and a directional light reports 0.
    EXPECT_EQ(KsGetLightConeAngle(bulb), 180 * kOne);
    EXPECT_EQ(KsGetSceneLightCount(def), 3);
    EXPECT_EQ(KsGetError(), 0);
}

// A light whose type or direction is refused is not made, and leaves nothing behind.
TEST_F(Light, RefusedCreation) {
    EXPECT_EQ(KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, 0, 0, kOne), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(KsCreateLight(4, kOne, 0, 0, kOne), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_LIGHT_TYPE);
    // With a count of 0 the next allocation fails; the base TearDown disarms it.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, kOne), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    // None of the three refused calls left a light in the scene.
    EXPECT_EQ(KsGetSceneLightCount(def), 0);
}

TEST_F(Light, BrightnessAndState) {
    KsLight* l = KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, kOne);
    struct Case { KsFixed in, stored; };
    // Brightness is clamped to the range -kOne .. kOne, so 2 stores kOne and INT32_MIN stores
    // -kOne.
    for (const Case& c : {Case{2 * kOne, kOne}, Case{-3 * kOne, -kOne}, Case{kOne / 2, kOne / 2}, Case{INT32_MIN, -kOne}}) {
        int32_t stamp = def->lightStamp;
        EXPECT_EQ(KsSetLightBrightness(l, c.in), l);
        EXPECT_EQ(KsGetLightBrightness(l), c.stored);
        EXPECT_EQ(def->lightStamp, stamp + 1);   // on: relight
        KsSetLightState(l, KS_LIGHT_OFF);
        stamp = def->lightStamp;
        KsSetLightBrightness(l, c.in);
        // Changing an off light leaves the stamp alone.
        EXPECT_EQ(def->lightStamp, stamp);       // off: nothing to relight
        KsSetLightState(l, KS_LIGHT_ON);
    }
    int32_t stamp = def->lightStamp;
    KsSetLightState(l, KS_LIGHT_ON);
    // Switching on a light that is already on is not counted as a change.
    EXPECT_EQ(def->lightStamp, stamp);
    // A state other than on or off is refused and the light keeps its state.
    EXPECT_EQ(KsSetLightState(l, 3), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_ON_OFF);
    EXPECT_EQ(KsGetLightState(l), KS_LIGHT_ON);
    KsSetLightState(l, KS_LIGHT_OFF);
    EXPECT_EQ(def->lightStamp, stamp + 1);
    // Switching off moves the light from the scene's lightsOn list to its lightsOff list.
    EXPECT_EQ(def->lightsOff, l);
    EXPECT_EQ(def->lightsOn, nullptr);
    stamp = def->lightStamp;
    // Destroying succeeds with -1; removing an off light leaves the stamp unchanged.
    EXPECT_EQ(KsDestroyLight(l), -1);
    EXPECT_EQ(def->lightStamp, stamp);
    EXPECT_EQ(KsGetSceneLightCount(def), 0);
}

// Operations on the wrong type of light, and null arguments.
TEST_F(Light, Refusals) {
    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, -kOne, 0, kOne);
    KsLight* bulb = KsCreateLight(KS_POINT_LIGHT, kOne, 0, 0, kOne);
    KsVector v;
    auto check = [&](const char* what, bool refused, int32_t code) {
        EXPECT_TRUE(refused) << what;
        EXPECT_EQ(KsGetAndClearError(), code) << what;
    };
    check("position of a directional light", KsSetLightPosition(sun, 0, 0, 0) == nullptr, KS_E_BAD_LIGHT_TYPE);
    check("read position of a directional light", KsGetLightPosition(sun, &v) == nullptr, KS_E_BAD_LIGHT_TYPE);
    check("direction of a point light", KsSetLightDirection(bulb, kOne, 0, 0) == nullptr, KS_E_BAD_LIGHT_TYPE);
    check("read direction of a point light", KsGetLightDirection(bulb, &v) == nullptr, KS_E_BAD_LIGHT_TYPE);
    // Setting a cone on a light without one returns null but raises no error code.
    check("cone of a point light", KsSetLightConeAngle(bulb, 10 * kOne) == nullptr, 0);
    check("cone of a directional light", KsSetLightConeAngle(sun, 10 * kOne) == nullptr, 0);
    check("null light", KsSetLightPosition(nullptr, 0, 0, 0) == nullptr, KS_E_NULL_ARGUMENT);
    check("null out", KsGetLightPosition(bulb, nullptr) == nullptr, KS_E_NULL_ARGUMENT);
    check("destroy null", KsDestroyLight(nullptr) == 0, KS_E_NULL_ARGUMENT);
    check("null duplicate", KsDuplicateLight(nullptr) == nullptr, KS_E_NULL_ARGUMENT);

    // A zero direction is refused and the light keeps its direction.
    const KsVector before = sun->direction;
    // The refused direction still returns the light, with only the error raised.
    EXPECT_EQ(KsSetLightDirection(sun, 0, 0, 0), sun);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(sun->direction.y, before.y);
}

// Degrees to the cone's cosine and back, with 64-bit products (30 degrees already needs them).
TEST_F(Light, ConeAngles) {
    KsLight* cone = KsCreateLight(KS_CONICAL_LIGHT, 0, 0, 0, kOne);
    // 30 degrees becomes 30 x 1143 / 65536 = 0.52322 radians, whose cosine 0.86621 scales to
    // 56768.
    EXPECT_EQ(cone->coneCosine, 56768);
    for (double degrees : {1.0, 10.0, 30.0, 45.0, 60.0, 89.0, 120.0, 179.0}) {
        const KsFixed a = static_cast<KsFixed>(degrees * 65536);
        ASSERT_EQ(KsSetLightConeAngle(cone, a), cone);
        // The conversion takes pi / 180 as 1143 / 65536.
        const double radians = degrees * 1143.0 / 65536.0;
        EXPECT_NEAR(cone->coneCosine, std::cos(radians) * 65536, 2.0) << degrees;
        // The angle's tolerance grows with it: at 179 degrees the read-back may differ by 0.2785.
        EXPECT_NEAR(KsGetLightConeAngle(cone) / 65536.0, degrees, degrees * 0.0015 + 0.01) << degrees;
    }
}

TEST_F(Light, Duplicates) {
    KsScene* other = KsCreateScene();
    KsLight* cone = KsCreateLight(KS_CONICAL_LIGHT, kOne, 2 * kOne, 3 * kOne, kOne / 4);
    KsSetLightConeAngle(cone, 45 * kOne);
    KsSetLightDirection(cone, kOne, -kOne, 0);
    KsSetLightData(cone, 77);
    KsSetLightState(cone, KS_LIGHT_OFF);
    // Moving the light into another scene before copying shows the copy joins its source's scene,
    // not the default one.
    KsAddLightToScene(other, cone);
    // A byte copy, so the memcmp below proves duplicating wrote nothing into the source.
    const KsLight before = *cone;
    KsLight* copy = KsDuplicateLight(cone);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KsGetLightScene(copy), other);
    EXPECT_EQ(KsGetLightState(copy), KS_LIGHT_OFF);
    EXPECT_EQ(KsGetLightData(copy), 77);
    EXPECT_EQ(KsGetLightBrightness(copy), kOne / 4);
    EXPECT_NEAR(KsGetLightConeAngle(copy) / 65536.0, 45.0, 0.1);
    KsVector a, b;
    KsGetLightDirection(cone, &a);
    KsGetLightDirection(copy, &b);
    // The copy's direction is rebuilt from the source's, so four raw units are allowed.
    EXPECT_TRUE(near(b, a.x / 65536.0, a.y / 65536.0, a.z / 65536.0, 4));
    KsGetLightPosition(copy, &b);
    EXPECT_TRUE(near(b, 1, 2, 3, 0));
    EXPECT_EQ(std::memcmp(&before, cone, sizeof before), 0);   // the source is unchanged

    // A directional copy shines the same way as its source.
    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, kOne, -2 * kOne, kOne / 2, kOne);
    KsLight* sunCopy = KsDuplicateLight(sun);
    KsGetLightDirection(sun, &a);
    KsGetLightDirection(sunCopy, &b);
    EXPECT_TRUE(near(b, a.x / 65536.0, a.y / 65536.0, a.z / 65536.0, 4));

    // Type 0 gives null with no error, while the unknown type 9 raises KS_E_BAD_LIGHT_TYPE.
    sun->type = 0;
    EXPECT_EQ(KsDuplicateLight(sun), nullptr);
    EXPECT_EQ(KsGetError(), 0);
    sun->type = 9;
    EXPECT_EQ(KsDuplicateLight(sun), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_LIGHT_TYPE);
    // The type is put back before the scene is destroyed.
    sun->type = KS_DIRECTIONAL_LIGHT;
    KsDestroyScene(other);
}

TEST_F(Light, Transforms) {
    KsMatrix turn;
    KsSetMatrixIdentity(&turn);
    // A quarter turn about z, then a move of 5 along z applied after it, takes (1, 0, 0) to (0, 1,
    // 5).
    KsRotateMatrix(&turn, 0, 0, kOne, 90 * kOne, KS_COMBINE_REPLACE);
    KsTranslateMatrix(&turn, 0, 0, 5 * kOne, KS_COMBINE_POSTCONCAT);

    KsLight* sun = KsCreateLight(KS_DIRECTIONAL_LIGHT, kOne, 0, 0, kOne);
    KsLight* cone = KsCreateLight(KS_CONICAL_LIGHT, kOne, 0, 0, kOne);
    KsSetLightDirection(cone, kOne, 0, 0);
    KsVector v;
    for (KsLight* l : {sun, cone}) {
        const int32_t stamp = def->lightStamp;
        EXPECT_EQ(KsTransformLight(l, &turn), l);
        // Each transform raises the stamp by exactly one.
        EXPECT_EQ(def->lightStamp, stamp + 1);
        KsGetLightDirection(l, &v);
        // 100 raw units, about 0.0015, covers the rotation's approximate pi.
        EXPECT_TRUE(near(v, 0, 1, 0, 100));   // x turned onto y (the rotation takes pi/180 as 1143/65536)
    }
    KsGetLightPosition(cone, &v);
    EXPECT_TRUE(near(v, 0, 1, 5, 100));
    // A null matrix raises the error but still returns the light.
    EXPECT_EQ(KsTransformLight(sun, nullptr), sun);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // A matrix that flattens the direction away leaves the old one.
    KsMatrix flat;
    KsSetMatrixIdentity(&flat);
    // Scaling x by 0 turns the direction (1, 0, 0) into a zero vector, which the light refuses,
    // keeping its old direction.
    KsScaleMatrix(&flat, 0, kOne, kOne, KS_COMBINE_REPLACE);
    KsLight* east = KsCreateLight(KS_DIRECTIONAL_LIGHT, kOne, 0, 0, kOne);
    EXPECT_EQ(KsTransformLight(east, &flat), east);
    KsGetLightDirection(east, &v);
    EXPECT_TRUE(near(v, 1, 0, 0));
}

}  // namespace
