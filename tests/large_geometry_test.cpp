// Large geometry: a floor under the eye, from a few dozen to the largest size 16.16 holds,
// built at size or scaled up from a unit quad by the clump's matrix, drawn and picked at both
// depths under perspective and parallel projection, against a double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

#include "library_fixture.h"
#include "real_vector.h"
#include "test_raster_device.h"
#include "test_values.h"

namespace {

struct D2 {
    double x, y;
};

// What the camera should show of a convex world polygon, worked out in double precision from
// the camera's settings: the polygon cut at the near plane, projected, and the pixels whose
// centres it covers.
struct Reference {
    D3 eye, look, up, right;
    double w, h, windowW, windowH, nearZ;
    bool parallel;

    explicit Reference(const KsCamera* c)
        : eye(d3(c->position)), look(d3(c->lookAt)), up(d3(c->lookUp)), right(cross(look, up)),
          w(c->viewportWidth), h(c->viewportHeight), windowW(65536.0 / c->invWindowWidth),
          windowH(65536.0 / c->invWindowHeight), nearZ(fl(c->nearClip)),
          parallel(c->projection == KS_PROJECTION_PARALLEL) {}

    std::vector<D2> screenPolygon(const std::vector<D3>& world) const {
        std::vector<D3> cam, cut;
        for (const D3& p : world) cam.push_back({dot(p - eye, right), dot(p - eye, up), dot(p - eye, look)});
        for (size_t i = 0; i < cam.size(); ++i) {
            const D3 a = cam[(i + cam.size() - 1) % cam.size()], b = cam[i];
            const bool ina = a.z >= nearZ, inb = b.z >= nearZ;
            if (ina != inb) {
                const double t = (nearZ - a.z) / (b.z - a.z);
                cut.push_back({a.x + t * (b.x - a.x), a.y + t * (b.y - a.y), nearZ});
            }
            if (inb) cut.push_back(b);
        }
        std::vector<D2> out;
        for (const D3& p : cut) {
            const double d = parallel ? 1.0 : p.z;
            out.push_back({w / 2 + p.x / d * w / windowW / 2, h / 2 - p.y / d * h / windowH / 2});
        }
        return out;
    }
};

bool covers(const std::vector<D2>& poly, double x, double y) {
    double sign = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const D2 a = poly[i], b = poly[(i + 1) % poly.size()];
        const double c = (b.x - a.x) * (y - a.y) - (b.y - a.y) * (x - a.x);
        if (c == 0) continue;
        if (sign == 0) sign = c;
        if ((c > 0) != (sign > 0)) return false;
    }
    return sign != 0;
}

struct Coverage {
    int64_t pixels = 0;
    int32_t top = -1, bottom = -1;   // highest and lowest rows with a pixel
};

// A raster the camera draws into, cleared to 0.
struct Raster {
    Raster(int32_t width, int32_t height, int32_t depth)
        : store(size_t(width) * height * (depth / 8) + 64, 0) {
        image = KsImage{};
        image.pixels = store.data();
        image.width = width;
        image.height = height;
        image.depth = depth;
        image.stride = width * depth / 8;
    }
    Coverage coverage() const {
        Coverage c;
        const int32_t bytes = image.depth / 8;
        for (int32_t y = 0; y < image.height; ++y) {
            for (int32_t x = 0; x < image.width; ++x) {
                bool set = false;
                for (int32_t b = 0; b < bytes; ++b) set = set || image.pixels[y * image.stride + x * bytes + b] != 0;
                if (!set) continue;
                ++c.pixels;
                if (c.top < 0) c.top = y;
                c.bottom = y;
            }
        }
        return c;
    }
    std::vector<uint8_t> store;
    KsImage image;
};

struct Size {
    int32_t width, height, depth;
};

class LargeGeometry : public KsLibraryTest, public ::testing::WithParamInterface<Size> {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        KsTestDeviceOptions options;
        options.depth = GetParam().depth;
        ASSERT_NE(KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr), 0);
    }

    // The floor y = -1 from -half to half in x and from shift - half to shift + half in z,
    // counter-clockwise seen from above: built at size, or as the unit square scaled by
    // (half, 1, half) through the clump's matrix.
    static KsClump* floor(double half, bool scaled, double shift, KsPolygon** polygon) {
        const double s = scaled ? 1.0 : half;
        KsClump* c = KsCreateClump(4, 1);
        KsAddClumpVertex(c, fx(-s), fx(-1), fx(s));
        KsAddClumpVertex(c, fx(s), fx(-1), fx(s));
        KsAddClumpVertex(c, fx(s), fx(-1), fx(-s));
        KsAddClumpVertex(c, fx(-s), fx(-1), fx(-s));
        int32_t quad[4] = {1, 2, 3, 4};
        *polygon = KsAddClumpPolygon(c, 4, quad);
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialColor(m, fx(0.9), fx(0.9), fx(0.9));
        KsSetMaterialSurface(m, fx(1), 0, 0);
        KsSetClumpMaterial(c, m);
        KsDestroyMaterial(m);
        KsMatrix* t = KsCreateMatrix();
        KsScaleMatrix(t, fx(scaled ? half : 1), fx(1), fx(scaled ? half : 1), KS_COMBINE_REPLACE);
        KsTranslateMatrix(t, 0, 0, fx(shift), KS_COMBINE_POSTCONCAT);
        KsTransformClump(c, t, KS_COMBINE_REPLACE);
        KsDestroyMatrix(t);
        return c;
    }
};

// Floors of every size, built at size and scaled, lying under the eye (across the near plane)
// and starting just ahead of it (wholly in front), under perspective (looking along the floor:
// the lower half of the view) and parallel projection (looking down at it). The pixels drawn
// match the reference within a row at its horizon or near edge (and a pixel a row along its
// sides), the lowest and highest rows
// within one, and a pick ten rows above the lowest row finds the floor.
TEST_P(LargeGeometry, FloorsDrawAndPickAsTheReferenceShows) {
    const Size size = GetParam();
    const double halves[] = {64, 256, 1024, 2048, 4096, 16384, 32767};
    for (const int32_t projection : {KS_PROJECTION_PERSPECTIVE, KS_PROJECTION_PARALLEL}) {
        Raster raster(size.width, size.height, size.depth);
        KsCamera* camera = KsCreateCamera(size.width, size.height, &raster.image);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, size.width, size.height);
        KsSetCameraProjection(camera, projection);
        if (projection == KS_PROJECTION_PARALLEL) {
            // Looking down at the floor, which a parallel view along it would see edge on.
            KsSetCameraLookAt(camera, 0, fx(-0.5), fx(-1));
            KsSetCameraLookUp(camera, 0, fx(1), 0);
            KsSetCameraViewWindow(camera, fx(4), fx(4.0 * size.height / size.width));
        }
        const Reference ref(camera);
        for (const double half : halves) {
            for (const bool ahead : {false, true}) {
                // Ahead: from just beyond the near plane (0.05) to 2 x half away.
                const double shift = ahead ? -half - 0.06 : 0;
                const auto poly = ref.screenPolygon({{-half, -1, half + shift},
                                                     {half, -1, half + shift},
                                                     {half, -1, -half + shift},
                                                     {-half, -1, -half + shift}});
                Coverage want;
                for (int32_t y = 0; y < size.height; ++y) {
                    for (int32_t x = 0; x < size.width; ++x) {
                        if (!covers(poly, x + 0.5, y + 0.5)) continue;
                        ++want.pixels;
                        if (want.top < 0) want.top = y;
                        want.bottom = y;
                    }
                }
                ASSERT_GT(want.pixels, 0);
                for (const bool scaled : {false, true}) {
                    SCOPED_TRACE(testing::Message() << "projection " << projection << " half-size " << half
                                                    << (scaled ? " scaled" : " built") << (ahead ? " ahead" : " under"));
                    KsPolygon* quad = nullptr;
                    KsClump* c = floor(half, scaled, shift, &quad);
                    std::fill(raster.store.begin(), raster.store.end(), 0);
                    KsBeginCameraUpdate(camera);
                    KsRenderClump(c);
                    KsEndCameraUpdate(camera);
                    const Coverage got = raster.coverage();
                    // A row at the horizon or the near edge, and a pixel a row along side edges.
                    EXPECT_NEAR(double(got.pixels), double(want.pixels), size.width + size.height) << "pixels";
                    EXPECT_NEAR(got.top, want.top, 1) << "highest row";
                    EXPECT_NEAR(got.bottom, want.bottom, 1) << "lowest row";
                    if (projection == KS_PROJECTION_PERSPECTIVE) {
                        EXPECT_GE(got.top, size.height / 2 - 1);   // nothing above the horizon
                        EXPECT_EQ(got.bottom, size.height - 1);    // down to the bottom row
                    }
                    KsPickResult pick{};
                    ASSERT_NE(KsPickClump(c, size.width / 2, want.bottom - 10, camera, &pick), nullptr);
                    EXPECT_EQ(pick.found, 1) << "pick ten rows above the lowest";
                    if (pick.found == 1) {
                        EXPECT_EQ(pick.polygon, quad);
                    }
                    KsDestroyClump(c);
                }
            }
        }
        KsDestroyCamera(camera);
    }
}

INSTANTIATE_TEST_SUITE_P(Rasters, LargeGeometry,
                         ::testing::Values(Size{320, 200, 8}, Size{640, 480, 16}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    "x" + std::to_string(info.param.depth);
                         });

}  // namespace
