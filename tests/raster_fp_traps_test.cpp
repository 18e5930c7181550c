// A host program that turns floating-point traps on: the perspective-correct span loops work
// out some lanes past a span's end or for rows they then leave to the plain set-up, and those
// lanes must not raise a trap (division by zero, invalid operation, overflow). Drawn through
// the whole library at both depths, with and without the z-buffer, with and without the wide
// vector unit; the floating-point environment is restored afterwards.
#include <gtest/gtest.h>

#include <cfenv>
#include <cstring>
#include <vector>

#include "library_fixture.h"
#include "raster/textured.h"
#include "raster/wide.h"
#include "test_raster_device.h"
#include "test_values.h"

namespace {

class FloatingPointTraps : public KsLibraryTest, public ::testing::WithParamInterface<int32_t> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        KsTestDeviceOptions options;
        options.depth = GetParam();
        ASSERT_NE(KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr), 0);
    }
    void TearDown() override {
        ks::useWideSpans(true);
        KsLibraryTest::TearDown();
    }
};

// Draws with the traps on and gives the environment back as it was, whatever the drawing did.
template <class Draw>
void withTraps(Draw draw) {
    fenv_t saved;
    ASSERT_EQ(fegetenv(&saved), 0);
    feclearexcept(FE_ALL_EXCEPT);
    feenableexcept(FE_DIVBYZERO | FE_INVALID | FE_OVERFLOW);
    draw();
    fesetenv(&saved);
}

TEST_P(FloatingPointTraps, PerspectiveTexturedQuadsFacingTheCameraDraw) {
    const int32_t depth = GetParam();
    constexpr int32_t kWidth = 320, kHeight = 200;
    // Texels in the raster's own format, none of them 0 (transparent).
    KsImage* texels = KsCreateImage(128, 128, depth);
    ASSERT_NE(texels, nullptr);
    for (int32_t y = 0; y < 128; ++y) {
        for (int32_t x = 0; x < 128; ++x) {
            const uint32_t value = 1 + ((x ^ y) & 0x3f) * (depth == 8 ? 1 : 997);
            uint8_t* p = texels->pixels + y * texels->stride + x * depth / 8;
            p[0] = uint8_t(value);
            if (depth == 16) p[1] = uint8_t(value >> 8);
        }
    }
    KsTexture* texture = KsCreateTextureFromImage(texels);
    ASSERT_NE(texture, nullptr);
    ASSERT_NE(KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, 0, fx(-1), fx(1)), nullptr);

    std::vector<uint8_t> store(size_t(kWidth) * kHeight * depth / 8, 0);
    KsImage raster{};
    raster.pixels = store.data();
    raster.width = kWidth;
    raster.height = kHeight;
    raster.depth = depth;
    raster.stride = kWidth * depth / 8;
    KsCamera* camera = KsCreateCamera(kWidth, kHeight, &raster);
    ASSERT_NE(camera, nullptr);
    KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);

    // Quads square to the view at a few distances and sizes, where every span has its weights
    // equal at both ends, and long walls turned nearly edge on, whose spans run from near the
    // eye to far off, so that past a span's end its weights fall toward 0.
    struct Quad {
        double x, z, halfW, halfH, turn;
    };
    std::vector<Quad> quads = {{0, -3, 1, 1, 0}, {0, -2, 0.3, 0.3, 0}, {0, -5, 4, 4, 0}, {0, -1, 0.01, 0.01, 0}};
    for (const double turn : {60.0, 80.0, 85.0, 88.0, 89.5}) {
        for (const double side : {-1.0, 1.0}) {
            for (const double facing : {0.0, 180.0}) {
                quads.push_back({side * 1.5, -200, 200, 1, side * turn + facing});
            }
        }
    }
    for (const bool zBuffer : {false, true}) {
        for (const int32_t modes : {KS_TEXMODE_FORESHORTEN, KS_TEXMODE_FORESHORTEN | KS_TEXMODE_LIT}) {
            std::vector<uint8_t> pictures[2];
            for (const bool wide : {true, false}) {
                SCOPED_TRACE(testing::Message() << "z " << zBuffer << " modes " << modes << " wide " << wide);
                ks::useWideSpans(wide);
                std::vector<KsClump*> clumps;
                for (const Quad& q : quads) {
                    KsClump* c = KsCreateClump(4, 1);
                    const double w = q.halfW, h = q.halfH;
                    KsAddClumpVertex(c, fx(-w), fx(-h), 0);
                    KsAddClumpVertex(c, fx(w), fx(-h), 0);
                    KsAddClumpVertex(c, fx(w), fx(h), 0);
                    KsAddClumpVertex(c, fx(-w), fx(h), 0);
                    KsSetVertexUV(c, 1, 0, 0);
                    KsSetVertexUV(c, 2, fx(1), 0);
                    KsSetVertexUV(c, 3, fx(1), fx(1));
                    KsSetVertexUV(c, 4, 0, fx(1));
                    int32_t quad[4] = {1, 2, 3, 4};
                    KsAddClumpPolygon(c, 4, quad);
                    KsMaterial* m = KsCreateMaterial();
                    KsSetMaterialColor(m, fx(0.9), fx(0.9), fx(0.9));
                    KsSetMaterialTexture(m, texture);
                    KsSetMaterialTextureModes(m, modes);
                    KsSetClumpMaterial(c, m);
                    KsDestroyMaterial(m);
                    KsMatrix* t = KsCreateMatrix();
                    KsRotateMatrix(t, 0, fx(1), 0, fx(q.turn), KS_COMBINE_REPLACE);
                    KsTranslateMatrix(t, fx(q.x), 0, fx(q.z), KS_COMBINE_POSTCONCAT);
                    KsTransformClump(c, t, KS_COMBINE_REPLACE);
                    KsDestroyMatrix(t);
                    if (zBuffer) KsSetClumpHints(c, KS_HINT_HS | KS_HINT_EDITABLE);
                    clumps.push_back(c);
                }
                std::memset(store.data(), 0, store.size());
                withTraps([&] {
                    KsBeginCameraUpdate(camera);
                    for (KsClump* c : clumps) KsRenderClump(c);
                    KsEndCameraUpdate(camera);
                });
                pictures[wide ? 0 : 1] = store;
                for (KsClump* c : clumps) KsDestroyClump(c);
                EXPECT_EQ(KsGetAndClearError(), 0);
            }
            size_t drawn = 0;
            for (uint8_t b : pictures[0]) drawn += b != 0 ? 1 : 0;
            EXPECT_GT(drawn, size_t(kWidth) * kHeight / 10);
            EXPECT_TRUE(pictures[0] == pictures[1]) << "the wide unit and the plain loops differ";
        }
    }
    KsDestroyCamera(camera);
    KsDestroyTexture(texture);
}

// The closed form works out eight pixels at a time; past a span's end the weights' sum D goes
// on falling, here through 0 and below. Those lanes are never read, and raise nothing.
TEST(FloatingPointTrapsClosedForm, LanesPastTheSpanRaiseNothing) {
    if (!ks::spanOffsetsServe()) GTEST_SKIP() << "no vector unit for the closed form";
    ks::SpanOffsets f{};
    f.d0 = 4;            // D(m) = 4 - m: 4, 3, 2 over the span's advances, then 1, 0, -1 ...
    f.ds = -1;
    f.nu0 = 0;           // N(m) = 0: no moves along the span
    f.nus = 0;
    f.nv0 = -6;          // N(m) = -6 + 2m: the need ceil(N / D) stays 0 within the span
    f.nvs = 2;
    f.column = 5;
    f.row = 9;
    f.first = 9 * 128 + 5;
    uint16_t out[4 + 7 + 16] = {};
    withTraps([&] { f.fill(0, 4, out); });
    for (int32_t i = 0; i < 4; ++i) EXPECT_EQ(out[i], 9 * 128 + 5) << i;
}

INSTANTIATE_TEST_SUITE_P(Depths, FloatingPointTraps, ::testing::Values(8, 16),
                         [](const auto& info) { return std::to_string(info.param) + "bit"; });

}  // namespace
