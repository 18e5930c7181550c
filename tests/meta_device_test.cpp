// The MetaDevice: opening with a descriptor (and its refusals), the camera buffers through
// the descriptor's callbacks, the frame cycle, and a small scene rendered to a callback that
// records triangles: counts, colours, samplings, clipped polygons fanned into triangles that
// cover the clipped area, and the z-buffered and translucent slots forwarded too.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstring>
#include <set>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/vertex.h"
#include "recording_device.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;
constexpr int32_t kLevels = 32;   // shade levels: each colour is a ramp of 32 indices

KsFixed fx(double v) { return static_cast<KsFixed>(v * 65536.0); }

// What the application's callbacks saw.
struct AppBuffer {
    int32_t width, height;
};
struct Log {
    std::vector<std::string> calls;      // buffer calls in order, with the handle's name
    std::vector<KsMetaTriangle> triangles;
    std::vector<KsRect> shown, cleared;
    std::vector<int32_t> clearPixels;
    std::set<void*> live;                // buffers made and not yet destroyed
    bool refuseBuffers = false;
};
Log gLog;
std::set<void*> gAppRasters;

std::string name(void* handle) {
    if (gAppRasters.count(handle) != 0) return "app";
    return gLog.live.count(handle) != 0 ? "made" : "unknown";
}

void* createBuffer(int32_t w, int32_t h) {
    gLog.calls.push_back("create " + std::to_string(w) + "x" + std::to_string(h));
    if (gLog.refuseBuffers) return nullptr;
    auto* b = new AppBuffer{w, h};
    gLog.live.insert(b);
    return b;
}
void describeBuffer(void* handle, KsImage* image) {
    gLog.calls.push_back("describe " + name(handle));
    if (gAppRasters.count(handle) != 0) {
        const KsImage* raster = static_cast<KsImage*>(handle);
        image->width = raster->width;
        image->height = raster->height;
    } else {
        image->width = static_cast<AppBuffer*>(handle)->width;
        image->height = static_cast<AppBuffer*>(handle)->height;
    }
    image->depth = 16;
}
void destroyBuffer(void* handle) {
    gLog.calls.push_back("destroy " + name(handle));
    if (gLog.live.erase(handle) != 0) delete static_cast<AppBuffer*>(handle);
}
// A palette of three ramps: red 0..31, green 32..63, blue 64..95, chosen by the strongest
// component.
int32_t colorToPixel(const KsColor* c) {
    if (c->green > c->red && c->green >= c->blue) return kLevels;
    if (c->blue > c->red && c->blue > c->green) return 2 * kLevels;
    return 0;
}
void pixelToColor(int32_t pixel, KsColor* out) {
    const int32_t ramp = pixel / kLevels;
    *out = KsColor{ramp == 0 ? 0xFFFF : 0, ramp == 1 ? 0xFFFF : 0, ramp == 2 ? 0xFFFF : 0};
}
int32_t shadeIndex(int32_t pixel, int32_t level) { return (pixel << 8) + level; }
void beginUpdate(void* handle) { gLog.calls.push_back("begin " + name(handle)); }
void clearRect(void* handle, const KsRect* rect, int32_t pixel) {
    gLog.calls.push_back("clear " + name(handle));
    gLog.cleared.push_back(*rect);
    gLog.clearPixels.push_back(pixel);
}
// Records the triangle, then uses the record's first vertex as scratch, as an application
// may: the library must hand every triangle over whole, also the later ones of a fan.
void drawTriangle(KsMetaTriangle* t) {
    gLog.triangles.push_back(*t);
    t->vertex[0] = KsMetaVertex{-1, -1, -1, -1, -1, -1};
}
void endUpdate(void* handle) { gLog.calls.push_back("end " + name(handle)); }
void showRect(void* handle, const KsRect* rect, int32_t arg) {
    gLog.calls.push_back("show " + name(handle) + " " + std::to_string(arg));
    gLog.shown.push_back(*rect);
}
void drawNowhere(KsMetaTriangle*) { ADD_FAILURE() << "the application's record was used after the open"; }

KsMetaDescriptor descriptor() {
    return KsMetaDescriptor{kLevels,     createBuffer, describeBuffer, destroyBuffer, colorToPixel, pixelToColor,
                            shadeIndex,  beginUpdate,  clearRect,      drawTriangle,  endUpdate,    showRect};
}

class MetaDevice : public ::testing::Test {
protected:
    void SetUp() override {
        gLog = Log{};
        gAppRasters.clear();
        KsMetaDescriptor d = descriptor();
        ASSERT_EQ(KsOpen("MetaDevice", &d), -1);
        d.drawTriangle = drawNowhere;   // the library keeps its own copy
        KsGetAndClearError();
        camera = KsCreateCamera(kWidth, kHeight, nullptr);
        ASSERT_NE(camera, nullptr);
        KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    }
    void TearDown() override {
        KsClose();
        EXPECT_TRUE(gLog.live.empty());   // every buffer made was given back
        KsGetAndClearError();
    }

    KsCamera* camera = nullptr;
};

TEST_F(MetaDevice, OpensWithItsDescriptorOnly) {
    KsClose();
    EXPECT_EQ(KsOpen("MetaDevice", nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsMetaDescriptor noDraw = descriptor();
    noDraw.drawTriangle = nullptr;
    EXPECT_EQ(KsOpen("MetaDevice", &noDraw), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    for (const int32_t levels : {0, -3, 257}) {
        KsMetaDescriptor d = descriptor();
        d.shadeLevels = levels;
        EXPECT_EQ(KsOpen("MetaDevice", &d), 0) << levels;
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE) << levels;
    }
    for (const int32_t levels : {1, 256}) {   // both ends of the range open
        KsMetaDescriptor d = descriptor();
        d.shadeLevels = levels;
        EXPECT_EQ(KsOpen("MetaDevice", &d), -1) << levels;
        EXPECT_EQ(KsDevice.shadeLevels, levels);
        KsClose();
    }
    KsMetaDescriptor d = descriptor();
    KsOpenOption option{7, 0};
    EXPECT_EQ(KsOpenWithOptions("MetaDevice", &d, 1, &option), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_OPTION);
    KsClose();

    ASSERT_EQ(KsOpenWithOptions("MetaDevice", &d, 0, nullptr), -1);
    EXPECT_EQ(KsDevice.maxPolygonVertices, 3);
    EXPECT_EQ(KsDevice.shadeLevels, kLevels);
    const KsColor green{0, 0xFFFF, 0};
    EXPECT_EQ(KsDevice.colorToPixel(&green), kLevels);
    // Every slot the library calls without a test is safe under it.
    intptr_t out = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_DEPTH, &out), 0);
    EXPECT_EQ(KsControlDevice(1005, 0, nullptr), 0);
    EXPECT_NE(KsDevice.isFrontFacing, nullptr);
    camera = nullptr;
}

// A camera without a raster of its own gets a buffer from createBuffer and gives it back at
// destruction; one with the application's raster describes that and never gives it back.
TEST_F(MetaDevice, CameraBuffers) {
    EXPECT_EQ(gLog.calls, (std::vector<std::string>{"create 320x200", "describe made"}));
    EXPECT_EQ(camera->deviceImage.width, kWidth);
    EXPECT_EQ(gLog.live.count(camera->raster), 1u);

    KsImage* own = KsCreateImage(64, 48, 8);
    gAppRasters.insert(own);
    gLog.calls.clear();
    KsCamera* c = KsCreateCamera(64, 48, own);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetCameraRaster(c), own);
    EXPECT_EQ(c->deviceImage.height, 48);
    KsDestroyCamera(c);
    EXPECT_EQ(gLog.calls, std::vector<std::string>{"describe app"});
    KsDestroyImage(own);

    gLog.refuseBuffers = true;
    EXPECT_EQ(KsCreateCamera(10, 10, nullptr), nullptr);
    gLog.refuseBuffers = false;

    gLog.calls.clear();
    KsDestroyCamera(camera);
    EXPECT_EQ(gLog.calls, std::vector<std::string>{"destroy made"});
    EXPECT_TRUE(gLog.live.empty());
}

// One frame: begin, the clear with the background pixel, end, then the damaged rectangles and
// the empty one that ends the batch. A backdrop is safe without a blit of the device's.
TEST_F(MetaDevice, FrameCycle) {
    KsSetCameraBackColor(camera, 0, fx(0.8), 0);
    KsImage* backdrop = KsCreateImage(16, 16, 16);
    gLog.calls.clear();
    KsBeginCameraUpdate(camera);
    KsClearCameraViewport(camera);
    KsEndCameraUpdate(camera);
    KsShowCameraRasters(camera, 5);
    ASSERT_GE(gLog.calls.size(), 5u);
    EXPECT_EQ(gLog.calls[0], "begin made");
    EXPECT_EQ(gLog.calls[1], "clear made");
    ASSERT_FALSE(gLog.clearPixels.empty());
    for (const int32_t pixel : gLog.clearPixels) EXPECT_EQ(pixel, kLevels);   // green
    int64_t clearedArea = 0;
    for (const KsRect& r : gLog.cleared) clearedArea += int64_t{r.width} * r.height;
    EXPECT_EQ(clearedArea, kWidth * kHeight);
    const auto end = std::find(gLog.calls.begin(), gLog.calls.end(), "end made");
    ASSERT_NE(end, gLog.calls.end());
    for (auto it = end + 1; it != gLog.calls.end(); ++it) EXPECT_EQ(*it, "show made 5");
    const KsRect& last = gLog.shown.back();
    EXPECT_EQ(last.x | last.y | last.width | last.height, 0);
    EXPECT_GE(gLog.shown.size(), 2u);

    KsSetCameraBackdrop(camera, backdrop);
    KsBeginCameraUpdate(camera);
    KsClearCameraViewport(camera);
    KsEndCameraUpdate(camera);
    KsSetCameraBackdrop(camera, nullptr);
    KsDestroyImage(backdrop);
}

//------------------------------------------------------------------------------------------
// Rendering
//------------------------------------------------------------------------------------------

struct P2 {
    double x, y;
};

double area(const std::vector<P2>& poly) {
    double twice = 0;
    for (size_t i = 0; i < poly.size(); ++i) {
        const P2& a = poly[i];
        const P2& b = poly[(i + 1) % poly.size()];
        twice += a.x * b.y - b.x * a.y;
    }
    return std::abs(twice) / 2;
}

// Sutherland-Hodgman against the viewport, in double precision.
std::vector<P2> clipToViewport(std::vector<P2> poly) {
    auto pass = [&](auto inside, auto cut) {
        std::vector<P2> out;
        for (size_t i = 0; i < poly.size(); ++i) {
            const P2& a = poly[(i + poly.size() - 1) % poly.size()];
            const P2& b = poly[i];
            if (inside(b)) {
                if (!inside(a)) out.push_back(cut(a, b));
                out.push_back(b);
            } else if (inside(a)) {
                out.push_back(cut(a, b));
            }
        }
        poly = out;
    };
    auto atX = [](double x) {
        return [x](const P2& a, const P2& b) { return P2{x, a.y + (b.y - a.y) * (x - a.x) / (b.x - a.x)}; };
    };
    auto atY = [](double y) {
        return [y](const P2& a, const P2& b) { return P2{a.x + (b.x - a.x) * (y - a.y) / (b.y - a.y), y}; };
    };
    pass([](const P2& p) { return p.x >= 0; }, atX(0));
    pass([](const P2& p) { return p.x <= kWidth; }, atX(kWidth));
    pass([](const P2& p) { return p.y >= 0; }, atY(0));
    pass([](const P2& p) { return p.y <= kHeight; }, atY(kHeight));
    return poly;
}

double triangleArea(const KsMetaTriangle& t) {
    std::vector<P2> p;
    for (const KsMetaVertex& v : t.vertex) p.push_back({v.x / 65536.0, v.y / 65536.0});
    return area(p);
}

class MetaScene : public MetaDevice {
protected:
    // A box of six quads around (x, y, z), coloured, with the given hints; the quads reach the
    // device cut into two triangles each.
    KsClump* box(double x, double y, double z, double half, KsFixed r, KsFixed g, KsFixed b, int32_t hints = 0,
                 KsFixed opacity = KS_FIXED_ONE) {
        KsClump* c = KsCreateClump(8, 6);
        ksAddBox(c, x, y, z, half, half, half);
        KsMaterial* m = KsCreateMaterial();
        KsSetMaterialColor(m, r, g, b);
        KsSetMaterialSurface(m, fx(0.5), fx(0.5), 0);
        KsSetMaterialOpacity(m, opacity);
        KsSetClumpMaterial(c, m);
        KsDestroyMaterial(m);
        KsSetClumpHints(c, hints);
        KsAddClumpToScene(scene, c);
        boxes.push_back({c, x, y, z, half});
        return c;
    }
    void render() {
        gLog.triangles.clear();
        KsBeginCameraUpdate(camera);
        ASSERT_EQ(KsRenderScene(scene), scene);
        KsEndCameraUpdate(camera);
    }
    // The faces of a box that face the eye at the origin, as screen polygons in double
    // precision (the default camera: 160 pixels a unit at depth 1 across, 100 up).
    std::vector<std::vector<P2>> facingFaces(double x, double y, double z, double h) const {
        std::vector<std::vector<P2>> out;
        for (int axis = 0; axis < 3; ++axis) {
            for (const double side : {-1.0, 1.0}) {
                const double c[3] = {x, y, z};
                const double face = c[axis] + side * h;   // the face plane's coordinate
                if ((0 - face) * side <= 0) continue;     // the eye is behind it
                std::vector<P2> poly;
                const int u = (axis + 1) % 3, v = (axis + 2) % 3;
                for (const auto& [su, sv] : {std::pair{-1, -1}, {1, -1}, {1, 1}, {-1, 1}}) {
                    double p[3];
                    p[axis] = face;
                    p[u] = c[u] + su * h;
                    p[v] = c[v] + sv * h;
                    poly.push_back({kWidth / 2.0 + kWidth / 2.0 * p[0] / -p[2], kHeight / 2.0 - kHeight / 2.0 * p[1] / -p[2]});
                }
                out.push_back(poly);
            }
        }
        return out;
    }
    std::vector<const KsMetaTriangle*> trianglesOfRamp(int32_t ramp) const {
        std::vector<const KsMetaTriangle*> out;
        for (const KsMetaTriangle& t : gLog.triangles)
            if (t.facetColor / kLevels == ramp) out.push_back(&t);
        return out;
    }

    void SetUp() override {
        MetaDevice::SetUp();
        scene = KsCreateScene();
    }
    void TearDown() override {
        KsDestroyScene(scene);   // with its clumps
        MetaDevice::TearDown();
    }

    struct Box {
        KsClump* clump;
        double x, y, z, half;
    };
    KsScene* scene = nullptr;
    std::vector<Box> boxes;
};

// A red box inside the view, a green one through the viewport's top-left corner: two
// triangles per face seen for the red one; the green one's clipped faces (up to five
// vertices) arrive as triangles inside the viewport that together cover the clipped faces.
TEST_F(MetaScene, TrianglesOfASmallScene) {
    box(1.5, 1.5, -8, 1, KS_FIXED_ONE, 0, 0);
    box(-6.5, 6.8, -8, 1, 0, KS_FIXED_ONE, 0);
    render();
    const auto red = trianglesOfRamp(0);
    const auto green = trianglesOfRamp(1);
    EXPECT_EQ(red.size() + green.size(), gLog.triangles.size());
    EXPECT_EQ(red.size(), 2 * facingFaces(1.5, 1.5, -8, 1).size());
    double redArea = 0, wantRed = 0;
    for (const auto* t : red) redArea += triangleArea(*t);
    for (const auto& f : facingFaces(1.5, 1.5, -8, 1)) wantRed += area(f);
    EXPECT_NEAR(redArea, wantRed, 0.01 * wantRed);

    double greenArea = 0, wantGreen = 0;
    bool onTheEdge = false;
    for (const auto* t : green) {
        greenArea += triangleArea(*t);
        for (const KsMetaVertex& v : t->vertex) {
            EXPECT_GE(v.x, 0);
            EXPECT_LE(v.x, kWidth << 16);
            EXPECT_GE(v.y, 0);
            EXPECT_LE(v.y, kHeight << 16);
            onTheEdge = onTheEdge || v.x == 0 || v.y == 0;
        }
    }
    for (const auto& f : facingFaces(-6.5, 6.8, -8, 1)) wantGreen += area(clipToViewport(f));
    EXPECT_TRUE(onTheEdge);
    EXPECT_GT(green.size(), 2 * facingFaces(-6.5, 6.8, -8, 1).size());   // clipped copies were fanned
    EXPECT_NEAR(greenArea, wantGreen, 0.01 * wantGreen);

    // Colours: the facet colour and each vertex colour lie in the material's ramp; untextured,
    // solid, facet-lit.
    for (const KsMetaTriangle& t : gLog.triangles) {
        EXPECT_EQ(t.texture, nullptr);
        EXPECT_EQ(t.geometry, KS_GEOMETRY_SOLID);
        EXPECT_EQ(t.lightSampling, KS_LIGHT_FACET);
        EXPECT_GE(t.facetColor % kLevels, 0);
        for (const KsMetaVertex& v : t.vertex) EXPECT_EQ(v.color / kLevels, t.facetColor / kLevels);
    }
}

// Clumps drawn through the z-buffer (their own, or a region of overlapping clumps) and
// translucent ones reach the application like any other; each sampling arrives as set.
TEST_F(MetaScene, EveryRoutinePairIsForwarded) {
    box(-2, 0, -8, 1, 0, 0, KS_FIXED_ONE, KS_HINT_HS | KS_HINT_EDITABLE);   // its own z-buffer
    KsClump* seeThrough = box(2, 0, -8, 1, KS_FIXED_ONE, 0, 0, 0, fx(0.5));
    for (int32_t i = 0; i < seeThrough->renderPolygons->count; ++i)
        ASSERT_LT(static_cast<KsPolygon*>(seeThrough->renderPolygons->items[i])->material.opacity, 255);
    render();
    EXPECT_EQ(trianglesOfRamp(2).size(), 2 * facingFaces(-2, 0, -8, 1).size());
    EXPECT_EQ(trianglesOfRamp(0).size(), 2 * facingFaces(2, 0, -8, 1).size());

    // Two boxes through each other form a region drawn through the z-buffer.
    KsClump* a = box(0, 3, -10, 1, 0, KS_FIXED_ONE, 0);
    KsClump* b = box(0.5, 3.5, -10.5, 1, 0, KS_FIXED_ONE, 0);
    render();
    EXPECT_EQ(trianglesOfRamp(1).size(),
              2 * (facingFaces(0, 3, -10, 1).size() + facingFaces(0.5, 3.5, -10.5, 1).size()));

    struct Sampling {
        int32_t geometry, light;
    };
    for (const Sampling& s : {Sampling{KS_GEOMETRY_POINTCLOUD, KS_LIGHT_FACET}, {KS_GEOMETRY_POINTCLOUD, KS_LIGHT_VERTEX},
                              {KS_GEOMETRY_WIREFRAME, KS_LIGHT_FACET}, {KS_GEOMETRY_WIREFRAME, KS_LIGHT_VERTEX},
                              {KS_GEOMETRY_SOLID, KS_LIGHT_VERTEX}}) {
        for (KsClump* c : {a, b}) {
            KsSetClumpGeometrySampling(c, s.geometry);
            KsSetClumpLightSampling(c, s.light);
        }
        render();
        const auto drawn = trianglesOfRamp(1);
        ASSERT_FALSE(drawn.empty());
        for (const KsMetaTriangle* t : drawn) {
            EXPECT_EQ(t->geometry, s.geometry);
            EXPECT_EQ(t->lightSampling, s.light);
        }
    }
    EXPECT_EQ(KsGetError(), 0);
}

// The vertices' packed texture coordinates split into u and a sign-extended v; vertex colours
// add the integer part of the vertex light to the material colour.
TEST_F(MetaScene, VertexFields) {
    KsClump* c = box(0, 0, -6, 1, 0, 0, KS_FIXED_ONE);
    KsSetClumpLightSampling(c, KS_LIGHT_VERTEX);
    for (int32_t i = 1; i <= 8; ++i) {
        KsVertex* v = KsVertexFromIndex(c->vertices, i);
        v->uv = 0xFF80'1234u + static_cast<uint32_t>(i);   // v = -128 (8.8: -0.5), u = 0x1234 + i
    }
    render();
    ASSERT_EQ(gLog.triangles.size(), 2u);   // the +z face only
    for (const KsMetaTriangle& t : gLog.triangles) {
        for (const KsMetaVertex& v : t.vertex) {
            EXPECT_EQ(v.v, -128);
            EXPECT_GE(v.u, 0x1235);
            EXPECT_LE(v.u, 0x123c);
            EXPECT_GE(v.color, 2 * kLevels);
            EXPECT_LT(v.color, 3 * kLevels);
            EXPECT_GT(v.z, 0);
        }
    }
}

}  // namespace
