// End to end: a scene of lit clumps rendered through a camera update into an off-screen raster
// of the test device at 8 and 16 bits, written as a picture for people to look at.
#include <gtest/gtest.h>

#include <set>
#include <string>

#include "core/device.h"
#include "library_fixture.h"
#include "scene_support.h"
#include "test_raster_device.h"

namespace {

struct Frame {
    KsCamera* camera = nullptr;
    std::set<uint32_t> colours;
    uint32_t background = 0, centre = 0, corner = 0;
};

uint32_t pixelAt(const KsCamera* camera, int32_t x, int32_t y) {
    const KsImage& image = camera->deviceImage;
    const uint8_t* row = image.pixels + y * image.stride;
    if (image.depth == 16) return row[2 * x] | row[2 * x + 1] << 8;
    return row[x];
}

// A cube of side 2 about the origin, built as an application builds one: vertices and
// quadrilaterals added through the public calls, counter-clockwise seen from outside.
KsClump* boxThroughTheInterface() {
    KsClump* c = KsCreateClump(8, 6);
    for (int i = 0; i < 8; ++i)
        KsAddClumpVertex(c, (i & 1) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE,
                         (i & 2) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE,
                         (i & 4) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE);
    static const int32_t faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                        {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    for (const auto& f : faces) {
        int32_t quad[4] = {f[0], f[1], f[2], f[3]};
        KsAddClumpPolygon(c, 4, quad);
    }
    return c;
}

// Three boxes turned to show three faces each, a white one lit per facet, a red one lit per
// vertex, a blue one half transparent, under a directional light and a point light.
class Render : public KsLibraryTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        KsTestDeviceOptions options;
        options.depth = GetParam();
        ASSERT_NE(KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr), 0);
    }

    KsClump* box(double x, double y, double z, double angle, double r, double g, double b,
                 int32_t lightSampling, int32_t opacity) {
        KsClump* c = boxThroughTheInterface();
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialColor(m, fx(r), fx(g), fx(b));
        KsSetMaterialSurface(m, fx(0.2), fx(0.8), 0);
        KsSetMaterialLightSampling(m, lightSampling);
        KsSetMaterialOpacity(m, opacity);
        KsSetClumpMaterial(c, m);
        KsDestroyMaterial(m);
        KsMatrix* t = KsCreateMatrix();
        KsRotateMatrix(t, fx(1), fx(1), 0, fx(angle), KS_COMBINE_REPLACE);
        KsTranslateMatrix(t, fx(x), fx(y), fx(z), KS_COMBINE_POSTCONCAT);
        KsTransformClump(c, t, KS_COMBINE_REPLACE);
        KsDestroyMatrix(t);
        return c;
    }

    Frame renderFrame() {
        Frame f;
        f.camera = KsCreateCamera(240, 160, nullptr);
        EXPECT_NE(f.camera, nullptr);
        KsSetCameraViewport(f.camera, 0, 0, 240, 160);
        KsSetCameraViewWindow(f.camera, fx(0.6), fx(0.4));
        KsSetCameraBackColor(f.camera, fx(0.1), fx(0.1), fx(0.3));
        box(-2.5, 0, -9, 35, 1, 1, 1, KS_LIGHT_FACET, fx(1));
        box(0.5, 0.6, -11, 50, 1, 0.2, 0.2, KS_LIGHT_VERTEX, fx(1));
        box(1.8, -0.8, -7, 20, 0.2, 0.4, 1, KS_LIGHT_FACET, fx(0.5));
        EXPECT_NE(KsCreateLight(KS_DIRECTIONAL_LIGHT, fx(-1), fx(-1), fx(-1), fx(0.8)), nullptr);
        KsLight* lamp = KsCreateLight(KS_POINT_LIGHT, fx(3), fx(2), fx(-5), fx(0.5));
        EXPECT_NE(lamp, nullptr);

        EXPECT_NE(KsBeginCameraUpdate(f.camera), nullptr);
        EXPECT_NE(KsClearCameraViewport(f.camera), nullptr);
        EXPECT_NE(KsRenderScene(KsGetDefaultScene()), nullptr);
        EXPECT_NE(KsEndCameraUpdate(f.camera), nullptr);
        EXPECT_EQ(KsGetError(), 0);

        const KsImage& image = f.camera->deviceImage;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t x = 0; x < image.width; ++x) f.colours.insert(pixelAt(f.camera, x, y));
        f.background = static_cast<uint32_t>(f.camera->backColor);
        f.centre = pixelAt(f.camera, 120, 80);
        f.corner = pixelAt(f.camera, 2, 2);
        return f;
    }
};

TEST_P(Render, LitSceneReachesTheRaster) {
    const Frame f = renderFrame();
    const std::string name = "render_scene_" + std::to_string(GetParam());
    EXPECT_TRUE(ksWriteRasterPpm(*f.camera, std::string(KESTRINE_TEST_OUTPUT_DIR) + "/" + name + ".ppm"));
    EXPECT_TRUE(ksTestZBufferGuardsIntact());
    EXPECT_EQ(f.corner, f.background & (GetParam() == 16 ? 0xFFFFu : 0xFFu));   // cleared to the background
    EXPECT_NE(f.centre, f.corner);                   // the red box covers the middle
    // Lit faces at several shades of three colours, and the background.
    EXPECT_GE(f.colours.size(), 8u) << name;
}

INSTANTIATE_TEST_SUITE_P(Depths, Render, ::testing::Values(8, 16),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
