/*
 * Tests the material API under the null device: creation defaults, how geometry sampling, light
 * sampling, opacity and texture choose a pair of render routines from the device slots, the
 * fixed-point conversions for opacity, surface and colour, texture mode flags, error precedence,
 * duplicate and copy, changes running down a polygon's triangle chain, and the library's material
 * stack. The Material fixture gives each test one fresh material, and slotOf turns a routine
 * pointer back into its slot number so a chosen routine can be checked by number. MaterialChain
 * builds a polygon and its triangles by hand, and MaterialStack reads the stack's internals
 * through ks::materialStack. Allocation failures are forced with ks::failAllocationAfter(n), which
 * lets n allocations succeed before one fails.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "core/device.h"
#include "core/material.h"
#include "core/memory.h"
#include "kestrine.h"
#include "library_fixture.h"

namespace {

// Materials under the null device, whose 24 render slots each hold a routine of their own.
class Material : public KsLibraryTest {
protected:
    void SetUp() override {
        // If the base fixture fails fatally, the ASSERT returns here, so the material is not
        // created and m stays null.
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        m = KsCreateMaterial();
        ASSERT_NE(m, nullptr);
    }
    void TearDown() override {
        // The material is destroyed before the base TearDown, while the library that created it is
        // still open.
        KsDestroyMaterial(m);
        KsLibraryTest::TearDown();
    }

    // The slot number 13..36 that holds a routine, 0 when none does.
    static int32_t slotOf(KsRenderRoutine fn) {
        // The scan covers both ends of the range. It returns the first match, and
        // NullDeviceSlotsAreDistinct shows that this match is the only one, so the result is
        // unique.
        for (int32_t s = KS_FIRST_RENDER_SLOT; s <= KS_LAST_RENDER_SLOT; ++s) {
            if (*ks::renderSlot(KsDevice, s) == fn) return s;
        }
        return 0;
    }

    // Only these nine fields are compared, so bytes outside them, such as any padding, do not
    // count. ErrorOrder uses memcmp instead when every byte matters.
    static bool sameMaterial(const KsMaterial* a, const KsMaterial* b) {
        return a->renderFn == b->renderFn && a->renderFnZ == b->renderFnZ &&
               a->opacity == b->opacity && a->color == b->color && a->ambient == b->ambient &&
               a->diffuse == b->diffuse && a->specular == b->specular && a->flags == b->flags &&
               a->texture == b->texture;
    }

    // Stands in for a texture: materials only hold the pointer.
    KsTexture* dummyTexture() { return reinterpret_cast<KsTexture*>(&textureStandIn); }

    // This is the material under test. SetUp creates it in the default state for each test, and
    // TearDown destroys it.
    KsMaterial* m = nullptr;
    // Its address gives a non-null texture pointer that stays valid for the whole test. Nothing is
    // read through it.
    int textureStandIn = 0;
};

// Each slot's routine must map back to its own slot number; two slots sharing a routine would make
// slotOf answer with the lower slot.
TEST_F(Material, NullDeviceSlotsAreDistinct) {
    for (int32_t s = KS_FIRST_RENDER_SLOT; s <= KS_LAST_RENDER_SLOT; ++s) {
        EXPECT_EQ(slotOf(*ks::renderSlot(KsDevice, s)), s);
    }
}

// The slot pair 21/22 is the table row for geometry 3 and light 1, opaque and untextured, and it
// reads back as solid and facet.
TEST_F(Material, Defaults) {
    EXPECT_EQ(slotOf(m->renderFn), 21);
    EXPECT_EQ(slotOf(m->renderFnZ), 22);
    EXPECT_EQ(m->opacity, 255);
    EXPECT_EQ(m->flags, KS_TEXMODE_LIT);
    EXPECT_EQ(m->ambient, 0);
    EXPECT_EQ(m->diffuse, 0);
    EXPECT_EQ(m->specular, 0);
    EXPECT_EQ(m->texture, nullptr);
    const KsColor black{0, 0, 0};
    // The null device packs black as 0, which is why the reset check further down expects colour
    // 0.
    EXPECT_EQ(m->color, KsDevice.colorToPixel(&black));
    EXPECT_EQ(KsGetMaterialGeometrySampling(m), KS_GEOMETRY_SOLID);
    EXPECT_EQ(KsGetMaterialLightSampling(m), KS_LIGHT_FACET);

    // Defaults applied again over a changed material.
    KsSetMaterialSurface(m, 0x4000, 0x8000, 0xC000);
    // Each setter here moves a field away from its default, so the reset below has something to
    // undo in every field.
    KsSetMaterialOpacity(m, 0x8000);
    KsSetMaterialLightSampling(m, KS_LIGHT_VERTEX);
    KsSetMaterialTextureModes(m, 3);
    KsSetMaterialColor(m, 0xFFFF, 0xFFFF, 0xFFFF);
    EXPECT_EQ(KsSetMaterialDefaults(m), m);
    EXPECT_EQ(slotOf(m->renderFn), 21);
    EXPECT_EQ(m->opacity, 255);
    EXPECT_EQ(m->flags, KS_TEXMODE_LIT);
    // Surface values set to 0x4000, 0x8000 and 0xC000 would store 64, 128 and 192, so a zero sum
    // shows the reset reached all three.
    EXPECT_EQ(m->ambient + m->diffuse + m->specular, 0);
    EXPECT_EQ(m->color, 0);
    EXPECT_EQ(KsGetError(), 0);
}

// Geometry x light sampling x opacity x texture gives the slot pair, which reads back as the
// samplings that chose it.
TEST_F(Material, PairChoiceTable) {
    // In each row, slot is the expected renderFn slot, and renderFnZ is expected one slot higher.
    struct Row { int32_t geometry, light; bool translucent, textured; int32_t slot; };
    // Geometry 1 and 2 ignore opacity and texture: the slot is 13 + 4·(geometry−1) + 2·(light−1).
    // Geometry 3 starts at 21, then light 2 adds 2, translucency adds 4 and a texture adds 8. For
    // example, 3, 2, translucent and textured gives 21+2+4+8 = 35.
    const Row rows[] = {
        {1, 1, false, false, 13}, {1, 1, true, false, 13}, {1, 1, false, true, 13}, {1, 1, true, true, 13},
        {1, 2, false, false, 15}, {1, 2, true, false, 15}, {1, 2, false, true, 15}, {1, 2, true, true, 15},
        {2, 1, false, false, 17}, {2, 1, true, false, 17}, {2, 1, false, true, 17}, {2, 1, true, true, 17},
        {2, 2, false, false, 19}, {2, 2, true, false, 19}, {2, 2, false, true, 19}, {2, 2, true, true, 19},
        {3, 1, false, false, 21}, {3, 1, true, false, 25}, {3, 1, false, true, 29}, {3, 1, true, true, 33},
        {3, 2, false, false, 23}, {3, 2, true, false, 27}, {3, 2, false, true, 31}, {3, 2, true, true, 35},
    };
    for (const Row& r : rows) {
        SCOPED_TRACE(testing::Message() << "geometry " << r.geometry << " light " << r.light
                                        << " translucent " << r.translucent << " textured " << r.textured);
        // Samplings set last: the pair is chosen from the stored opacity and texture.
        KsSetMaterialDefaults(m);
        // The texture is written straight into the field, so nothing is re-chosen here; the
        // sampling setters below read it.
        m->texture = r.textured ? dummyTexture() : nullptr;
        // 0x8000 stores opacity 128 and counts as translucent, while KS_FIXED_ONE stores 255 and
        // counts as opaque.
        KsSetMaterialOpacity(m, r.translucent ? 0x8000 : KS_FIXED_ONE);
        ASSERT_EQ(KsSetMaterialGeometrySampling(m, r.geometry), m);
        ASSERT_EQ(KsSetMaterialLightSampling(m, r.light), m);
        EXPECT_EQ(slotOf(m->renderFn), r.slot);
        EXPECT_EQ(slotOf(m->renderFnZ), r.slot + 1);
        EXPECT_EQ(KsGetMaterialGeometrySampling(m), r.geometry);
        EXPECT_EQ(KsGetMaterialLightSampling(m), r.light);

        // Samplings set first: the opacity setter chooses the pair again from them.
        KsSetMaterialDefaults(m);
        // This order is reversed, so the pair on record is chosen before the texture and opacity
        // are known, and the opacity setter alone must fix it.
        KsSetMaterialLightSampling(m, r.light);
        KsSetMaterialGeometrySampling(m, r.geometry);
        m->texture = r.textured ? dummyTexture() : nullptr;
        ASSERT_EQ(KsSetMaterialOpacity(m, r.translucent ? 0x8000 : KS_FIXED_ONE), m);
        EXPECT_EQ(slotOf(m->renderFn), r.slot);
        EXPECT_EQ(slotOf(m->renderFnZ), r.slot + 1);
    }
    // m holds no texture pointer when TearDown destroys it.
    m->texture = nullptr;
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Material, OpacityAndTextureChooseThePairAgain) {
    KsSetMaterialLightSampling(m, KS_LIGHT_VERTEX);
    KsSetMaterialOpacity(m, 0x8000);
    // Slot 21 + 2 for vertex light + 4 for translucent gives 27.
    EXPECT_EQ(slotOf(m->renderFn), 27);   // solid, vertex, translucent
    KsSetMaterialOpacity(m, KS_FIXED_ONE);
    EXPECT_EQ(slotOf(m->renderFn), 23);   // opaque again
    // Clearing the texture through the setter (null is never dereferenced) re-chooses too.
    m->texture = dummyTexture();
    KsSetMaterialOpacity(m, 0x8000);
    EXPECT_EQ(slotOf(m->renderFn), 35);
    EXPECT_EQ(slotOf(m->renderFnZ), 36);
    // Setting a null texture returns the material and drops the 8 again, back to 27.
    EXPECT_EQ(KsSetMaterialTexture(m, nullptr), m);
    EXPECT_EQ(slotOf(m->renderFn), 27);
    EXPECT_EQ(KsGetMaterialTexture(m), nullptr);
}

TEST_F(Material, OpacityConversion) {
    // Below 1.0, the stored byte is the value's bits 8..15 with the low two bits cleared. At 1.0
    // or above it is 255, and negative values give 0. For example, 0x7FFF gives byte 0x7F = 127,
    // cleared to 124, which reads back as 0x7C00. Only 255 reads back as 0x10000.
    const struct { KsFixed value; uint8_t stored; KsFixed readBack; } cases[] = {
        {0x8000, 128, 0x8000}, {19660, 76, 0x4C00}, {0x7FFF, 124, 0x7C00},
        {-0x8000, 0, 0},       {0, 0, 0},           {0xFF00, 252, 0xFC00},
        {0xFFFF, 252, 0xFC00}, {0x10000, 255, 0x10000}, {0x7FFFFFFF, 255, 0x10000},
        {0x1FF, 0, 0},         {0x400, 4, 0x400},
    };
    for (const auto& c : cases) {
        KsSetMaterialOpacity(m, c.value);
        EXPECT_EQ(m->opacity, c.stored) << c.value;
        EXPECT_EQ(KsGetMaterialOpacity(m), c.readBack) << c.value;
    }
    m->opacity = 254;   // only 255 reads back as 1.0
    EXPECT_EQ(KsGetMaterialOpacity(m), 0xFE00);
}

TEST_F(Material, SurfaceConversion) {
    // Surface values keep bits 8..15 clamped to 0..255 and, unlike opacity, keep the low bits. So
    // 0x180 stores 1, 0xFF stores 0, and 0xFFFF stores 255.
    const struct { KsFixed value; uint8_t stored; } cases[] = {
        {-1, 0}, {INT32_MIN, 0}, {0, 0}, {0xFF, 0}, {0x180, 1}, {0x8000, 128},
        {0xFFFF, 255}, {0x10000, 255}, {INT32_MAX, 255},
    };
    for (const auto& c : cases) {
        KsSetMaterialSurface(m, c.value, c.value, c.value);
        EXPECT_EQ(m->ambient, c.stored) << c.value;
        EXPECT_EQ(m->diffuse, c.stored) << c.value;
        EXPECT_EQ(m->specular, c.stored) << c.value;
        // The getter returns stored << 8, so even 255 reads as 0xFF00 and never as 1.0.
        EXPECT_EQ(KsGetMaterialAmbient(m), KsFixed{c.stored} << 8);
    }
    // The single-coefficient setters keep the other two.
    KsSetMaterialSurface(m, 0x1000, 0x2000, 0x3000);
    // 0xFFFF stores 255 and reads back as 0xFF00, while ambient and specular keep their earlier
    // 0x10 and 0x30.
    KsSetMaterialDiffuse(m, 0xFFFF);
    EXPECT_EQ(KsGetMaterialAmbient(m), 0x1000);
    EXPECT_EQ(KsGetMaterialDiffuse(m), 0xFF00);
    EXPECT_EQ(KsGetMaterialSpecular(m), 0x3000);
    // Each single setter clamps on its own: −5 stores 0 and 0x10000 stores 255.
    KsSetMaterialAmbient(m, -5);
    KsSetMaterialSpecular(m, 0x10000);
    EXPECT_EQ(m->ambient, 0);
    EXPECT_EQ(m->diffuse, 255);
    EXPECT_EQ(m->specular, 255);
}

// The null device keeps the top byte of each component: 0xRRGGBB00.
TEST_F(Material, ColourGoesThroughTheDevice) {
    // Each component is clamped to 0..0xFFFF before its top byte is taken. So 0x10000 and 0x12345
    // give 0xFF, −5 gives 0, and 0x00FF gives 0. Reading back shifts each byte up by 8.
    const struct { KsFixed r, g, b; int32_t pixel; KsFixed back[3]; } cases[] = {
        {0, 0, 0, 0, {0, 0, 0}},
        {0xFFFF, 0x8000, 0x00FF, static_cast<int32_t>(0xFF800000u), {0xFF00, 0x8000, 0}},
        {0x10000, -5, 0x12345, static_cast<int32_t>(0xFF00FF00u), {0xFF00, 0, 0xFF00}},   // clamped first
        {0xABCD, 0x1234, 0x5678, static_cast<int32_t>(0xAB125600u), {0xAB00, 0x1200, 0x5600}},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(KsSetMaterialColor(m, c.r, c.g, c.b), m);
        EXPECT_EQ(m->color, c.pixel);
        // Filling with −1 first makes any entry the getter leaves unwritten show as a mismatch.
        KsFixed out[3] = {-1, -1, -1};
        EXPECT_EQ(KsGetMaterialColor(m, out), out);
        EXPECT_EQ((std::vector<KsFixed>(out, out + 3)), (std::vector<KsFixed>(c.back, c.back + 3)));

        const KsFixed rgb[3] = {c.r, c.g, c.b};
        // The colour is moved off the expected value first, so the check after the struct setter
        // shows it really wrote the pixel.
        KsSetMaterialColor(m, 0x4000, 0x4000, 0x4000);
        EXPECT_EQ(KsSetMaterialColorStruct(m, rgb), m);
        EXPECT_EQ(m->color, c.pixel);
    }
}

// The default flags hold KS_TEXMODE_LIT, and adding KS_TEXMODE_FORESHORTEN gives 3, so the two
// modes fill bits 0 and 1.
TEST_F(Material, TextureModes) {
    EXPECT_EQ(KsGetMaterialTextureModes(m), KS_TEXMODE_LIT);
    EXPECT_EQ(KsAddMaterialTextureModes(m, KS_TEXMODE_FORESHORTEN), m);
    EXPECT_EQ(KsGetMaterialTextureModes(m), 3);
    EXPECT_EQ(KsRemoveMaterialTextureModes(m, KS_TEXMODE_LIT), m);
    EXPECT_EQ(KsGetMaterialTextureModes(m), KS_TEXMODE_FORESHORTEN);
    EXPECT_EQ(KsSetMaterialTextureModes(m, 0), m);
    EXPECT_EQ(KsGetMaterialTextureModes(m), 0);
    // Each bad value has a bit outside 3. All three setters return null, raise
    // KS_E_BAD_TEXTURE_MODES, and leave flags at the 0 set just above.
    for (int32_t bad : {4, 8, 0x80, -1}) {
        EXPECT_EQ(KsSetMaterialTextureModes(m, bad), nullptr);
        EXPECT_EQ(KsAddMaterialTextureModes(m, bad), nullptr);
        EXPECT_EQ(KsRemoveMaterialTextureModes(m, bad), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_TEXTURE_MODES) << bad;
        EXPECT_EQ(m->flags, 0);
    }
}

// Each failing call raises the first code of its list and leaves the record as it was.
TEST_F(Material, ErrorOrder) {
    // broken is a copy on the test's stack, so it is never passed to destroy.
    KsMaterial broken = *m;
    // With its pair unknown, neither sampling can be read back, which drives the "pair without"
    // cases below.
    broken.renderFn = KsDrawNothing;   // a routine in no slot of the device: no sampling
    struct Case {
        const char* what;
        KsMaterial* (*call)(KsMaterial*);
        bool onBroken;
        int32_t raw;   // KsGetRawError: codes above 70 read back as 70 through KsGetError
    };
    // The order inside each function shows in pairs of cases. The texture mode setters check the
    // value before the material, so null with 4 gives a modes error. The geometry setter checks
    // null before the value, so 9 is never seen. Geometry 3 on broken fails because the current
    // light sampling cannot be read, and light 2 fails with KS_E_UNEXPECTED_VALUE because the
    // geometry cannot be read.
    const Case cases[] = {
        {"modes before null", [](KsMaterial*) { return KsSetMaterialTextureModes(nullptr, 4); }, false, KS_E_BAD_TEXTURE_MODES},
        {"add modes before null", [](KsMaterial*) { return KsAddMaterialTextureModes(nullptr, 5); }, false, KS_E_BAD_TEXTURE_MODES},
        {"modes null", [](KsMaterial*) { return KsSetMaterialTextureModes(nullptr, 1); }, false, KS_E_NULL_ARGUMENT},
        {"texture null material", [](KsMaterial*) { return KsSetMaterialTexture(nullptr, nullptr); }, false, KS_E_NULL_ARGUMENT},
        {"geometry null", [](KsMaterial*) { return KsSetMaterialGeometrySampling(nullptr, 9); }, false, KS_E_NULL_ARGUMENT},
        {"geometry 0", [](KsMaterial* x) { return KsSetMaterialGeometrySampling(x, 0); }, false, KS_E_BAD_GEOMETRY_SAMPLING},
        {"geometry 4", [](KsMaterial* x) { return KsSetMaterialGeometrySampling(x, 4); }, false, KS_E_BAD_GEOMETRY_SAMPLING},
        {"geometry value before pair", [](KsMaterial* x) { return KsSetMaterialGeometrySampling(x, 0); }, true, KS_E_BAD_GEOMETRY_SAMPLING},
        {"geometry, pair without light", [](KsMaterial* x) { return KsSetMaterialGeometrySampling(x, 3); }, true, KS_E_BAD_LIGHT_SAMPLING},
        {"light 0", [](KsMaterial* x) { return KsSetMaterialLightSampling(x, 0); }, false, KS_E_BAD_LIGHT_SAMPLING},
        {"light 3", [](KsMaterial* x) { return KsSetMaterialLightSampling(x, 3); }, false, KS_E_BAD_LIGHT_SAMPLING},
        {"light value before pair", [](KsMaterial* x) { return KsSetMaterialLightSampling(x, 3); }, true, KS_E_BAD_LIGHT_SAMPLING},
        {"light, pair without geometry", [](KsMaterial* x) { return KsSetMaterialLightSampling(x, 2); }, true, KS_E_UNEXPECTED_VALUE},
        {"surface null", [](KsMaterial*) { return KsSetMaterialSurface(nullptr, 0, 0, 0); }, false, KS_E_NULL_ARGUMENT},
        {"ambient null", [](KsMaterial*) { return KsSetMaterialAmbient(nullptr, 0); }, false, KS_E_NULL_ARGUMENT},
        {"opacity null", [](KsMaterial*) { return KsSetMaterialOpacity(nullptr, 0); }, false, KS_E_NULL_ARGUMENT},
        {"colour null", [](KsMaterial*) { return KsSetMaterialColor(nullptr, 0, 0, 0); }, false, KS_E_NULL_ARGUMENT},
        {"colour struct null rgb", [](KsMaterial* x) { return KsSetMaterialColorStruct(x, nullptr); }, false, KS_E_NULL_ARGUMENT},
        {"defaults null", [](KsMaterial*) { return KsSetMaterialDefaults(nullptr); }, false, KS_E_NULL_ARGUMENT},
        {"duplicate null", [](KsMaterial*) { return KsDuplicateMaterial(nullptr); }, false, KS_E_NULL_ARGUMENT},
        {"copy null source", [](KsMaterial* x) { return KsCopyMaterial(nullptr, x); }, false, KS_E_NULL_ARGUMENT},
        {"copy null target", [](KsMaterial* x) { return KsCopyMaterial(x, nullptr); }, false, KS_E_NULL_ARGUMENT},
    };
    for (const Case& c : cases) {
        KsMaterial* target = c.onBroken ? &broken : m;
        // A byte copy, padding included, lets the memcmp below catch any write a failing call
        // makes.
        KsMaterial before;
        std::memcpy(&before, target, sizeof before);
        // The error is cleared before each call, so the raw code read afterwards belongs to that
        // call alone.
        KsGetAndClearError();
        EXPECT_EQ(c.call(target), nullptr) << c.what;
        EXPECT_EQ(KsGetRawError(), c.raw) << c.what;
        // The public code is only checked for being nonzero, since codes above 70 read back
        // clamped.
        EXPECT_NE(KsGetError(), 0) << c.what;
        EXPECT_EQ(std::memcmp(&before, target, sizeof before), 0) << c.what;
    }
    KsGetAndClearError();

    // Getters: a null material gives 0 with KS_E_NULL_ARGUMENT.
    EXPECT_EQ(KsGetMaterialAmbient(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetMaterialOpacity(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetMaterialTexture(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetMaterialGeometrySampling(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsFixed out[3];
    // A null output array is rejected like a null material, and the getter returns null instead of
    // the array.
    EXPECT_EQ(KsGetMaterialColor(m, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetMaterialColor(nullptr, out), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // An unknown pair: no light sampling and no error; no geometry sampling with 75.
    EXPECT_EQ(KsGetMaterialLightSampling(&broken), 0);
    EXPECT_EQ(KsGetError(), 0);
    EXPECT_EQ(KsGetMaterialGeometrySampling(&broken), 0);
    // KsGetRawError is used because this code is above 70 and would read as 70 through KsGetError.
    EXPECT_EQ(KsGetRawError(), KS_E_UNEXPECTED_VALUE);
    KsGetAndClearError();

    // A failing destroy returns 0, while success returns −1, as DuplicateAndCopy shows.
    EXPECT_EQ(KsDestroyMaterial(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

TEST_F(Material, DuplicateAndCopy) {
    KsSetMaterialSurface(m, 0x1100, 0x2200, 0x3300);
    KsSetMaterialColor(m, 0x4400, 0x5500, 0x6600);
    KsSetMaterialLightSampling(m, KS_LIGHT_VERTEX);
    // 0x6000 stores 96, so this material is translucent with vertex light, which is slot 27.
    KsSetMaterialOpacity(m, 0x6000);
    KsSetMaterialTextureModes(m, 3);
    KsMaterial* d = KsDuplicateMaterial(m);
    ASSERT_NE(d, nullptr);
    ASSERT_NE(d, m);
    EXPECT_TRUE(sameMaterial(d, m));

    KsMaterial* e = KsCreateMaterial();
    // The copy returns its target, and the target takes the source's pair, 27.
    EXPECT_EQ(KsCopyMaterial(m, e), e);
    EXPECT_EQ(slotOf(e->renderFn), 27);
    EXPECT_EQ(e->opacity, m->opacity);
    EXPECT_EQ(e->color, m->color);
    EXPECT_EQ(KsCopyMaterial(e, e), e);           // onto itself: unchanged
    EXPECT_EQ(slotOf(e->renderFn), 27);
    // The copy guard is back at 0 after both copies, including the copy onto itself.
    EXPECT_EQ(ks::materialStack().copyGuard, 0);
    EXPECT_EQ(KsDestroyMaterial(d), -1);
    EXPECT_EQ(KsDestroyMaterial(e), -1);
    EXPECT_EQ(KsGetError(), 0);

    // No allocation succeeds, so the duplicate's own record cannot be made and the call returns
    // null.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsDuplicateMaterial(m), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
}

// A polygon head with a chain of two triangles, built by hand (no clump), to follow changes
// down the chain.
class MaterialChain : public Material {
protected:
    void SetUp() override {
        Material::SetUp();
        head = polygon();
        first = polygon();
        second = polygon();
        // Every polygon's parent is the head, and the chain runs head, first, second.
        // second->nextTriangle stays null from the zeroed allocation, which ends the chain.
        head->parent = head;
        first->parent = head;
        second->parent = head;
        head->nextTriangle = first;
        first->nextTriangle = second;
    }
    void TearDown() override {
        for (KsPolygon* p : {head, first, second}) ks::release(p);
        Material::TearDown();
    }
    KsPolygon* polygon() {
        // The allocation leaves room after KsPolygon for three vertex pointers, which fill the
        // vertices array below.
        auto* p = static_cast<KsPolygon*>(ks::allocateZeroed(sizeof(KsPolygon) + 3 * sizeof(KsVertex*)));
        KsCopyMaterial(m, &p->material);
        // KS_MATERIAL_POLYGON is set after the copy, so the copy cannot clear it.
        p->material.flags |= KS_MATERIAL_POLYGON;
        p->vertexCount = 3;
        for (int i = 0; i < 3; ++i) p->vertices[i] = &vertices[i];
        return p;
    }
    std::vector<KsMaterial*> chain() { return {&head->material, &first->material, &second->material}; }

    KsVertex vertices[3] = {};   // no references: their surface means stay 0
    KsPolygon* head = nullptr;
    KsPolygon* first = nullptr;
    KsPolygon* second = nullptr;
};

TEST_F(MaterialChain, CopyReachesEveryTriangleAndKeepsTheirPolygonFlag) {
    KsMaterial* src = KsCreateMaterial();
    KsSetMaterialSurface(src, 0x1000, 0x2000, 0x3000);
    KsSetMaterialLightSampling(src, KS_LIGHT_VERTEX);
    KsSetMaterialOpacity(src, 0x8000);
    KsSetMaterialTextureModes(src, KS_TEXMODE_FORESHORTEN);
    // A copy into the head reaches both triangles. Each triangle keeps its own KS_MATERIAL_POLYGON
    // bit even though src does not have it.
    EXPECT_EQ(KsCopyMaterial(src, &head->material), &head->material);
    for (KsMaterial* t : chain()) {
        EXPECT_EQ(slotOf(t->renderFn), 27);
        EXPECT_EQ(slotOf(t->renderFnZ), 28);
        EXPECT_EQ(t->opacity, 128);
        // Diffuse 0x2000 stores 0x20. Opacity 0x8000 stores 128, which makes the pair translucent
        // and vertex lit, so 27/28.
        EXPECT_EQ(t->diffuse, 0x20);
        EXPECT_EQ(t->flags, KS_MATERIAL_POLYGON | KS_TEXMODE_FORESHORTEN);
    }
    EXPECT_EQ(ks::materialStack().copyGuard, 0);
    // A duplicate of a head is free-standing.
    KsMaterial* d = KsDuplicateMaterial(&head->material);
    // The duplicate does not carry the head's KS_MATERIAL_POLYGON bit, so KsDestroyMaterial
    // accepts it and returns −1.
    EXPECT_EQ(d->flags & KS_MATERIAL_POLYGON, 0);
    EXPECT_EQ(KsDestroyMaterial(d), -1);
    KsDestroyMaterial(src);

    // A material inside a polygon cannot be destroyed on its own: the call fails with 0 and leaves
    // the record in the polygon.
    EXPECT_EQ(KsDestroyMaterial(&head->material), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_MATERIAL_IS_POLYGON);
}

TEST_F(MaterialChain, SettersRunDownTheChain) {
    // 0x7FFF stores 124, as in OpacityConversion, which is translucent and so leads to slot 27.
    KsSetMaterialOpacity(&head->material, 0x7FFF);
    KsSetMaterialLightSampling(&head->material, KS_LIGHT_VERTEX);
    KsSetMaterialSurface(&head->material, 0x8000, -1, 0x20000);
    // Red 0x10000 clamps to 0xFF, green gives 0x80 and blue −3 gives 0, so the pixel is
    // 0xFF800000.
    KsSetMaterialColor(&head->material, 0x10000, 0x8000, -3);
    KsAddMaterialTextureModes(&head->material, KS_TEXMODE_FORESHORTEN);
    for (KsMaterial* t : chain()) {
        EXPECT_EQ(t->opacity, 124);
        EXPECT_EQ(slotOf(t->renderFn), 27);
        EXPECT_EQ(t->ambient, 128);
        EXPECT_EQ(t->diffuse, 0);
        EXPECT_EQ(t->specular, 255);
        EXPECT_EQ(t->color, static_cast<int32_t>(0xFF800000u));
        EXPECT_EQ(t->flags, KS_MATERIAL_POLYGON | 3);
    }
    // A change made on a triangle goes down from there only.
    KsSetMaterialGeometrySampling(&first->material, KS_GEOMETRY_WIREFRAME);
    EXPECT_EQ(slotOf(head->material.renderFn), 27);
    EXPECT_EQ(slotOf(first->material.renderFn), 19);
    EXPECT_EQ(slotOf(second->material.renderFn), 19);
    EXPECT_EQ(KsGetError(), 0);
}

class MaterialStack : public Material {};

// The library open leaves the stack with room for 32 entries and a default base record at index 0.
TEST_F(MaterialStack, OpensWithADefaultBase) {
    const KsMaterialStack& s = ks::materialStack();
    EXPECT_EQ(s.capacity, 32);
    EXPECT_EQ(s.top, 0);
    EXPECT_EQ(s.copyGuard, 0);
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);
    KsMaterial* base = KsCurrentMaterial();
    ASSERT_NE(base, nullptr);
    EXPECT_TRUE(sameMaterial(base, m));   // the defaults
    for (int32_t i = 1; i < s.capacity; ++i) EXPECT_EQ(s.materials[i], nullptr);
    // At depth 0, pop returns the base without lowering the depth below zero.
    EXPECT_EQ(KsPopMaterial(), base);                 // popping at the base keeps it
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);

    KsClose();
    EXPECT_EQ(KsCurrentMaterial(), nullptr);
    EXPECT_EQ(ks::materialStack().materials, nullptr);
    // KsOpen returns −1 on success. The ASSERT stops the test if the library does not reopen.
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    EXPECT_NE(KsCurrentMaterial(), nullptr);
}

TEST_F(MaterialStack, PushCopiesTheMaterialBelow) {
    KsMaterial* base = KsCurrentMaterial();
    KsSetMaterialOpacity(base, 0x8000);
    // The push makes a new record holding a copy of the current material, so its opacity is 128
    // like the base.
    KsMaterial* pushed = KsPushMaterial();
    ASSERT_NE(pushed, nullptr);
    EXPECT_NE(pushed, base);
    EXPECT_EQ(KsCurrentMaterial(), pushed);
    EXPECT_EQ(KsGetMaterialStackDepth(), 1);
    EXPECT_EQ(pushed->opacity, 128);
    KsSetMaterialColor(pushed, 0xFFFF, 0, 0);
    // The records are separate, so the colour set on the pushed record leaves the base at 0.
    EXPECT_EQ(base->color, 0);

    // Popping keeps the record; the next push reuses it with a fresh copy of the one below.
    EXPECT_EQ(KsPopMaterial(), base);
    KsSetMaterialOpacity(base, 0x4000);
    EXPECT_EQ(KsPushMaterial(), pushed);
    // The reused record is copied again from the base: 0x4000 gives opacity 64, and the red set
    // earlier is gone.
    EXPECT_EQ(pushed->opacity, 64);
    EXPECT_EQ(pushed->color, 0);
}

TEST_F(MaterialStack, GrowsByHalfAndFromOne) {
    // 32 pushes need 33 entries. The array grows by half of 32, to 48, leaving entries 33..47
    // null.
    for (int i = 0; i < 32; ++i) ASSERT_NE(KsPushMaterial(), nullptr);
    EXPECT_EQ(KsGetMaterialStackDepth(), 32);
    EXPECT_EQ(ks::materialStack().capacity, 48);
    for (int32_t i = 33; i < 48; ++i) EXPECT_EQ(ks::materialStack().materials[i], nullptr);

    // Trimmed to the base alone, the stack still grows one entry at a time.
    for (int i = 0; i < 32; ++i) KsPopMaterial();
    // Trimming with only the base in use shrinks the array to a single entry.
    EXPECT_EQ(KsTrimMaterialStack(), -1);
    EXPECT_EQ(ks::materialStack().capacity, 1);
    KsMaterial* base = KsCurrentMaterial();
    std::vector<int32_t> capacities;
    for (int i = 0; i < 5; ++i) {
        ASSERT_NE(KsPushMaterial(), nullptr);
        capacities.push_back(ks::materialStack().capacity);
    }
    // Each growth adds half the capacity, but at least one. 1 becomes 2, then 3, then 4 (3/2 = 1),
    // then 6, and the fifth push needs 6 entries, which already fit.
    EXPECT_EQ(capacities, (std::vector<int32_t>{2, 3, 4, 6, 6}));
    for (int i = 0; i < 5; ++i) KsPopMaterial();
    EXPECT_EQ(KsCurrentMaterial(), base);
}

TEST_F(MaterialStack, TrimDestroysKeptRecordsAboveTheTop) {
    for (int i = 0; i < 3; ++i) KsPushMaterial();
    KsPopMaterial();
    KsPopMaterial();
    // The trim destroys the two records kept above the top and shrinks the array to top + 1 = 2
    // entries.
    EXPECT_EQ(KsTrimMaterialStack(), -1);
    const KsMaterialStack& s = ks::materialStack();
    EXPECT_EQ(s.capacity, 2);
    EXPECT_EQ(s.top, 1);
    EXPECT_NE(s.materials[1], nullptr);

    KsPushMaterial();
    KsPopMaterial();
    // The push and pop leave one kept record at index 2, which the failing trim still destroys.
    ks::failAllocationAfter(0);   // the shrink fails: entries cleared, array and capacity kept
    EXPECT_EQ(KsTrimMaterialStack(), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(s.materials[2], nullptr);
    EXPECT_EQ(s.top, 1);
}

TEST_F(MaterialStack, FailedPushLeavesTheStack) {
    // 31 pushes use all 32 entries, so the next push has to grow the array.
    for (int i = 0; i < 31; ++i) KsPushMaterial();
    KsMaterial* top = KsCurrentMaterial();
    ks::failAllocationAfter(0);   // growing the array fails
    EXPECT_EQ(KsPushMaterial(), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetMaterialStackDepth(), 31);
    EXPECT_EQ(ks::materialStack().capacity, 32);
    EXPECT_EQ(KsCurrentMaterial(), top);

    ks::failAllocationAfter(1);   // the array grows, the new material fails
    EXPECT_EQ(KsPushMaterial(), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetMaterialStackDepth(), 31);
    EXPECT_EQ(KsCurrentMaterial(), top);
    // With allocation no longer failing, the same push now succeeds.
    EXPECT_NE(KsPushMaterial(), nullptr);
}

TEST_F(MaterialStack, FailedOpenLeavesTheStack) {
    KsMaterial* base = KsCurrentMaterial();
    // Opening the stack again fails at each allocation in turn, and each time the existing stack
    // and its current material stay in place.
    for (int32_t failing : {0, 1}) {   // the array, then the base material
        ks::failAllocationAfter(failing);
        EXPECT_EQ(KsOpenMaterialStack(), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        EXPECT_EQ(KsCurrentMaterial(), base);
    }
    // A library open whose material stack fails still closes cleanly.
    KsClose();
    ks::failAllocationAfter(1);   // after the square-root table
    // A failing material stack makes KsOpen return 0 with KS_E_OUT_OF_MEMORY, and no current
    // material.
    EXPECT_EQ(KsOpen("NullDevice", nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsCurrentMaterial(), nullptr);
    KsClose();
    // After the close, a normal open succeeds again, so the next test starts as usual.
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
}

}  // namespace
