// Large geometry: a floor under the eye, from a few dozen to the largest size 16.16 holds,
// built at size or scaled up from a unit quad by the clump's matrix, drawn and picked at both
// depths under perspective and parallel projection, against a double-precision reference.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>
#include <random>
#include <utility>
#include <vector>

#include "core/device.h"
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

// A camera raster of the test device, filled with a sentinel: what a drawing changed outside
// the viewport (the raster's top left corner, width x height) is counted.
constexpr uint8_t kSentinel = 0x5A;

void fillRaster(const KsCamera* camera) {
    const KsImage& r = camera->deviceImage;
    for (int32_t y = 0; y < r.height; ++y) std::fill_n(r.pixels + y * r.stride, r.width * r.depth / 8, kSentinel);
}

// Pixels changed outside the rectangle (x, y, width, height) of the raster.
int64_t changedOutside(const KsCamera* camera, int32_t left, int32_t top, int32_t width, int32_t height) {
    const KsImage& r = camera->deviceImage;
    const int32_t bytes = r.depth / 8;
    int64_t changed = 0;
    for (int32_t y = 0; y < r.height; ++y) {
        for (int32_t x = 0; x < r.width; ++x) {
            if (x >= left && x < left + width && y >= top && y < top + height) continue;
            for (int32_t b = 0; b < bytes; ++b) {
                if (r.pixels[y * r.stride + x * bytes + b] != kSentinel) {
                    ++changed;
                    break;
                }
            }
        }
    }
    return changed;
}

int64_t changedOutsideViewport(const KsCamera* camera) {
    return changedOutside(camera, 0, 0, camera->viewportWidth, camera->viewportHeight);
}

// Polygons across the near plane of clumps with a vertex at -32767 units, scaled past the
// 16.16 range, that reached the fillers uncut to the viewport: the first read the row table
// above the raster (a vertex 0.16 px above it), the second wrote past the viewport's right
// edge into the next row (a vertex at x = -99 px). The camera is set as the frames that showed
// them left it. What is drawn also lies in the rectangle the clump reports (the damage and the
// z-buffer clear cover it): its box reaches past 32 bits, where a 16-bit fraction along its
// edges put the near plane's section hundreds of pixels off.
struct FarVertexCase {
    const char* name;
    int32_t viewport[4];
    KsFixed nearClip;
    KsFixed position[3];
    KsVector lookAt, lookUp;
    int32_t invWindowWidth, invWindowHeight;
    std::vector<std::array<int32_t, 3>> vertices;
    std::vector<int32_t> polygon;
    int32_t matrix[16];
    int32_t light;
};

const FarVertexCase kFarVertexCases[] = {
    {"row table above the raster",
     {182, 135, 54, 16},
     1638,
     {-349784, -381399, 425734},
     {-35976, -20328, 50853},
     {-11744, 62303, 16596},
     13613,
     38731,
     {{871, 201, 472}, {-2147418112, 347, 313}, {-457, -2147418112, 610}, {-79, 735, 303}, {-1028, 77, 172},
      {221, -583, 923}, {-288, 13, 177}, {-286, -325, -589}, {-767, 973, -508}, {739, 442, -117},
      {417, 298, -684}, {-162, -648, 625}, {557, 792, -820}},
     {3, 1, 8},
     {17983, 60149, 269254, 0, 42402, -120328, 24069, 0, 122457, 39735, -16982, 0, -350045, -381593, 425807, 65536},
     KS_LIGHT_VERTEX},
    {"past the right edge",
     {21, 114, 176, 167},
     2122855,
     {299961, 1361436272, -1344105858},
     {56991, 21801, -23931},
     {-20101, 61804, 8439},
     55295,
     70269,
     {{2171, -3287, -2173}, {3316, 2727, -794}, {3149, -2081, 1377}, {8, -2902, -2320}, {2675, -2147418112, -846},
      {1088, -2529, 3110}},
     {2, 4, 5},
     {8242477, 4329804, -11525949, 0, 7868980, 8814705, 8938827, 0, 9469002, -11094347, 2604077, 0, 3595476,
      1363475731, -1345815952, 65536},
     KS_LIGHT_FACET},
};

TEST_P(LargeGeometry, NearPlaneCrossingsOfFarVerticesDrawInsideTheViewport) {
    const Size size = GetParam();
    for (const FarVertexCase& t : kFarVertexCases) {
        SCOPED_TRACE(t.name);
        KsCamera* camera = KsCreateCamera(size.width, size.height, nullptr);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, t.viewport[0], t.viewport[1], t.viewport[2], t.viewport[3]);
        KsSetCameraNearClip(camera, t.nearClip);
        KsSetCameraPosition(camera, t.position[0], t.position[1], t.position[2]);
        camera->lookAt = t.lookAt;
        camera->lookUp = t.lookUp;
        camera->invWindowWidth = t.invWindowWidth;
        camera->invWindowHeight = t.invWindowHeight;
        KsInvalidateCameraMatrix(camera);

        KsClump* clump = KsCreateClump(int32_t(t.vertices.size()), 1);
        for (const auto& v : t.vertices) KsAddClumpVertex(clump, v[0], v[1], v[2]);
        std::vector<int32_t> polygon = t.polygon;
        ASSERT_NE(KsAddClumpPolygon(clump, int32_t(polygon.size()), polygon.data()), nullptr);
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialGeometrySampling(m, KS_GEOMETRY_SOLID);
        KsSetMaterialLightSampling(m, t.light);
        KsSetClumpMaterial(clump, m);
        KsDestroyMaterial(m);
        KsMatrix* matrix = KsCreateMatrix();
        KsSetMatrixArray(matrix, t.matrix);
        KsTransformClump(clump, matrix, KS_COMBINE_REPLACE);
        KsDestroyMatrix(matrix);
        KsScene* scene = KsCreateScene();
        KsAddClumpToScene(scene, clump);

        fillRaster(camera);
        KsBeginCameraUpdate(camera);
        KsRenderScene(scene);
        KsEndCameraUpdate(camera);
        EXPECT_EQ(changedOutsideViewport(camera), 0);
        EXPECT_TRUE(ksTestCameraGuardsIntact(camera));
        int32_t x, y, w, h;
        ASSERT_NE(KsGetClumpScreenRect(clump, camera, &x, &y, &w, &h), nullptr);
        EXPECT_EQ(changedOutside(camera, x, y, w, h), 0) << "rectangle " << x << "," << y << " " << w << "x" << h;
        KsDestroyScene(scene);
        KsDestroyCamera(camera);
    }
}

// Every render slot of the device wrapped: a polygon that reaches a filler with a vertex
// outside the current camera's viewport is counted before the filler draws it.
KsRenderRoutine gFillers[64];
int64_t gEscapes = 0;

template <int32_t Slot>
void watchedFiller(KsPolygon* p) {
    const KsCamera* c = KsCurrentCamera;
    const int64_t w = int64_t{c->viewportWidth} << 16, h = int64_t{c->viewportHeight} << 16;
    for (int32_t i = 0; i < p->vertexCount; ++i) {
        const KsVertex* v = p->vertices[i];
        if (v->sx < 0 || v->sx > w || v->sy < 0 || v->sy > h) {
            ++gEscapes;
            break;
        }
    }
    gFillers[Slot](p);
}

template <int32_t... Slot>
void watchFillers(std::integer_sequence<int32_t, Slot...>) {
    ((gFillers[Slot + 13] = *ks::renderSlot(KsDevice, Slot + 13),
      *ks::renderSlot(KsDevice, Slot + 13) = watchedFiller<Slot + 13>),
     ...);
}

// A seeded sweep of frames like the ones above: clumps of solid, outline and point polygons,
// lit per facet and per vertex, some textured or translucent, in every order mode, with
// vertices up to 32767 units (some exactly at the end of the range), scaled per axis from
// 1/64 to 1024 and turned, half of them placed across the near plane with their vertices about
// the near distance apart; perspective and parallel cameras with random viewports, view
// windows and near clips. No filler gets a vertex outside the viewport, nothing outside it
// changes and no guard byte is touched.
TEST_P(LargeGeometry, SeededSweepDrawsOnlyInsideTheViewport) {
    const Size size = GetParam();
    const int32_t bytes = size.depth / 8;
    const int32_t width = size.width / 4, height = size.height / 4;   // small rasters: many frames
    watchFillers(std::make_integer_sequence<int32_t, 24>{});
    gEscapes = 0;
    std::mt19937_64 rng(0x5eed0000u + uint32_t(size.depth));
    auto uni = [&](double a, double b) { return std::uniform_real_distribution<double>(a, b)(rng); };
    auto logUni = [&](double a, double b) { return std::exp(uni(std::log(a), std::log(b))); };
    auto pick = [&](int32_t a, int32_t b) { return std::uniform_int_distribution<int32_t>(a, b)(rng); };
    auto chance = [&](double p) { return uni(0, 1) < p; };
    auto fixed = [](double v) { return KsFixed(std::clamp(std::round(v * 65536.0), -2147483648.0, 2147483647.0)); };

    KsImage* image = KsCreateDeviceImage(128, 128);
    ASSERT_NE(image, nullptr);
    for (int32_t y = 0; y < 128; ++y)
        for (int32_t x = 0; x < 128 * bytes; ++x) image->pixels[y * image->stride + x] = uint8_t(x * 7 + y * 13);
    KsTexture* texture = KsCreateTextureFromImage(image);
    ASSERT_NE(texture, nullptr);
    KsCamera* camera = KsCreateCamera(width, height, nullptr);
    ASSERT_NE(camera, nullptr);
    int64_t outside = 0, frames = 0, drawn = 0;
    for (int32_t frame = 0; frame < 3000; ++frame) {
        const int32_t vw = pick(1, width), vh = pick(1, height);
        KsSetCameraViewport(camera, pick(0, width - vw), pick(0, height - vh), vw, vh);
        KsSetCameraProjection(camera, chance(0.5) ? KS_PROJECTION_PARALLEL : KS_PROJECTION_PERSPECTIVE);
        KsSetCameraViewWindow(camera, fixed(logUni(0.05, 20)), fixed(logUni(0.05, 20)));
        KsSetCameraNearClip(camera, fixed(logUni(0.03, 20)));
        const double eye[3] = {uni(-30000, 30000), uni(-30000, 30000), uni(-30000, 30000)};
        KsSetCameraPosition(camera, fixed(eye[0]), fixed(eye[1]), fixed(eye[2]));
        KsSetCameraLookAt(camera, fixed(uni(-1, 1)), fixed(uni(-1, 1)), fixed(uni(-1, 1)));
        KsSetCameraLookUp(camera, fixed(uni(-1, 1)), fixed(uni(-1, 1)), fixed(uni(-1, 1)));
        const double look[3] = {fl(camera->lookAt.x), fl(camera->lookAt.y), fl(camera->lookAt.z)};
        const double nearZ = fl(camera->nearClip);

        KsScene* scene = KsCreateScene();
        KsAddLightToScene(scene, KsCreateLight(KS_DIRECTIONAL_LIGHT, fixed(uni(-1, 1)), fixed(uni(-1, 1)), fx(1), fx(0.8)));
        for (int32_t n = pick(1, 3); n > 0; --n) {
            double scale[3];
            for (double& s : scale) s = logUni(1.0 / 64, 1024);
            const bool across = chance(0.5);
            const double spread = across ? nearZ / std::cbrt(scale[0] * scale[1] * scale[2]) * logUni(0.1, 10)
                                         : logUni(1.0 / 256, 8);
            auto coordinate = [&] {
                if (chance(0.02)) return chance(0.5) ? KsFixed{0x7FFF0000} : KsFixed{-0x7FFF0000};
                const double m = chance(0.7) ? uni(0, spread) : logUni(1.0 / 64, 32767);
                return fixed(chance(0.5) ? m : -m);
            };
            const int32_t vertices = pick(3, 10);
            KsClump* clump = KsCreateClump(vertices, 4);
            for (int32_t v = 0; v < vertices; ++v) KsAddClumpVertex(clump, coordinate(), coordinate(), coordinate());
            for (int32_t p = pick(1, 4); p > 0; --p) {
                std::vector<int32_t> indices(size_t(pick(3, std::min(vertices, 6))));
                for (int32_t& i : indices) i = pick(1, vertices);
                KsPolygon* polygon = KsAddClumpPolygon(clump, int32_t(indices.size()), indices.data());
                if (polygon == nullptr) continue;
                KsMaterial* m = KsCreateMaterial();
                KsSetMaterialColor(m, fixed(uni(0, 1)), fixed(uni(0, 1)), fixed(uni(0, 1)));
                const int32_t g = pick(0, 9);
                KsSetMaterialGeometrySampling(m, g < 6 ? KS_GEOMETRY_SOLID : g < 8 ? KS_GEOMETRY_WIREFRAME
                                                                                 : KS_GEOMETRY_POINTCLOUD);
                KsSetMaterialLightSampling(m, chance(0.5) ? KS_LIGHT_VERTEX : KS_LIGHT_FACET);
                if (chance(0.3)) {
                    KsSetMaterialTexture(m, texture);
                    KsSetMaterialTextureModes(m, pick(0, 3));
                }
                if (chance(0.2)) KsSetMaterialOpacity(m, fx(0.5));
                KsSetPolygonMaterial(polygon, m);
                KsDestroyMaterial(m);
            }
            KsSetClumpHints(clump, pick(0, 3) * KS_HINT_HS & (KS_HINT_HS | KS_HINT_EDITABLE));
            const double d = across ? nearZ * uni(-2, 3) : logUni(0.5, 5000);
            const double side = chance(0.5) ? nearZ * uni(0, 3) : chance(0.5) ? 1 : d;
            KsMatrix* matrix = KsCreateMatrix();
            KsScaleMatrix(matrix, fixed(scale[0]), fixed(scale[1]), fixed(scale[2]), KS_COMBINE_REPLACE);
            KsRotateMatrix(matrix, fixed(uni(-1, 1)), fixed(uni(-1, 1)), fixed(uni(0, 2)), fixed(uni(0, 360)),
                           KS_COMBINE_POSTCONCAT);
            KsTranslateMatrix(matrix, fixed(eye[0] + look[0] * d + uni(-1, 1) * side),
                              fixed(eye[1] + look[1] * d + uni(-1, 1) * side),
                              fixed(eye[2] + look[2] * d + uni(-1, 1) * side), KS_COMBINE_POSTCONCAT);
            KsTransformClump(clump, matrix, KS_COMBINE_REPLACE);
            KsDestroyMatrix(matrix);
            KsAddClumpToScene(scene, clump);
        }
        fillRaster(camera);
        KsBeginCameraUpdate(camera);
        KsRenderScene(scene);
        KsEndCameraUpdate(camera);
        const int64_t changed = changedOutsideViewport(camera);
        outside += changed;
        frames += changed != 0 ? 1 : 0;
        drawn += changedOutside(camera, 0, 0, 0, 0) > changed ? 1 : 0;
        ASSERT_TRUE(ksTestCameraGuardsIntact(camera)) << "frame " << frame;
        KsDestroyScene(scene);
    }
    EXPECT_EQ(gEscapes, 0) << "polygons that reached a filler with a vertex outside the viewport";
    EXPECT_EQ(outside, 0) << "pixels changed outside the viewport, in " << frames << " frames";
    EXPECT_GT(drawn, 750) << "frames that drew something";   // about 45 %
    KsDestroyCamera(camera);
    KsDestroyTexture(texture);   // and its image
}

INSTANTIATE_TEST_SUITE_P(Rasters, LargeGeometry,
                         ::testing::Values(Size{320, 200, 8}, Size{640, 480, 16}),
                         [](const auto& info) {
                             return std::to_string(info.param.width) + "x" + std::to_string(info.param.height) +
                                    "x" + std::to_string(info.param.depth);
                         });

}  // namespace
