// What may be called when: calls that close, install, replace or free what a drawing uses, and
// a device's handle handed where an image is expected. Each call either works or is refused
// with its failure value and a code, and nothing draws through what was closed or replaced.
// Run in the sanitized suite, every case must also end without a sanitizer or leak report.
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "core/device.h"
#include "core/texture.h"
#include "dos_support.h"
#include "scene_support.h"

namespace {

constexpr int32_t kWidth = 320, kHeight = 200;

// The pending code (and the raw one for codes above 70), cleared.
void expectCode(int32_t code, const std::string& what) {
    EXPECT_EQ(KsGetRawError(), code) << what;
    EXPECT_EQ(KsGetAndClearError(), code > KS_E_INTERNAL ? KS_E_INTERNAL : code) << what;
}

// A step that answers success leaves no code; one that fails leaves one.
void expectAnswerAgrees(bool succeeded, const std::string& what) {
    const int32_t code = KsGetAndClearError();
    if (succeeded) EXPECT_EQ(code, 0) << what << " succeeded with a code pending";
    else EXPECT_NE(code, 0) << what << " failed without a code";
}

//------------------------------------------------------------------------------------------
// A MetaDevice application: its buffer record, and a hook run from the triangle callback
//------------------------------------------------------------------------------------------

struct AppBuffer {
    int32_t width, height;
    uint8_t* pixels;
};
int gTriangles = 0;
std::function<void()> gOnTriangle;

void* createBuffer(int32_t w, int32_t h) { return new AppBuffer{w, h, new uint8_t[size_t(w) * size_t(h)]}; }
void describeBuffer(void* handle, KsImage* image) {
    const auto* b = static_cast<AppBuffer*>(handle);
    image->width = b->width;
    image->height = b->height;
    image->depth = 8;
    image->stride = b->width;
    image->pixels = b->pixels;
}
void destroyBuffer(void* handle) {
    auto* b = static_cast<AppBuffer*>(handle);
    delete[] b->pixels;
    delete b;
}
int32_t colorToPixel(const KsColor* c) { return (c->red >> 8) & 0xFF; }
void pixelToColor(int32_t, KsColor* out) { *out = KsColor{0, 0, 0}; }
int32_t shadeIndex(int32_t pixel, int32_t level) { return (pixel << 8) + level; }
void nothing(void*) {}
void clearNothing(void*, const KsRect*, int32_t) {}
void showNothing(void*, const KsRect*, int32_t) {}
void drawTriangle(KsMetaTriangle*) {
    ++gTriangles;
    if (gOnTriangle) {
        auto hook = std::move(gOnTriangle);   // once a frame
        gOnTriangle = nullptr;
        hook();
    }
}

KsMetaDescriptor metaDescriptor() {
    return KsMetaDescriptor{32,     createBuffer, describeBuffer, destroyBuffer, colorToPixel, pixelToColor,
                            shadeIndex, nothing,  clearNothing,   drawTriangle,  nothing,      showNothing};
}

// Run once from an overlay's callback, as it is drawn at the end of a camera update.
std::function<void()> gOnOverlay;
KsOverlay* overlayHook(KsOverlay* overlay, KsImage*, KsRect*, intptr_t) {
    if (gOnOverlay) {
        auto hook = std::move(gOnOverlay);
        gOnOverlay = nullptr;
        hook();
    }
    return overlay;
}

//------------------------------------------------------------------------------------------
// The fixture: the library on "DOS" (8 or 16 bits) or "MetaDevice", a scene and two cameras
//------------------------------------------------------------------------------------------

class DrawScope : public DosTest {
public:
    void SetUp() override {
        DosTest::SetUp();
        gTriangles = 0;
        gOnTriangle = nullptr;
        gOnOverlay = nullptr;
    }
    void TearDown() override {
        gOnTriangle = nullptr;
        gOnOverlay = nullptr;
        if (scene != nullptr && open_) KsDestroyScene(scene);
        scene = nullptr;
        DosTest::TearDown();
    }

    void TestBody() override {}

    bool openDevice(int32_t depth) {
        if (depth != 0) return openMode(kWidth, kHeight, depth) != 0;
        KsMetaDescriptor d = metaDescriptor();
        open_ = KsOpen("MetaDevice", &d) != 0;
        return open_;
    }

    // A box before camera a, with a viewport overlay; b is a second, smaller camera.
    void build() {
        scene = KsCreateScene();
        box = ksQuadBoxClump(-1, -1, -4, 1, 1, -2);
        KsAddClumpToScene(scene, box);
        KsAddLightToScene(scene, KsCreateLight(KS_DIRECTIONAL_LIGHT, KS_FIXED_ONE, -KS_FIXED_ONE, -KS_FIXED_ONE,
                                               KS_FIXED_ONE));
        KsOverlay* overlay = KsCreateOverlay(KS_OVERLAY_VIEWPORT, 0, 0, 0, 8, 8, overlayHook);
        KsAddOverlayToClump(box, overlay);
        a = KsCreateCamera(kWidth, kHeight, nullptr);
        KsSetCameraViewport(a, 0, 0, kWidth, kHeight);
        b = KsCreateCamera(16, 16, nullptr);
        KsSetCameraViewport(b, 0, 0, 16, 16);
        ASSERT_NE(a, nullptr);
        ASSERT_NE(b, nullptr);
        ASSERT_EQ(KsGetAndClearError(), 0);
    }

    // A frame of camera a, each step's answer checked against the pending code; `beforeRender`
    // runs between the begin and the render. True when the render drew.
    bool frame(const std::string& what, const std::function<void()>& beforeRender = nullptr) {
        expectAnswerAgrees(KsBeginCameraUpdate(a) != nullptr, what + ": begin");
        expectAnswerAgrees(KsClearCameraViewport(a) != nullptr, what + ": clear");
        if (beforeRender) beforeRender();
        const bool drawn = KsRenderScene(scene) != nullptr;
        expectAnswerAgrees(drawn, what + ": render");
        expectAnswerAgrees(KsEndCameraUpdate(a) != nullptr, what + ": end");
        expectAnswerAgrees(KsShowCameraRasters(a, 0) != nullptr, what + ": show");
        return drawn;
    }

    void closeLibrary() {
        KsClose();
        open_ = false;
    }

    KsScene* scene = nullptr;
    KsClump* box = nullptr;
    KsCamera* a = nullptr;
    KsCamera* b = nullptr;
};

//------------------------------------------------------------------------------------------
// Image calls handed a MetaDevice camera's raster, which is the application's buffer
//------------------------------------------------------------------------------------------

TEST_F(DrawScope, MetaRasterIsRefusedByEveryImageCall) {
    ASSERT_TRUE(openDevice(0));
    build();
    KsImage* handle = KsGetCameraRaster(a);
    auto* buffer = reinterpret_cast<AppBuffer*>(handle);
    const AppBuffer before = *buffer;
    KsTexture* texture = KsCreateTexture();
    KsImage* image = KsCreateImage(kWidth, kHeight, 8);
    struct Case {
        const char* name;
        std::function<bool()> refused;   // the call's failure value
        int32_t code;
    };
    const std::vector<Case> cases = {
        {"KsDestroyImage", [&] { return KsDestroyImage(handle) == 0; }, KS_E_IMAGE_IN_USE},
        {"KsDuplicateImage", [&] { return KsDuplicateImage(handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsGetImagePixels", [&] { return KsGetImagePixels(handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsGetImageWidth", [&] { return KsGetImageWidth(handle) == -1; }, KS_E_NO_IMAGE},
        {"KsGetImageStride", [&] { return KsGetImageStride(handle) == -1; }, KS_E_NO_IMAGE},
        {"KsSetImageData", [&] { return KsSetImageData(handle, 5) == nullptr; }, KS_E_NO_IMAGE},
        {"KsGetImageData", [&] { return KsGetImageData(handle) == 0; }, KS_E_NO_IMAGE},
        {"KsSetCameraBackdrop", [&] { return KsSetCameraBackdrop(b, handle) == nullptr && KsGetCameraBackdrop(b) == nullptr; },
         KS_E_NO_IMAGE},
        {"KsCopyCameraToImage", [&] { return KsCopyCameraToImage(b, handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsSetTextureImage", [&] { return KsSetTextureImage(texture, handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsCreateTextureFromImage", [&] { return KsCreateTextureFromImage(handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsApplyTextureMask", [&] { return KsApplyTextureMask(texture, handle) == nullptr; }, KS_E_NO_IMAGE},
        {"KsConvertRaster", [&] { return KsConvertRaster(handle, 0) == nullptr; }, KS_E_NO_IMAGE},
    };
    for (const Case& c : cases) {
        EXPECT_TRUE(c.refused()) << c.name;
        expectCode(c.code, c.name);
        EXPECT_TRUE(buffer->width == before.width && buffer->height == before.height && buffer->pixels == before.pixels)
            << c.name << " wrote into the application's buffer record";
    }
    // The handle is still the application's own, and real images are still images.
    EXPECT_EQ(KsGetCameraRaster(a), handle);
    EXPECT_EQ(KsGetImageWidth(image), kWidth);
    EXPECT_EQ(KsSetCameraBackdrop(b, image), b);
    EXPECT_EQ(KsSetCameraBackdrop(b, nullptr), b);
    EXPECT_EQ(KsGetAndClearError(), 0);
    EXPECT_EQ(KsDestroyImage(image), -1);
    KsDestroyTexture(texture);
    EXPECT_TRUE(frame("after the refusals"));
}

//------------------------------------------------------------------------------------------
// The reduced cases: a scene of a closed device, the raster state set up for another camera,
// the texture dictionaries reopened while drawing, and what closes or shrinks between frames
//------------------------------------------------------------------------------------------

struct Reduced {
    const char* name;
    std::function<void(DrawScope&)> run;
};

class ReducedCases : public DrawScope, public ::testing::WithParamInterface<Reduced> {};

// A scene built under one device, the library closed and opened on another, and the old scene
// rendered: refused with 75 before anything is drawn, while a scene built anew draws.
void earlierDeviceScene(DrawScope& f, int32_t first, int32_t second) {
    ASSERT_TRUE(f.openDevice(first));
    f.build();
    EXPECT_TRUE(f.frame("under the first device"));
    KsScene* old = f.scene;
    KsClump* oldBox = f.box;
    f.scene = nullptr;
    f.closeLibrary();
    ASSERT_TRUE(f.openDevice(second));
    f.build();
    gTriangles = 0;
    KsBeginCameraUpdate(f.a);
    EXPECT_EQ(KsRenderScene(old), nullptr);
    expectCode(KS_E_UNEXPECTED_VALUE, "old scene");
    EXPECT_EQ(KsRenderClump(oldBox), nullptr);
    expectCode(KS_E_UNEXPECTED_VALUE, "old clump");
    EXPECT_EQ(gTriangles, 0) << "a triangle of the old scene reached the MetaDevice";
    KsEndCameraUpdate(f.a);
    EXPECT_TRUE(f.frame("a scene of the second device"));
    KsDestroyScene(old);
}

const Reduced kReduced[] = {
    {"MetaSceneRenderedOnDos", [](DrawScope& t) { earlierDeviceScene(t, 0, 8); }},
    {"DosSceneRenderedOnMeta", [](DrawScope& t) { earlierDeviceScene(t, 8, 0); }},
    {"EightBitSceneRenderedAtSixteen", [](DrawScope& t) { earlierDeviceScene(t, 8, 16); }},
    {"RasterBegunForAnotherCamera",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(8));
         f.build();
         EXPECT_FALSE(f.frame("raster begun for b", [&] { KsRasterBeginUpdate(f.b); }));
         EXPECT_TRUE(f.frame("the next frame"));
     }},
    {"TextureDictionariesReopenedWhileDrawing",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(0));
         f.build();
         KsImage* image = KsCreateImage(128, 128, 8);
         KsTexture* texture = KsCreateTextureFromImage(image);
         const KsTextureDictionaryStack& stack = ks::textureStack();
         ASSERT_NE(KsAddTextureToDictionary(stack.dictionaries[stack.count - 1], "wall", texture), nullptr);
         int32_t result = 1, code = 0;
         gOnTriangle = [&] {
             result = KsOpenTextureDictionaries();
             code = KsGetAndClearError();
         };
         EXPECT_TRUE(f.frame("dictionaries reopened from the callback"));
         EXPECT_EQ(result, 0);
         EXPECT_EQ(code, KS_E_INTERNAL);
         EXPECT_EQ(KsFindTexture("wall"), texture);   // the stack is the one it was
         EXPECT_EQ(KsOpenTextureDictionaries(), -1);  // and it is replaced once the frame is over
         EXPECT_EQ(KsFindTexture("wall"), nullptr);
         KsGetAndClearError();
     }},
    {"DeviceClosedBetweenFrames",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(8));
         f.build();
         KsCloseDevice();
         EXPECT_EQ(KsBeginCameraUpdate(f.a), nullptr);
         expectCode(KS_E_NO_DEVICE, "begin");
         EXPECT_EQ(KsClearCameraViewport(f.a), nullptr);
         expectCode(KS_E_NO_DEVICE, "clear");
         EXPECT_EQ(KsShowCameraRasters(f.a, 0), nullptr);
         expectCode(KS_E_NO_DEVICE, "show");
     }},
    {"RasterClosedBetweenFrames",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(8));
         f.build();
         KsRasterClose();
         KsBeginCameraUpdate(f.a);
         EXPECT_EQ(KsRenderScene(f.scene), nullptr);
         expectCode(KS_E_INTERNAL, "render");
         KsEndCameraUpdate(f.a);
     }},
    {"ZBufferShrunkBetweenFrames",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(8));
         f.build();
         ASSERT_NE(KsRasterAllocZBuffer(16, 16), nullptr);
         KsBeginCameraUpdate(f.a);
         EXPECT_EQ(KsRenderScene(f.scene), nullptr);
         expectCode(KS_E_INTERNAL, "render");
         KsEndCameraUpdate(f.a);
         // Grown back, it covers the camera again; shrinking it under an open update is refused.
         ASSERT_NE(KsRasterAllocZBuffer(kWidth, kHeight + 1), nullptr);
         EXPECT_TRUE(f.frame("z-buffer grown again", [] {
             EXPECT_EQ(KsRasterAllocZBuffer(16, 16), nullptr);
             expectCode(KS_E_INTERNAL, "shrink while updating");
         }));
     }},
    {"DeviceInstalledOverCameras",
     [](DrawScope& f) {
         ASSERT_TRUE(f.openDevice(8));
         f.build();
         EXPECT_EQ(KsInstallDevice(KsNullOpenDevice, nullptr, 0, nullptr), 0);
         expectCode(KS_E_INTERNAL, "install");
         EXPECT_TRUE(f.frame("the device kept"));
     }},
};

TEST_P(ReducedCases, RefusedAndTheNextCallsWork) {
    GetParam().run(*this);
}

INSTANTIATE_TEST_SUITE_P(Cases, ReducedCases, ::testing::ValuesIn(kReduced),
                         [](const ::testing::TestParamInfo<Reduced>& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------------------
// Calls that take an image, or close, install, replace or free what a render uses, each made
// at four moments: between frames and between the begin and the render (DOS, 8 bits), from a
// MetaDevice triangle callback, and from an overlay callback (DOS, 16 bits). Whatever each
// answers, its answer agrees with the pending code, and so do the steps of this frame and the
// next.
//------------------------------------------------------------------------------------------

enum class Moment { BetweenFrames, BeforeRender, TriangleCallback, OverlayCallback };

struct Call {
    const char* name;
    // Success or failure, or nothing for a call without a result.
    std::function<std::optional<bool>(DrawScope&)> make;
};

struct MomentCase {
    Call call;
    Moment moment;
};

class Moments : public DrawScope, public ::testing::WithParamInterface<MomentCase> {};

std::optional<bool> none() { return std::nullopt; }

const Call kCalls[] = {
    {"KsCloseDevice", [](DrawScope&) { KsCloseDevice(); return none(); }},
    {"KsRasterClose", [](DrawScope&) { KsRasterClose(); return none(); }},
    {"KsRasterOpen", [](DrawScope&) { return std::optional<bool>(KsRasterOpen(&KsDevice, 0, 0, KsDevice.depth, 23) != 0); }},
    {"KsRasterAllocZBuffer", [](DrawScope&) { return std::optional<bool>(KsRasterAllocZBuffer(16, 16) != nullptr); }},
    {"KsRasterBeginUpdate",
     [](DrawScope& t) { KsRasterBeginUpdate(t.b); return none(); }},
    {"KsInstallDevice",
     [](DrawScope&) { return std::optional<bool>(KsInstallDevice(KsNullOpenDevice, nullptr, 0, nullptr) != 0); }},
    {"KsOpenTextureDictionaries", [](DrawScope&) { return std::optional<bool>(KsOpenTextureDictionaries() != 0); }},
    {"KsCloseTextureDictionaries", [](DrawScope&) { return std::optional<bool>(KsCloseTextureDictionaries() != 0); }},
    {"KsDestroyCamera", [](DrawScope& t) { return std::optional<bool>(KsDestroyCamera(t.b) != 0); }},
    {"KsDestroyImage",
     [](DrawScope& t) { return std::optional<bool>(KsDestroyImage(KsGetCameraRaster(t.a)) != 0); }},
    {"KsSetCameraBackdrop",
     [](DrawScope& t) {
         return std::optional<bool>(KsSetCameraBackdrop(t.b, KsGetCameraRaster(t.a)) != nullptr);
     }},
    {"KsCopyCameraToImage",
     [](DrawScope& t) {
         KsImage* image = KsCreateDeviceImage(kWidth, kHeight);
         const bool copied = KsCopyCameraToImage(t.a, image) != nullptr;
         const int32_t code = KsGetAndClearError();
         KsDestroyImage(image);
         KsSetError(code);
         return std::optional<bool>(copied);
     }},
    {"KsDuplicateImage",
     [](DrawScope& t) {
         KsImage* copy = KsDuplicateImage(KsGetCameraRaster(t.a));
         const int32_t code = KsGetAndClearError();
         if (copy != nullptr) KsDestroyImage(copy);
         KsSetError(code);
         return std::optional<bool>(copy != nullptr);
     }},
};

const char* momentName(Moment m) {
    switch (m) {
        case Moment::BetweenFrames: return "BetweenFrames";
        case Moment::BeforeRender: return "BeforeRender";
        case Moment::TriangleCallback: return "TriangleCallback";
        case Moment::OverlayCallback: return "OverlayCallback";
    }
    return "";
}

std::vector<MomentCase> momentCases() {
    std::vector<MomentCase> out;
    for (const Call& call : kCalls)
        for (Moment m : {Moment::BetweenFrames, Moment::BeforeRender, Moment::TriangleCallback, Moment::OverlayCallback})
            out.push_back({call, m});
    return out;
}

TEST_P(Moments, AnswersAgreeWithTheirCodes) {
    const MomentCase& c = GetParam();
    const int32_t depth = c.moment == Moment::TriangleCallback ? 0 : c.moment == Moment::OverlayCallback ? 16 : 8;
    ASSERT_TRUE(openDevice(depth));
    build();
    ASSERT_TRUE(frame("a clean frame"));
    const std::string what = std::string(c.call.name) + " " + momentName(c.moment);
    bool made = false;
    auto make = [&] {
        KsGetAndClearError();
        const std::optional<bool> answer = c.call.make(*this);
        made = true;
        if (answer.has_value()) expectAnswerAgrees(*answer, what);
        else KsGetAndClearError();
    };
    switch (c.moment) {
        case Moment::BetweenFrames:
            make();
            frame(what + ", the frame after");
            break;
        case Moment::BeforeRender: frame(what, make); break;
        case Moment::TriangleCallback:
            gOnTriangle = make;
            frame(what);
            break;
        case Moment::OverlayCallback:
            gOnOverlay = make;
            frame(what);
            break;
    }
    EXPECT_TRUE(made) << what << ": the moment never came";
    frame(what + ", one more frame");
}

INSTANTIATE_TEST_SUITE_P(Calls, Moments, ::testing::ValuesIn(momentCases()),
                         [](const ::testing::TestParamInfo<MomentCase>& info) {
                             return std::string(info.param.call.name) + "_" + momentName(info.param.moment);
                         });

}  // namespace
