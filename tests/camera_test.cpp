// Cameras: creation and the camera list, the orientation setters (parallel cases included),
// the view matrix against a double-precision look-at reference, the pick ray, change stamps,
// the depth-8 background shades and the argument checks.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>
#include <functional>
#include <numbers>
#include <set>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "kestrine.h"
#include "library_fixture.h"
#include "test_values.h"

namespace {

// Fixed-point one; the helpers below read a fixed value as value / 65536.
constexpr KsFixed kOne = KS_FIXED_ONE;

// The device side: cameras get a raster description of the chosen depth; creation can be
// refused; destruction and copies are counted.
struct DeviceLog {
    // Depth given to the raster of each new camera; 8 selects the shaded background pixels checked
    // in the depth-8 test.
    int32_t depth = 8;
    // When set, testCreateCamera reports failure and KsCreateCamera must return null.
    bool refuse = false;
    int destroyed = 0;
    int copies = 0;
    // Cameras in the order the device saw them destroyed, so the list test can check that the
    // library closes them newest first.
    std::vector<KsCamera*> destroyedCameras;
};
// Global because the device hooks are plain function pointers with no context argument; SetUp
// resets it before each test.
DeviceLog gLog;

// Returns 1 to accept the camera and 0 to refuse it; on success it fills the camera's device image
// with the requested size and the logged depth.
int32_t testCreateCamera(KsCamera* camera, int32_t width, int32_t height) {
    if (gLog.refuse) return 0;
    camera->deviceImage.width = width;
    camera->deviceImage.height = height;
    camera->deviceImage.depth = gLog.depth;
    return 1;
}
void testDestroyCamera(KsCamera* camera) {
    ++gLog.destroyed;
    gLog.destroyedCameras.push_back(camera);
}
// Counts the call and hands the image back unchanged, so KsCopyCameraToImage returns the caller's
// image whenever the device copy is reached.
KsImage* testCopy(KsCamera*, KsImage* image) {
    ++gLog.copies;
    return image;
}

class CameraTest : public KsLibraryTest {
protected:
    // The hooks must be installed before the fixture camera is created, because creation already
    // calls createCamera. shadeLevels = 23 gives the 22-step ramp the depth-8 background test
    // expects.
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        gLog = DeviceLog{};
        KsDevice.createCamera = testCreateCamera;
        KsDevice.destroyCamera = testDestroyCamera;
        KsDevice.copyCameraToImage = testCopy;
        KsDevice.shadeLevels = 23;
        camera = KsCreateCamera(640, 480, nullptr);
        ASSERT_NE(camera, nullptr);
    }
    KsCamera* camera = nullptr;
};

struct V3 {
    double x, y, z;
};
// Turns a fixed-point vector into doubles so the checks can use ordinary floating-point geometry.
V3 toD(const KsVector& v) { return {v.x / 65536.0, v.y / 65536.0, v.z / 65536.0}; }
double dot(V3 a, V3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
V3 crossD(V3 a, V3 b) { return {a.y * b.z - a.z * b.y, a.z * b.x - a.x * b.z, a.x * b.y - a.y * b.x}; }
double len(V3 a) { return std::sqrt(dot(a, a)); }

// The frame is orthonormal enough to draw with. The up vector is rebuilt from cross products
// of truncated unit vectors, so directions close to parallel (a cross product of a few hundred
// units of the last place) come out up to about 1% from orthogonal.
void expectUsableFrame(const KsCamera* c, const char* what, double orthogonality = 4e-3) {
    SCOPED_TRACE(what);
    // The lengths of both vectors must be within 2e-3 of one, and their dot product within the
    // given orthogonality tolerance of zero.
    const V3 a = toD(c->lookAt), u = toD(c->lookUp);
    EXPECT_NEAR(len(a), 1.0, 2e-3);
    EXPECT_NEAR(len(u), 1.0, 2e-3);
    EXPECT_NEAR(dot(a, u), 0.0, orthogonality);
}

TEST_F(CameraTest, NewCameraDefaults) {
    EXPECT_EQ(camera->viewportWidth, 0);
    EXPECT_EQ(camera->viewportHeight, 0);
    int32_t w = 0, h = 0;
    KsGetCameraViewWindow(camera, &w, &h);
    EXPECT_EQ(w, kOne);
    EXPECT_EQ(h, kOne);
    EXPECT_EQ(KsGetCameraNearClip(camera), 0xccc);
    EXPECT_EQ(KsGetCameraProjection(camera), KS_PROJECTION_PERSPECTIVE);
    // By default the camera looks down -z with +y up.
    EXPECT_EQ(camera->lookAt.z, -kOne);
    EXPECT_EQ(camera->lookUp.y, kOne);
    EXPECT_EQ(camera->noRasterGiven, -1);
    EXPECT_EQ(KsGetCameraRaster(camera), nullptr);
    EXPECT_EQ(KsGetCameraData(camera), 0);
    EXPECT_EQ(camera->deviceImage.width, 640);
    // The default view matrix maps the point one unit ahead, (0, 0, -1), to view depth +1. The
    // viewport is still 0 by 0, and the screen x and y scale with its size, so they come out as 0.
    KsUpdateCameraMatrix(camera);
    KsVector p{0, 0, -kOne};
    KsTransformPoint(&p, &camera->viewMatrix);
    EXPECT_EQ(p.x, 0);
    EXPECT_EQ(p.y, 0);
    EXPECT_EQ(p.z, kOne);

    KsImage raster{};
    // When a raster is passed in, noRasterGiven is 0 and the camera reports that raster; with null
    // it is -1 and the raster reads back as null.
    KsCamera* given = KsCreateCamera(8, 8, &raster);
    ASSERT_NE(given, nullptr);
    EXPECT_EQ(given->noRasterGiven, 0);
    EXPECT_EQ(KsGetCameraRaster(given), &raster);
}

TEST_F(CameraTest, ListedCamerasCloseWithTheLibrary) {
    KsCamera* second = KsCreateCamera(10, 10, nullptr);
    KsCamera* third = KsCreateCamera(10, 10, nullptr);
    // KsDestroyCamera returns -1 on success. The device sees this destruction first, which is why
    // the newest-first order is checked from index 1 onwards.
    EXPECT_EQ(KsDestroyCamera(second), -1);
    EXPECT_EQ(gLog.destroyed, 1);
    KsClose();
    // Newest first: third, then the fixture's camera.
    ASSERT_EQ(gLog.destroyedCameras.size(), 3u);
    EXPECT_EQ(gLog.destroyedCameras[1], third);
    EXPECT_EQ(gLog.destroyedCameras[2], camera);
    // Reopens the library, closes it again to show that the earlier close emptied the camera list,
    // and then leaves it open as it was at the start of the test.
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    KsClose();   // nothing left to destroy
    EXPECT_EQ(gLog.destroyed, 3);
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
}

TEST_F(CameraTest, CreationFailures) {
    gLog.refuse = true;
    // A device refusal gives a null camera but raises no error; an allocation failure, in
    // contrast, raises KS_E_OUT_OF_MEMORY.
    EXPECT_EQ(KsCreateCamera(10, 10, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), 0);   // the camera layer raises nothing of its own
    gLog.refuse = false;
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsCreateCamera(10, 10, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
}

TEST_F(CameraTest, DestroyingTheCurrentCameraForgetsIt) {
    KsCamera* c = KsCreateCamera(10, 10, nullptr);
    KsBeginCameraUpdate(c);
    // Destroying the camera that is being updated must clear KsCurrentCamera, so no pointer to
    // freed memory is left behind.
    KsDestroyCamera(c);
    EXPECT_EQ(KsCurrentCamera, nullptr);
    EXPECT_EQ(KsDestroyCamera(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

TEST_F(CameraTest, LookAtWorkedExamples) {
    // Looking straight up is parallel to the default up vector (0, 1, 0). The look-at becomes (0,
    // 1, 0) and the up becomes +z, which is the old look-at negated; looking straight down gives
    // up = -z, the old look-at itself.
    ASSERT_EQ(KsSetCameraLookAt(camera, 0, 5 * kOne, 0), camera);
    EXPECT_EQ(camera->lookAt.x, 0);
    EXPECT_EQ(camera->lookAt.y, kOne);
    EXPECT_EQ(camera->lookAt.z, 0);
    EXPECT_EQ(camera->lookUp.x, 0);
    EXPECT_EQ(camera->lookUp.y, 0);
    EXPECT_EQ(camera->lookUp.z, kOne);

    KsResetCamera(camera);
    ASSERT_EQ(KsSetCameraLookAt(camera, 0, -5 * kOne, 0), camera);
    EXPECT_EQ(camera->lookAt.y, -kOne);
    EXPECT_EQ(camera->lookUp.z, -kOne);

    KsResetCamera(camera);
    // (1, 0, -1) is not parallel to the up vector: the look-at is normalised to about (0.707, 0,
    // -0.707) and the up stays at y ≈ 1.
    ASSERT_EQ(KsSetCameraLookAt(camera, kOne, 0, -kOne), camera);
    expectUsableFrame(camera, "(1, 0, -1)");
    EXPECT_NEAR(camera->lookUp.y / 65536.0, 1.0, 2e-3);
    EXPECT_NEAR(camera->lookAt.x / 65536.0, std::sqrt(0.5), 2e-3);
}

// Every direction, parallel to the up vector or not, leaves an orthonormal frame; the
// new look-at is the given direction (or, when parallel, the old up vector).
TEST_F(CameraTest, OrientationSettersKeepAUsableFrame) {
    struct Case {
        const char* name;
        double x, y, z;
        double orthogonality = 4e-3;
    };
    const Case lookAts[] = {
        {"default", 0, 0, -1}, {"diagonal", 1, 0, -1}, {"up 5", 0, 5, 0},  {"down 5", 0, -5, 0},
        {"up 1", 0, 1, 0},     {"up 3", 0, 3, 0},      {"up 7", 0, 7, 0},   {"near up", 1e-5, 1, 0, 1e-2},
        {"near up 2", 0.002, 1, 0.001, 1e-2}, {"skew", -3, 2, 7}, {"behind", 0, 0, 1},
    };
    for (const Case& c : lookAts) {
        KsResetCamera(camera);
        ASSERT_EQ(KsSetCameraLookAt(camera, fxRounded(c.x), fxRounded(c.y), fxRounded(c.z)), camera) << c.name;
        expectUsableFrame(camera, c.name, c.orthogonality);
        const V3 v{c.x, c.y, c.z};
        // The new look-at must point within about 2.6 degrees of the requested direction, which is
        // what a cosine above 0.999 allows.
        EXPECT_GT(dot(toD(camera->lookAt), v) / len(v), 0.999) << c.name;
    }
    const Case lookUps[] = {
        {"along", 0, 0, -4}, {"against", 0, 0, 6}, {"tilted", 1, 1, 0}, {"near along", 0.001, 0, -1, 1e-2},
    };
    for (const Case& c : lookUps) {
        KsResetCamera(camera);
        ASSERT_EQ(KsSetCameraLookUp(camera, fxRounded(c.x), fxRounded(c.y), fxRounded(c.z)), camera) << c.name;
        expectUsableFrame(camera, c.name, c.orthogonality);
    }
    // Along the look-at: a quarter turn, up := old look-at, look-at := -(old up).
    KsResetCamera(camera);
    KsSetCameraLookUp(camera, 0, 0, -3 * kOne);
    EXPECT_EQ(camera->lookUp.z, -kOne);
    EXPECT_EQ(camera->lookAt.y, -kOne);
    // Tilted: the look-at stays, the up becomes the part of v orthogonal to it.
    KsResetCamera(camera);
    KsSetCameraLookUp(camera, kOne, kOne, 0);
    EXPECT_EQ(camera->lookAt.z, -kOne);
    EXPECT_NEAR(camera->lookUp.x / 65536.0, std::sqrt(0.5), 2e-3);
}

TEST_F(CameraTest, ZeroDirectionsAreRefusedUnchanged) {
    KsSetCameraPosition(camera, kOne, 2 * kOne, 3 * kOne);
    // A whole-struct snapshot taken before the refused calls, so the test can show that position,
    // frame and change stamp stay exactly as they were.
    const KsCamera before = *camera;
    EXPECT_EQ(KsSetCameraLookAt(camera, 0, 0, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(KsSetCameraLookUp(camera, 0, 0, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(KsPointCameraAt(camera, kOne, 2 * kOne, 3 * kOne), nullptr);   // at the eye
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    KsMatrix flat;
    // A scale of (1, 0, 0) maps the default look-at (0, 0, -1) to the zero vector, which
    // KsTransformCamera must refuse.
    KsScaleMatrixUnchecked(&flat, kOne, 0, 0, KS_COMBINE_REPLACE);   // collapses the look-at
    EXPECT_EQ(KsTransformCamera(camera, &flat), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_ZERO_VECTOR);
    EXPECT_EQ(std::memcmp(&camera->position, &before.position, sizeof(KsVector)), 0);
    EXPECT_EQ(std::memcmp(&camera->lookAt, &before.lookAt, sizeof(KsVector)), 0);
    EXPECT_EQ(std::memcmp(&camera->lookUp, &before.lookUp, sizeof(KsVector)), 0);
    EXPECT_EQ(camera->changeStamp, before.changeStamp);
}

TEST_F(CameraTest, PointMoveAndRotate) {
    KsSetCameraPosition(camera, 0, 0, 0);
    KsPointCameraAt(camera, 0, 10 * kOne, 0);   // straight up from the eye
    expectUsableFrame(camera, "point up");
    EXPECT_EQ(camera->lookAt.y, kOne);

    KsResetCamera(camera);
    // The move is made in the camera's own frame, so the forward distance of 3 lands at world z =
    // -3. KsTranslateCamera is in world axes, so its +1 in z brings the camera to -2.
    KsMoveCamera(camera, kOne, 2 * kOne, 3 * kOne);   // right, up, forward along -z
    EXPECT_NEAR(camera->position.x / 65536.0, 1.0, 1e-3);
    EXPECT_NEAR(camera->position.y / 65536.0, 2.0, 1e-3);
    EXPECT_NEAR(camera->position.z / 65536.0, -3.0, 1e-3);
    KsTranslateCamera(camera, kOne, kOne, kOne);
    EXPECT_NEAR(camera->position.z / 65536.0, -2.0, 1e-3);

    // Pan keeps the up vector, roll the look-at, tilt the right axis.
    KsResetCamera(camera);
    // A pan of 90 degrees about the up vector turns the look-at from -z to -x. A roll of 30
    // degrees about the -z look-at tips the up to x = sin 30 = 0.5.
    KsPanCamera(camera, 90 * kOne);
    EXPECT_EQ(camera->lookUp.y, kOne);
    EXPECT_NEAR(camera->lookAt.x / 65536.0, -1.0, 2e-3);
    KsResetCamera(camera);
    KsRollCamera(camera, 30 * kOne);
    EXPECT_EQ(camera->lookAt.z, -kOne);
    EXPECT_NEAR(camera->lookUp.x / 65536.0, 0.5, 3e-3);   // about -z: the up leans to +x
    KsResetCamera(camera);
    // A tilt of 20 degrees keeps both vectors in the y-z plane, and acos of -lookAt.z recovers the
    // 20 degree angle.
    KsTiltCamera(camera, 20 * kOne);
    EXPECT_EQ(camera->lookAt.x, 0);
    EXPECT_EQ(camera->lookUp.x, 0);
    expectUsableFrame(camera, "tilt");
    EXPECT_NEAR(std::acos(-camera->lookAt.z / 65536.0) * 180 / std::numbers::pi, 20.0, 0.1);
    // Sixty rotations in a row check that rounding does not let the frame drift beyond the usable
    // tolerances.
    for (int i = 0; i < 20; ++i) {
        KsPanCamera(camera, 17 * kOne);
        KsTiltCamera(camera, -11 * kOne);
        KsRollCamera(camera, 5 * kOne);
    }
    expectUsableFrame(camera, "sequence");

    // A rotation matrix with a translation: the eye moves as a point, the frame turns.
    KsMatrix m;
    // A 90 degree rotation about +y takes the eye (1, 0, 0) to (0, 0, -1), and the translation
    // afterwards adds 5 in y.
    KsRotateMatrixUnchecked(&m, 0, kOne, 0, 90 * kOne, KS_COMBINE_REPLACE);
    KsTranslateMatrixUnchecked(&m, 0, 5 * kOne, 0, KS_COMBINE_POSTCONCAT);
    KsResetCamera(camera);
    KsSetCameraPosition(camera, kOne, 0, 0);
    ASSERT_EQ(KsTransformCamera(camera, &m), camera);
    EXPECT_NEAR(camera->position.z / 65536.0, -1.0, 2e-3);
    EXPECT_NEAR(camera->position.y / 65536.0, 5.0, 2e-3);
    expectUsableFrame(camera, "transformed");
    KsVector right;
    KsGetCameraLookRight(camera, &right);
    // The right axis read back must agree with lookAt × lookUp, within 4e-3, for the turned frame.
    EXPECT_NEAR(dot(toD(right), crossD(toD(camera->lookAt), toD(camera->lookUp))), 1.0, 4e-3);
}

// The view matrix against a double-precision look-at: the camera's own axes (lookAt, lookUp and
// the right axis it reads back) give the camera-space point; the screen point is ((x + ox (z - 1)) iw w/2,
// -(y + oy (z - 1)) ih h/2, z). Tolerance 0.02 units + 1e-4 of the magnitude.
TEST_F(CameraTest, ViewMatrixMatchesLookAtReference) {
    struct Case {
        double eye[3], target[3];
        int32_t w, h;
        double window[2], offset[2];
    };
    // The cases mix odd viewport sizes, non-square view windows and a non-zero view offset, so
    // that each term of the reference formula is exercised.
    const Case cases[] = {
        {{0, 0, 0}, {0, 0, -1}, 320, 200, {1, 1}, {0, 0}},
        {{1, 2, 3}, {-4, 0, -6}, 321, 201, {1, 0.75}, {0, 0}},
        {{-10, 5, 20}, {3, -2, 1}, 640, 480, {0.5, 0.5}, {0.2, -0.1}},
        {{0, 0, 0}, {1, 1, 1}, 100, 100, {2, 1}, {0, 0}},
    };
    const double points[][3] = {{0, 0, -1}, {3, -2, 1}, {-5, 4, -12}, {10, 10, 10}, {0.5, 0.25, -3}};
    for (const Case& c : cases) {
        KsResetCamera(camera);
        KsSetCameraPosition(camera, fxRounded(c.eye[0]), fxRounded(c.eye[1]), fxRounded(c.eye[2]));
        KsPointCameraAt(camera, fxRounded(c.target[0]), fxRounded(c.target[1]), fxRounded(c.target[2]));
        KsSetCameraViewport(camera, 0, 0, c.w, c.h);
        KsSetCameraViewWindow(camera, fxRounded(c.window[0]), fxRounded(c.window[1]));
        KsSetCameraViewOffset(camera, fxRounded(c.offset[0]), fxRounded(c.offset[1]));
        KsUpdateCameraMatrix(camera);
        // After KsUpdateCameraMatrix the matrix is no longer marked dirty.
        EXPECT_EQ(camera->matrixDirty, 0);
        // The look-at agrees with the direction to the target.
        const V3 eye{c.eye[0], c.eye[1], c.eye[2]};
        const V3 toTarget{c.target[0] - eye.x, c.target[1] - eye.y, c.target[2] - eye.z};
        EXPECT_GT(dot(toD(camera->lookAt), toTarget) / len(toTarget), 0.9999);

        KsVector right;
        KsGetCameraLookRight(camera, &right);
        const V3 a = toD(camera->lookAt), u = toD(camera->lookUp), r = toD(right);
        // The inverse window sizes and offsets are read from the camera itself, so that the
        // reference shares the camera's rounding of these values.
        const double iw = camera->invWindowWidth / 65536.0, ih = camera->invWindowHeight / 65536.0;
        const double ox = camera->viewOffset[0] / 65536.0, oy = camera->viewOffset[1] / 65536.0;
        for (const auto& pt : points) {
            const V3 d{pt[0] - eye.x, pt[1] - eye.y, pt[2] - eye.z};
            // Camera-space coordinates are the projections of the eye-to-point vector onto the
            // right, up and look-at axes.
            const double x = dot(d, r), y = dot(d, u), z = dot(d, a);
            const double ex = (x + ox * (z - 1)) * iw * c.w / 2;
            const double ey = -(y + oy * (z - 1)) * ih * c.h / 2;
            KsVector p{fxRounded(pt[0]), fxRounded(pt[1]), fxRounded(pt[2])};
            KsTransformPoint(&p, &camera->viewMatrix);
            EXPECT_NEAR(p.x / 65536.0, ex, 0.02 + 1e-4 * std::fabs(ex));
            EXPECT_NEAR(p.y / 65536.0, ey, 0.02 + 1e-4 * std::fabs(ey));
            EXPECT_NEAR(p.z / 65536.0, z, 0.02 + 1e-4 * std::fabs(z));
        }
    }
}

// The pick ray of a pixel, followed to any depth, projects back onto that pixel's centre.
TEST_F(CameraTest, PickRayProjectsBackToItsPixel) {
    KsSetCameraPosition(camera, fxRounded(1), fxRounded(2), fxRounded(3));
    KsPointCameraAt(camera, fxRounded(-2), fxRounded(1), fxRounded(-5));
    KsSetCameraViewport(camera, 0, 0, 321, 201);
    KsSetCameraViewWindow(camera, fxRounded(0.8), fxRounded(0.5));
    KsUpdateCameraMatrix(camera);
    KsVector origin, direction;
    // The centre pixel looks straight along lookAt.
    ASSERT_EQ(KsGetCameraPickRay(camera, 160, 100, &origin, &direction), &direction);
    EXPECT_EQ(std::memcmp(&direction, &camera->lookAt, sizeof direction), 0);
    EXPECT_EQ(std::memcmp(&origin, &camera->position, sizeof origin), 0);
    struct Pixel { int32_t x, y; };
    for (const Pixel px : {Pixel{0, 0}, Pixel{320, 200}, Pixel{17, 150}, Pixel{250, 3}}) {
        KsGetCameraPickRay(camera, px.x, px.y, &origin, &direction);
        for (double t : {1.0, 4.0}) {
            KsVector p{fxRounded(origin.x / 65536.0 + t * direction.x / 65536.0),
                       fxRounded(origin.y / 65536.0 + t * direction.y / 65536.0),
                       fxRounded(origin.z / 65536.0 + t * direction.z / 65536.0)};
            KsTransformPoint(&p, &camera->viewMatrix);
            // After the perspective divide, adding half the viewport size gives the pixel
            // coordinate, which must land on the pixel centre px + 0.5.
            const double sx = p.x / static_cast<double>(p.z) + 321 / 2.0;
            const double sy = p.y / static_cast<double>(p.z) + 201 / 2.0;
            EXPECT_NEAR(sx, px.x + 0.5, 0.05) << px.x << "," << px.y << " t " << t;
            EXPECT_NEAR(sy, px.y + 0.5, 0.05) << px.x << "," << px.y << " t " << t;
        }
    }
    // x = 0 gives dx = (1 - w) / w times the window width.
    KsResetCamera(camera);
    KsSetCameraViewWindow(camera, fxRounded(0.8), fxRounded(0.5));
    KsGetCameraPickRay(camera, 0, 100, &origin, &direction);
    // For x = 0 the pixel centre lies -320/321 ≈ -0.9969 of the half-width from the middle; times
    // the window width 0.8 this gives dx ≈ -0.7975.
    EXPECT_NEAR(direction.x / 65536.0, (1.0 - 321) / 321 * 0.8, 1e-3);
    // Parallel projection moves the origin instead.
    KsSetCameraProjection(camera, KS_PROJECTION_PARALLEL);
    KsGetCameraPickRay(camera, 0, 100, &origin, &direction);
    EXPECT_NEAR(origin.x / 65536.0, (1.0 - 321) / 321 * 0.8, 1e-3);
    EXPECT_EQ(direction.z, -kOne);
    // Written straight into the field, past the setter's check, to reach the unknown-projection
    // case inside KsGetCameraPickRay.
    camera->projection = 3;
    EXPECT_EQ(KsGetCameraPickRay(camera, 0, 0, &origin, &direction), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);   // codes above 70 read as 70
    EXPECT_EQ(KsGetRawError(), KS_E_UNEXPECTED_VALUE);
    EXPECT_EQ(KsGetCameraPickRay(camera, 0, 0, nullptr, &direction), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetCameraPickRay(nullptr, 0, 0, &origin, &direction), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// Setters of the view give a fresh stamp and a stale matrix; refused setters and the
// background, backdrop and user-data setters leave both alone.
TEST_F(CameraTest, ChangeStamps) {
    KsImage image{};
    KsColor grey{0x8000, 0x8000, 0x8000};
    KsMatrix turn;
    KsRotateMatrixUnchecked(&turn, 0, kOne, 0, 10 * kOne, KS_COMBINE_REPLACE);
    const std::vector<std::pair<const char*, std::function<void()>>> changing = {
        {"position", [&] { KsSetCameraPosition(camera, kOne, 0, 0); }},
        {"translate", [&] { KsTranslateCamera(camera, kOne, 0, 0); }},
        {"move", [&] { KsMoveCamera(camera, kOne, 0, 0); }},
        {"lookAt", [&] { KsSetCameraLookAt(camera, kOne, 0, -kOne); }},
        {"lookUp", [&] { KsSetCameraLookUp(camera, kOne, kOne, 0); }},
        {"pointAt", [&] { KsPointCameraAt(camera, 0, 0, -9 * kOne); }},
        {"pan", [&] { KsPanCamera(camera, kOne); }},
        {"tilt", [&] { KsTiltCamera(camera, kOne); }},
        {"roll", [&] { KsRollCamera(camera, kOne); }},
        {"transform", [&] { KsTransformCamera(camera, &turn); }},
        {"rotateByMatrix", [&] { KsRotateCameraByMatrix(camera, &turn); }},
        {"viewOffset", [&] { KsSetCameraViewOffset(camera, kOne, 0); }},
        {"viewWindow", [&] { KsSetCameraViewWindow(camera, 2 * kOne, kOne); }},
        {"viewport", [&] { KsSetCameraViewport(camera, 0, 0, 100, 100); }},
        {"projection", [&] { KsSetCameraProjection(camera, KS_PROJECTION_PARALLEL); }},
        {"nearClip", [&] { KsSetCameraNearClip(camera, 0x1000); }},
    };
    const std::vector<std::pair<const char*, std::function<void()>>> keeping = {
        {"window 0", [&] { KsSetCameraViewWindow(camera, 0, kOne); }},
        {"window -1", [&] { KsSetCameraViewWindow(camera, kOne, -kOne); }},
        {"near 0x665", [&] { KsSetCameraNearClip(camera, 0x665); }},
        {"zero lookAt", [&] { KsSetCameraLookAt(camera, 0, 0, 0); }},
        {"bad projection", [&] { KsSetCameraProjection(camera, 3); }},
        {"backColor", [&] { KsSetCameraBackColor(camera, kOne, 0, 0); }},
        {"backColorVector", [&] { KsSetCameraBackColorVector(camera, &grey); }},
        {"backdrop", [&] { KsSetCameraBackdrop(camera, &image); }},
        {"backdropOffset", [&] { KsSetCameraBackdropOffset(camera, 3, 4); }},
        {"backdropViewport", [&] { KsSetCameraBackdropViewport(camera, 0, 0, 5, 5); }},
        {"data", [&] { KsSetCameraData(camera, 42); }},
    };
    std::set<int32_t> seen;
    for (const auto& [name, call] : changing) {
        // Updating first clears the dirty flag and settles the stamp, so each change can be seen
        // on its own. The set also requires that no stamp is ever handed out twice during the run.
        KsUpdateCameraMatrix(camera);
        const int32_t stamp = camera->changeStamp;
        EXPECT_TRUE(seen.insert(stamp).second) << name;
        call();
        EXPECT_NE(camera->changeStamp, stamp) << name;
        EXPECT_EQ(camera->matrixDirty, 1) << name;
    }
    for (const auto& [name, call] : keeping) {
        KsUpdateCameraMatrix(camera);
        const int32_t stamp = camera->changeStamp;
        call();
        // Some of these calls raise an error, so it is cleared after each call to keep the next
        // case independent.
        KsGetAndClearError();
        EXPECT_EQ(camera->changeStamp, stamp) << name;
        EXPECT_EQ(camera->matrixDirty, 0) << name;
    }
    // Rebuilding takes one more stamp; an up-to-date matrix is left alone.
    KsInvalidateCameraMatrix(camera);
    const int32_t stamp = camera->changeStamp;
    KsUpdateCameraMatrix(camera);
    EXPECT_NE(camera->changeStamp, stamp);
    const int32_t rebuilt = camera->changeStamp;
    KsUpdateCameraMatrix(camera);
    EXPECT_EQ(camera->changeStamp, rebuilt);
}

// A new camera in the memory of a destroyed one never repeats its (address, stamp) key.
TEST_F(CameraTest, StampsNeverRepeatAcrossReusedMemory) {
    std::set<std::pair<KsCamera*, int32_t>> keys;
    // Fifty rounds of creating and destroying a camera invite the allocator to reuse the same
    // memory. The (address, stamp) pair must still be new each round.
    for (int i = 0; i < 50; ++i) {
        KsCamera* c = KsCreateCamera(16, 16, nullptr);
        ASSERT_NE(c, nullptr);
        KsUpdateCameraMatrix(c);
        EXPECT_TRUE(keys.insert({c, c->changeStamp}).second) << i;
        KsDestroyCamera(c);
    }
}

TEST_F(CameraTest, ViewWindowNearClipViewportAndProjection) {
    // Non-positive window sizes return null without raising any error.
    EXPECT_EQ(KsSetCameraViewWindow(camera, 0, kOne), nullptr);
    EXPECT_EQ(KsSetCameraViewWindow(camera, -kOne, kOne), nullptr);
    EXPECT_EQ(KsGetError(), 0);
    // A width of 2/65536 has an inverse that overflows, which is held at 0x7fffffff; a height of
    // 0.5 has an inverse of exactly 2.
    ASSERT_EQ(KsSetCameraViewWindow(camera, 2, kOne / 2), camera);
    EXPECT_EQ(camera->invWindowWidth, 0x7fffffff);
    EXPECT_EQ(camera->invWindowHeight, 2 * kOne);
    int32_t h = 0;
    KsGetCameraViewWindow(camera, nullptr, &h);
    EXPECT_EQ(h, kOne / 2);

    // 0x665 is just below the smallest near clip accepted: the call still returns the camera, but
    // the old value 0xccc stays in place.
    EXPECT_EQ(KsSetCameraNearClip(camera, 0x665), camera);
    EXPECT_EQ(KsGetCameraNearClip(camera), 0xccc);
    KsSetCameraNearClip(camera, 0x666);
    EXPECT_EQ(KsGetCameraNearClip(camera), 0x666);
    // A null camera reads back as 0xffff0000, which is -1.0 in this fixed format, and raises
    // KS_E_NULL_ARGUMENT.
    EXPECT_EQ(KsGetCameraNearClip(nullptr), static_cast<KsFixed>(0xffff0000u));
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // The origin is kept even when it is negative. The width is held to the 640-pixel device image
    // and a negative height becomes 0.
    KsSetCameraViewport(camera, -7, 9, 5000, -3);
    int32_t x, y, w, vh;
    KsGetCameraViewport(camera, &x, &y, &w, &vh);
    EXPECT_EQ(x, -7);
    EXPECT_EQ(y, 9);
    EXPECT_EQ(w, 640);
    EXPECT_EQ(vh, 0);
    KsGetCameraViewport(camera, nullptr, nullptr, nullptr, nullptr);   // null outputs skipped
    EXPECT_EQ(KsGetError(), 0);

    EXPECT_EQ(KsSetCameraProjection(camera, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_PROJECTION);
    EXPECT_EQ(KsGetCameraProjection(camera), KS_PROJECTION_PERSPECTIVE);
    KsVector offset;
    KsSetCameraViewOffset(camera, kOne, -kOne);
    KsGetCameraViewOffset(camera, &offset);
    EXPECT_EQ(offset.x, kOne);
    EXPECT_EQ(offset.y, -kOne);
    EXPECT_EQ(offset.z, 0);
}

// At depth 8 the background pixel is a ramp base plus a shade: 3/4 of the largest component
// and 1/4 of the mean of the others, over 22 steps (23 levels).
TEST_F(CameraTest, BackgroundShadesAtDepth8) {
    struct Case {
        KsFixed r, g, b;
        int32_t shade;
    };
    const Case cases[] = {
        {kOne, kOne, kOne, 22},
        {0, 0, 0, 0},
        {kOne, kOne / 2, 0, 17},        // 16.5 + 1.375
        {0, kOne, 0, 16},
        {3 * kOne, 2 * kOne, 5 * kOne, 22},   // brighter than white stays in the ramp
        {-kOne, -kOne, 0, 0},
    };
    for (const Case& c : cases) {
        ASSERT_EQ(KsSetCameraBackColor(camera, c.r, c.g, c.b), camera);
        auto clampc = [](KsFixed v) { return v < 0 ? 0 : v > 0xFFFF ? 0xFFFF : v; };
        // The ramp base comes from the colour clamped to 0..0xFFFF, so components above one or
        // below zero do not shift the base.
        const KsColor base{clampc(c.r), clampc(c.g), clampc(c.b)};
        EXPECT_EQ(camera->backColor, KsNullColorToPixel(&base) + c.shade) << c.r << "," << c.g << "," << c.b;
    }
    // At another depth the pixel is the colour's own.
    gLog.depth = 16;
    KsCamera* deep = KsCreateCamera(16, 16, nullptr);
    KsSetCameraBackColor(deep, kOne, kOne, kOne);
    const KsColor white{0xFFFF, 0xFFFF, 0xFFFF};
    EXPECT_EQ(deep->backColor, KsNullColorToPixel(&white));
    KsColor back;
    ASSERT_EQ(KsGetCameraBackColor(deep, &back), &back);
    // The colour reads back with its low byte cleared, as 0xFF00 rather than the 0xFFFF given as
    // white.
    EXPECT_EQ(back.red, 0xFF00);
}

TEST_F(CameraTest, BackgroundColourGoesThroughTheMaterialStack) {
    KsMaterial* before = KsCurrentMaterial();
    ASSERT_EQ(KsSetCameraBackColor(camera, kOne / 2, 0, kOne / 4), camera);
    EXPECT_EQ(KsCurrentMaterial(), before);                 // the stack is as it was
    // A fresh library has no spare material record: a failed push fails the setter.
    KsClose();
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    KsCamera* fresh = KsCreateCamera(8, 8, nullptr);
    const int32_t old = fresh->backColor;
    // With allocation failing, the push onto the material stack fails. The setter then returns
    // null with KS_E_OUT_OF_MEMORY and keeps the old pixel, and allocation is turned back on
    // before the error is read.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsSetCameraBackColor(fresh, kOne, kOne, kOne), nullptr);
    ks::failAllocationAfter(-1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(fresh->backColor, old);
}

TEST_F(CameraTest, DuplicateCopiesEverySetting) {
    KsImage backdrop{};
    backdrop.width = backdrop.height = 8;
    KsSetCameraNearClip(camera, 0x2000);
    KsSetCameraProjection(camera, KS_PROJECTION_PARALLEL);
    KsSetCameraData(camera, 77);
    KsSetCameraPosition(camera, kOne, 2 * kOne, 3 * kOne);
    KsPointCameraAt(camera, 5 * kOne, 0, -kOne);
    KsRollCamera(camera, 15 * kOne);
    KsSetCameraViewport(camera, 10, 20, 300, 200);
    KsSetCameraViewWindow(camera, kOne / 2, kOne / 4);
    KsSetCameraBackColor(camera, kOne, kOne, kOne);
    KsSetCameraBackdrop(camera, &backdrop);
    KsSetCameraBackdropOffset(camera, -3, 4);
    KsSetCameraBackdropViewport(camera, 1, 2, 30, 40);
    KsSetCameraViewOffset(camera, kOne / 8, -kOne / 8);
    KsImage raster{};
    // The copy takes the new raster passed in, while its device image keeps the source's 640-pixel
    // width.
    KsCamera* copy = KsDuplicateCamera(camera, &raster);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(copy->raster, &raster);
    EXPECT_EQ(copy->deviceImage.width, 640);
    EXPECT_EQ(copy->nearClip, 0x2000);
    EXPECT_EQ(copy->projection, KS_PROJECTION_PARALLEL);
    EXPECT_EQ(copy->userData, 77);
    EXPECT_EQ(std::memcmp(&copy->position, &camera->position, sizeof(KsVector)), 0);
    // The frame is compared by dot product within a tolerance rather than byte for byte.
    EXPECT_NEAR(dot(toD(copy->lookAt), toD(camera->lookAt)), 1.0, 1e-4);
    EXPECT_NEAR(dot(toD(copy->lookUp), toD(camera->lookUp)), 1.0, 1e-3);
    EXPECT_EQ(copy->viewportX, 10);
    EXPECT_EQ(copy->viewportWidth, 300);
    EXPECT_EQ(copy->invWindowWidth, camera->invWindowWidth);
    EXPECT_EQ(copy->invWindowHeight, camera->invWindowHeight);
    EXPECT_EQ(copy->backColor, camera->backColor);   // white keeps its full shade
    EXPECT_EQ(copy->backdrop, &backdrop);
    EXPECT_EQ(copy->backdropOffsetX, -3);
    EXPECT_EQ(copy->backdropViewport.height, 40);
    EXPECT_EQ(copy->viewOffset[0], kOne / 8);
    EXPECT_EQ(copy->viewOffset[1], -kOne / 8);
    EXPECT_EQ(KsDuplicateCamera(nullptr, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

TEST_F(CameraTest, BackdropSettersDamage) {
    KsSetCameraViewport(camera, 0, 0, 320, 200);
    std::memset(camera->damage, 0, sizeof camera->damage);
    // With no backdrop set, moving the backdrop viewport or offset marks no damage.
    KsSetCameraBackdropViewport(camera, 100, 100, 10, 10);   // no backdrop: nothing marked
    KsSetCameraBackdropOffset(camera, 1, 1);
    for (uint32_t row : camera->damage) EXPECT_EQ(row, 0u);
    KsImage image{};
    KsSetCameraBackdrop(camera, &image);
    // The expected masks match one bit per 32-pixel column and one word per 32-pixel row. The 320
    // columns make 10 bits, 0x3ff, and x 100..109 lies in column 3 (96..127), which is bit 0x8.
    EXPECT_EQ(camera->damage[6], 0x3ffu);   // the whole viewport
    std::memset(camera->damage, 0, sizeof camera->damage);
    KsSetCameraBackdropOffset(camera, 2, 2);
    EXPECT_EQ(camera->damage[3], 0x8u);     // the backdrop viewport (100..109)
    std::memset(camera->damage, 0, sizeof camera->damage);
    KsSetCameraBackdropViewport(camera, 0, 0, 10, 10);   // old and new rectangles
    EXPECT_EQ(camera->damage[0], 0x1u);
    EXPECT_EQ(camera->damage[3], 0x8u);
    int32_t bx = 0, by = 0, bw = 0;
    KsGetCameraBackdropViewport(camera, &bx, &by, &bw, nullptr);
    EXPECT_EQ(bw, 10);
    KsGetCameraBackdropOffset(camera, &bx, &by);
    EXPECT_EQ(bx, 2);
    EXPECT_EQ(KsGetCameraBackdrop(camera), &image);
}

TEST_F(CameraTest, CopyToImageChecks) {
    KsImage image{};
    image.width = 100;
    image.height = 50;
    image.depth = 8;
    // With the 0 by 0 viewport of a new camera, the image is returned without calling the device
    // copy and without any error.
    EXPECT_EQ(KsCopyCameraToImage(camera, &image), &image);   // empty viewport: untouched
    EXPECT_EQ(gLog.copies, 0);
    EXPECT_EQ(KsGetError(), KS_E_NONE);
    KsSetCameraViewport(camera, 0, 0, 100, 50);
    EXPECT_EQ(KsCopyCameraToImage(camera, &image), &image);
    EXPECT_EQ(gLog.copies, 1);
    // Images the size of the viewport or larger are accepted; one narrower than the viewport is
    // refused with KS_E_BAD_IMAGE_SIZE.
    image.width = 101;   // larger than the viewport: taken
    image.height = 51;
    EXPECT_EQ(KsCopyCameraToImage(camera, &image), &image);
    EXPECT_EQ(gLog.copies, 2);
    EXPECT_EQ(KsGetError(), KS_E_NONE);
    image.height = 50;
    image.width = 99;
    EXPECT_EQ(KsCopyCameraToImage(camera, &image), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_IMAGE_SIZE);
    image.width = 100;
    // The image depth 16 differs from the device depth 8. The raw error is KS_E_DEPTH_MISMATCH,
    // the copy count stays at 2, and no refused call reaches the device.
    image.depth = 16;
    EXPECT_EQ(KsCopyCameraToImage(camera, &image), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_INTERNAL);   // codes above 70 read as 70
    EXPECT_EQ(KsGetRawError(), KS_E_DEPTH_MISMATCH);
    EXPECT_EQ(gLog.copies, 2);
}

TEST_F(CameraTest, NullArgumentsAreRefused) {
    KsVector v{};
    KsColor colour{};
    const std::vector<std::pair<const char*, std::function<bool()>>> cases = {
        {"position", [&] { return KsSetCameraPosition(nullptr, 0, 0, 0) == nullptr; }},
        {"getPosition", [&] { return KsGetCameraPosition(camera, nullptr) == nullptr; }},
        {"lookAt", [&] { return KsSetCameraLookAt(nullptr, 0, 0, kOne) == nullptr; }},
        {"getLookUp", [&] { return KsGetCameraLookUp(nullptr, &v) == nullptr; }},
        {"right", [&] { return KsGetCameraLookRight(camera, nullptr) == nullptr; }},
        {"pan", [&] { return KsPanCamera(nullptr, kOne) == nullptr; }},
        {"transform", [&] { return KsTransformCamera(camera, nullptr) == nullptr; }},
        {"viewport", [&] { return KsSetCameraViewport(nullptr, 0, 0, 1, 1) == nullptr; }},
        {"projection", [&] { return KsGetCameraProjection(nullptr) == 0; }},
        {"backColor", [&] { return KsSetCameraBackColorVector(camera, nullptr) == nullptr; }},
        {"getBackColor", [&] { return KsGetCameraBackColor(nullptr, &colour) == nullptr; }},
        {"data", [&] { return KsGetCameraData(nullptr) == 0; }},
        {"raster", [&] { return KsGetCameraRaster(nullptr) == nullptr; }},
        {"copy", [&] { return KsCopyCameraToImage(camera, nullptr) == nullptr; }},
    };
    // Each case must return its failure value, null or 0, and raise KS_E_NULL_ARGUMENT; reading
    // the error also clears it for the next case.
    for (const auto& [name, call] : cases) {
        EXPECT_TRUE(call()) << name;
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT) << name;
    }
}

}  // namespace

namespace {

// Screen position of a clump-space point, as the view matrix and a perspective divide give it.
std::pair<double, double> screenOf(KsCamera* camera, KsClump* clump, KsVector p) {
    // The point goes through the clump's world matrix and then the camera's view matrix. The
    // viewport centre is not added, because the test only compares differences.
    KsTransformPoint(&p, &clump->world);
    KsTransformPoint(&p, &camera->viewMatrix);
    return {double(p.x) / p.z, double(p.y) / p.z};
}

TEST_F(CameraTest, ClumpScreenAxesMoveOnePixel) {
    KsSetCameraViewport(camera, 0, 0, 640, 480);
    KsSetCameraPosition(camera, kOne, 2 * kOne, 0);
    KsSetCameraLookAt(camera, kOne / 4, 0, -kOne);
    KsClump* clump = KsCreateClump(8, 8);
    ASSERT_NE(clump, nullptr);
    KsMatrix* m = KsCreateMatrix();
    // A rotation, a non-uniform scale and a translation are combined, so the screen axes cannot
    // simply equal the clump's own axes.
    KsRotateMatrix(m, 0, kOne, 0, 30 * kOne, KS_COMBINE_REPLACE);
    KsScaleMatrix(m, 2 * kOne, kOne, kOne, KS_COMBINE_POSTCONCAT);
    KsTranslateMatrix(m, 3 * kOne, kOne, -20 * kOne, KS_COMBINE_POSTCONCAT);
    KsTransformClump(clump, m, KS_COMBINE_REPLACE);
    KsVector ax{}, ay{};
    // ax and ay are clump-space vectors that, taken from the clump origin, move the projected
    // point by one pixel to the right and one pixel up.
    ASSERT_EQ(KsGetClumpScreenAxes(camera, clump, &ax, &ay), camera);
    const auto [x0, y0] = screenOf(camera, clump, {0, 0, 0});
    const auto [x1, y1] = screenOf(camera, clump, ax);
    const auto [x2, y2] = screenOf(camera, clump, ay);
    EXPECT_NEAR(x1 - x0, 1.0, 0.01);
    EXPECT_NEAR(y1 - y0, 0.0, 0.01);
    EXPECT_NEAR(x2 - x0, 0.0, 0.01);
    EXPECT_NEAR(y2 - y0, -1.0, 0.01);   // one pixel up: screen y grows downwards

    // A null output for the second axis is refused with KS_E_NULL_ARGUMENT.
    EXPECT_EQ(KsGetClumpScreenAxes(camera, clump, &ax, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyMatrix(m);
    KsDestroyClump(clump);
}

}  // namespace
