// End to end: a scene of lit clumps rendered through a camera update into an off-screen raster
// of the test device at 8 and 16 bits, written as a picture for people to look at.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "raster/driver.h"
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
KsClump* boxThroughTheInterface() { return ksQuadBoxClump(-1, -1, -1, 1, 1, 1); }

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

//------------------------------------------------------------------------------------------
// Geometry at any scale
//------------------------------------------------------------------------------------------

// A raster the application gives the camera: its pixel block sits between guard bytes, and
// the slack at the end of every row is guarded too.
class GuardedRaster {
public:
    GuardedRaster(int32_t width, int32_t height, int32_t depth)
        : rowBytes_(width * depth / 8), store_(kGuard * 2 + size_t(rowBytes_ + kSlack) * height, kGuardByte) {
        image = KsImage{};
        image.pixels = store_.data() + kGuard;
        image.width = width;
        image.height = height;
        image.depth = depth;
        image.stride = rowBytes_ + kSlack;
    }
    bool intact() const {
        for (size_t i = 0; i < kGuard; ++i)
            if (store_[i] != kGuardByte || store_[store_.size() - 1 - i] != kGuardByte) return false;
        for (int32_t y = 0; y < image.height; ++y)
            for (int32_t i = rowBytes_; i < image.stride; ++i)
                if (image.pixels[y * image.stride + i] != kGuardByte) return false;
        return true;
    }
    void fill(uint8_t value) {
        for (int32_t y = 0; y < image.height; ++y) std::memset(image.pixels + y * image.stride, value, size_t(rowBytes_));
    }
    std::vector<uint8_t> pixels() const {
        std::vector<uint8_t> out;
        for (int32_t y = 0; y < image.height; ++y)
            out.insert(out.end(), image.pixels + y * image.stride, image.pixels + y * image.stride + rowBytes_);
        return out;
    }
    // Whether any byte of pixel (x, y) differs from value.
    bool changed(int32_t x, int32_t y, uint8_t value) const {
        const int32_t bytes = image.depth / 8;
        for (int32_t b = 0; b < bytes; ++b)
            if (image.pixels[y * image.stride + x * bytes + b] != value) return true;
        return false;
    }

    KsImage image;

private:
    static constexpr size_t kGuard = 256;
    static constexpr int32_t kSlack = 8;
    static constexpr uint8_t kGuardByte = 0xA5;
    int32_t rowBytes_;
    std::vector<uint8_t> store_;
};

struct ScaleCase {
    int32_t width, height;
    double windowWidth, windowHeight;
    int32_t projection;
    double scale;
};

// Random clumps about the camera, some behind it, some across its near plane, some far off to
// the side, in every geometry sampling, light sampling, texture mode, opacity and order mode.
class AnyScale : public Render {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(Render::SetUp());
        // Texels at the raster's depth: the device draws no others.
        KsImage* texels = KsCreateImage(128, 128, GetParam());
        ASSERT_NE(texels, nullptr);
        for (int32_t y = 0; y < 128; ++y) {
            for (int32_t x = 0; x < 128; ++x) {
                const uint8_t texel = uint8_t(1 + ((x ^ y) & 0x3f));
                if (GetParam() == 16) {
                    texels->pixels[y * texels->stride + 2 * x] = texel;
                    texels->pixels[y * texels->stride + 2 * x + 1] = texel;
                } else {
                    texels->pixels[y * texels->stride + x] = texel;
                }
            }
        }
        texture = KsCreateTextureFromImage(texels);
        ASSERT_NE(texture, nullptr);
        ASSERT_NE(KsCreateLight(KS_DIRECTIONAL_LIGHT, fx(-1), fx(-1), fx(-1), fx(0.8)), nullptr);
    }
    void TearDown() override {
        KsDestroyTexture(texture);   // in no dictionary, so the library's close would not
        Render::TearDown();
    }

    KsClump* randomClump(std::mt19937& rng, double scale) {
        std::uniform_real_distribution<double> unit(-1.0, 1.0);
        const double cx = unit(rng) * scale / 2, cy = unit(rng) * scale / 2, cz = unit(rng) * scale / 2;
        const double extent = scale / 2 * (0.05 + std::abs(unit(rng)));
        const int32_t vertices = 4 + int32_t(rng() % 8), triangles = 2 + int32_t(rng() % 8);
        KsClump* c = KsCreateClump(vertices, triangles);
        // Half the clumps are placed by their world matrix, half hold world positions.
        const bool moved = rng() % 2 == 0;
        const double bx = moved ? 0 : cx, by = moved ? 0 : cy, bz = moved ? 0 : cz;
        for (int32_t i = 0; i < vertices; ++i) {
            KsAddClumpVertex(c, fx(bx + unit(rng) * extent), fx(by + unit(rng) * extent), fx(bz + unit(rng) * extent));
            KsSetVertexUV(c, i + 1, fx((unit(rng) + 1) / 2), fx((unit(rng) + 1) / 2));
        }
        for (int32_t t = 0; t < triangles; ++t) {
            int32_t tri[3] = {1 + int32_t(rng() % vertices), 1 + int32_t(rng() % vertices), 1 + int32_t(rng() % vertices)};
            if (tri[0] == tri[1] || tri[1] == tri[2] || tri[0] == tri[2]) continue;
            KsAddClumpPolygon(c, 3, tri);
        }
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialColor(m, fx(0.9), fx(0.5), fx(0.2));
        KsSetMaterialGeometrySampling(m, 1 + int32_t(rng() % 3));
        KsSetMaterialLightSampling(m, 1 + int32_t(rng() % 2));
        if (rng() % 3 != 0) {
            KsSetMaterialTexture(m, texture);
            KsSetMaterialTextureModes(m, int32_t(rng() % 4));
        }
        KsSetMaterialOpacity(m, rng() % 4 == 0 ? fx(0.5) : fx(1));
        KsSetClumpMaterial(c, m);
        KsDestroyMaterial(m);
        if (moved) {
            KsMatrix* t = KsCreateMatrix();
            KsTranslateMatrix(t, fx(cx), fx(cy), fx(cz), KS_COMBINE_REPLACE);
            KsTransformClump(c, t, KS_COMBINE_REPLACE);
            KsDestroyMatrix(t);
        }
        static const int32_t hints[] = {0, KS_HINT_HS, KS_HINT_HS | KS_HINT_EDITABLE};
        KsSetClumpHints(c, hints[rng() % 3]);
        return c;
    }

    KsTexture* texture = nullptr;
};

void fillZ(int32_t width, int32_t height, uint16_t value) {
    for (int32_t y = 0; y < height; ++y) {
        uint16_t* row = ks::zRowAt(ks::rasterState(), y);
        for (int32_t x = 0; x < width; ++x) row[x] = value;
    }
}

// Every clump is drawn alone onto a marked raster and z-buffer: what changed lies inside the
// rectangle the clump reports. Then all of them are rendered through three frames, which
// must come out the same. Nothing touches a guard byte.
TEST_P(AnyScale, DrawingStaysInsideTheRasterAndTheClumpRectangle) {
    const int32_t depth = GetParam();
    const ScaleCase sizes[] = {{160, 101, 1.66, 0.68, 1, 0}, {320, 200, 1, 1, 1, 0},   {640, 480, 1, 0.75, 1, 0},
                               {77, 33, 0.3, 2.0, 1, 0},     {160, 101, 1.66, 0.68, 2, 0}, {320, 200, 1, 1, 2, 0},
                               {200, 150, 4.0, 3.0, 2, 0}};
    const double scales[] = {1, 10, 200, 1621, 10000, 30000};
    constexpr int32_t kRounds = 40;   // random scenes per viewport and scale
    std::mt19937 rng(16);
    for (const ScaleCase& size : sizes) {
        GuardedRaster raster(size.width, size.height, depth);
        KsCamera* camera = KsCreateCamera(size.width, size.height, &raster.image);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, size.width, size.height);
        KsSetCameraViewWindow(camera, fx(size.windowWidth), fx(size.windowHeight));
        KsSetCameraProjection(camera, size.projection);
        for (const double scale : scales) {
            for (int32_t round = 0; round < kRounds; ++round) {
                SCOPED_TRACE(testing::Message() << size.width << "x" << size.height << " projection "
                                                << size.projection << " scale " << scale << " round " << round);
                std::uniform_real_distribution<double> eye(-scale / 4, scale / 4);
                KsSetCameraPosition(camera, fx(eye(rng)), fx(eye(rng)), fx(eye(rng)));
                std::vector<KsClump*> clumps;
                for (int32_t i = 0; i < 3; ++i) clumps.push_back(randomClump(rng, scale));
                for (KsClump* c : clumps) {
                    raster.fill(0);
                    fillZ(size.width, size.height, 0);
                    KsBeginCameraUpdate(camera);
                    KsRenderClump(c);
                    KsEndCameraUpdate(camera);
                    int32_t x, y, w, h;
                    KsGetClumpScreenRect(c, camera, &x, &y, &w, &h);
                    int32_t outside = 0;
                    for (int32_t py = 0; py < size.height; ++py) {
                        const uint16_t* z = ks::zRowAt(ks::rasterState(), py);
                        for (int32_t px = 0; px < size.width; ++px) {
                            const bool in = px >= x && px < x + w && py >= y && py < y + h;
                            if (!in && (raster.changed(px, py, 0) || z[px] != 0)) ++outside;
                        }
                    }
                    EXPECT_EQ(outside, 0) << "rectangle " << x << "," << y << " " << w << "x" << h;
                    ASSERT_TRUE(raster.intact());
                    ASSERT_TRUE(ksTestZBufferGuardsIntact());
                }
                std::vector<uint8_t> pictures[3];
                KsDamageCameraViewport(camera);   // the marks of the drawings above are gone
                for (auto& picture : pictures) {
                    KsBeginCameraUpdate(camera);
                    KsClearCameraViewport(camera);
                    ASSERT_NE(KsRenderScene(KsGetDefaultScene()), nullptr);
                    KsEndCameraUpdate(camera);
                    KsShowCameraRasters(camera, 0);
                    picture = raster.pixels();
                }
                EXPECT_TRUE(pictures[0] == pictures[1] && pictures[1] == pictures[2]);
                ASSERT_TRUE(raster.intact());
                ASSERT_TRUE(ksTestZBufferGuardsIntact());
                for (KsClump* c : clumps) KsDestroyClump(c);
                KsGetAndClearError();
            }
        }
        KsDestroyCamera(camera);
    }
}

INSTANTIATE_TEST_SUITE_P(Depths, AnyScale, ::testing::Values(8, 16),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
