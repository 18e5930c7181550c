// core/camera.cpp: cameras. Owns the library's camera list (newest first) and the change-stamp
// counter. A camera is a viewpoint (eye, unit look-at and look-up, view window and offset,
// projection, near clip) plus the raster its device prepared; the view matrix built from the
// viewpoint is rebuilt lazily. Every change to the view takes a fresh stamp from one global
// counter, so (camera address, stamp) never repeats, even when a destroyed camera's memory is
// reused by a new one: clumps key their projection caches on that pair.
#include "core/camera.h"

#include <cstring>

#include "core/clump.h"
#include "core/device.h"
#include "core/draw_scope.h"
#include "core/fixed.h"
#include "core/image.h"
#include "core/memory.h"
#include "core/overlay.h"

namespace {

using ks::magnitude;
using ks::mulTrunc;
using ks::wrapAdd;
using ks::wrapSub;

constexpr KsFixed kOne = KS_FIXED_ONE;
constexpr KsFixed kDefaultNearClip = 0xccc;         // 0.05
constexpr KsFixed kNullNearClip = static_cast<KsFixed>(0xffff0000u);   // -1.0
// Two unit vectors whose cross product has no component larger than this are taken as
// parallel: normalisation leaves "unit" vectors a unit or two short, so exact equality
// misses multiples such as (0, 5.0, 0) of the up vector.
constexpr uint32_t kParallelTolerance = 4;
// The screen stage works in 16.16 pixels from the viewport centre (half a side is side x
// 32768), so a camera side stays within the largest the devices make.
constexpr int32_t kMaxCameraSide = 16384;

bool sideFits(int32_t side) { return side >= 0 && side <= kMaxCameraSide; }

KsCamera* gCameras = nullptr;   // the camera list, newest first
uint32_t gStampCounter = 0;     // never reset, so that stamps stay unique for the process

inline int32_t clamp(int64_t v, int64_t lo, int64_t hi) {
    return static_cast<int32_t>(v < lo ? lo : v > hi ? hi : v);
}

KsVector negate(const KsVector& v) { return KsVector{wrapSub(0, v.x), wrapSub(0, v.y), wrapSub(0, v.z)}; }
bool isZero(const KsVector& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

KsVector cross(const KsVector& a, const KsVector& b) {
    KsVector out;
    KsCrossVector(&a, &b, &out);
    return out;
}

KsVector unit(KsVector v) {
    KsUnitVector(&v);
    return v;
}

bool nearlyParallel(const KsVector& a, const KsVector& b) {
    const KsVector c = cross(a, b);
    return magnitude(c.x) <= kParallelTolerance && magnitude(c.y) <= kParallelTolerance &&
           magnitude(c.z) <= kParallelTolerance;
}

bool refuseNull(bool isNull) {
    if (isNull) KsSetError(KS_E_NULL_ARGUMENT);
    return isNull;
}

int32_t nextStamp() { return static_cast<int32_t>(++gStampCounter); }

// The view changed: the matrix is stale and the camera takes a fresh stamp.
void touch(KsCamera* camera) {
    camera->matrixDirty = 1;
    camera->changeStamp = nextStamp();
}

// Sets the frame from a new viewing direction or a new up direction. `keep` is the vector of
// the frame the other is set against; when the new one is parallel to it the frame turns a
// quarter turn instead, as the sign of their dot product says. Returns false (frame untouched)
// when the result would hold a zero vector.
bool setDirection(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z, bool settingLookAt) {
    const KsVector given{x, y, z};
    if (isZero(given)) {
        KsSetError(KS_E_ZERO_VECTOR);
        return false;
    }
    const KsVector v = unit(given);
    const KsVector a = camera->lookAt, u = camera->lookUp;
    const KsVector& other = settingLookAt ? u : a;
    KsVector newAt, newUp;
    if (nearlyParallel(v, other)) {
        const bool same = KsFixedDot3(&v, &other) >= 0;
        if (settingLookAt) {
            newAt = same ? u : negate(u);
            newUp = same ? negate(a) : a;
        } else {
            newUp = same ? a : negate(a);
            newAt = same ? negate(u) : u;
        }
    } else if (settingLookAt) {
        newAt = v;
        newUp = unit(cross(cross(v, u), v));   // the part of the old up orthogonal to v
    } else {
        newAt = a;
        newUp = unit(cross(cross(a, v), a));
    }
    if (isZero(newAt) || isZero(newUp)) {
        KsSetError(KS_E_ZERO_VECTOR);
        return false;
    }
    camera->lookAt = newAt;
    camera->lookUp = newUp;
    touch(camera);
    return true;
}

// v rotated by `degrees` about the unit axis, renormalised.
KsVector rotated(const KsVector& v, const KsVector& axis, KsFixed degrees) {
    KsMatrix r;
    KsRotateMatrixUnchecked(&r, axis.x, axis.y, axis.z, degrees, KS_COMBINE_REPLACE);
    KsVector out = v;
    KsTransformVector(&out, &r);
    return unit(out);
}

// The background pixel of a colour: the device pixel of the components clamped to 0..0xFFFF
// (the conversion a material's colour goes through). At depth 8 the pixel is a ramp base and
// the brightness picks a shade within the ramp: 3/4 from the largest component and 1/4 from
// the mean of the other two, each limited to 0..1.0 so that the shade stays inside the ramp.
// The device pixel of a colour as a material would hold it: a pushed copy of the current
// material takes the colour and the stack is popped again. False when the push fails.
bool materialPixel(KsFixed r, KsFixed g, KsFixed b, int32_t* pixel) {
    KsMaterial* material = KsPushMaterial();
    if (material == nullptr) return false;
    KsSetMaterialColor(material, r, g, b);
    *pixel = material->color;
    KsPopMaterial();
    return true;
}

// The background pixel of a colour whose device pixel is `pixel`: at depth 8 the colour's
// brightness picks a shade of its ramp.
int32_t backgroundPixel(const KsCamera* camera, int32_t pixel, KsFixed r, KsFixed g, KsFixed b) {
    if (camera->deviceImage.depth != 8) return pixel;
    KsFixed c[3] = {clamp(r, 0, kOne), clamp(g, 0, kOne), clamp(b, 0, kOne)};
    int largest = 0;
    for (int i = 1; i < 3; ++i)
        if (c[i] > c[largest]) largest = i;
    const KsFixed m = c[largest];
    const KsFixed others = (c[(largest + 1) % 3] + c[(largest + 2) % 3]) / 2;
    const KsFixed levels = static_cast<KsFixed>(static_cast<uint32_t>(KsDevice.shadeLevels - 1) << 16);
    const int32_t offset = wrapAdd(mulTrunc(m, mulTrunc(levels, 0xc000)), mulTrunc(others, mulTrunc(levels, 0x4000))) >> 16;
    return wrapAdd(pixel, offset);
}

void unlink(KsCamera* camera) {
    for (KsCamera** link = &gCameras; *link != nullptr; link = &(*link)->next) {
        if (*link == camera) {
            *link = camera->next;
            return;
        }
    }
}

}  // namespace

// ---- Creation and the camera list ---------------------------------------------------------

// Without an open device there is nothing to make the raster (KS_E_NO_DEVICE). A size the
// screen arithmetic cannot hold is refused with KS_E_OUT_OF_RANGE, whether asked for or
// described by the device.
KsCamera* KsCreateCamera(int32_t width, int32_t height, KsImage* raster) {
    if (!ks::requireDevice()) return nullptr;
    if (!sideFits(width) || !sideFits(height)) {
        KsSetError(KS_E_OUT_OF_RANGE);
        return nullptr;
    }
    auto* camera = ks::allocateRecord<KsCamera>();
    if (camera == nullptr) return nullptr;
    camera->changeStamp = nextStamp();
    camera->raster = raster;
    camera->noRasterGiven = raster == nullptr ? -1 : 0;
    if (KsDevice.createCamera(camera, width, height) == 0) {
        ks::release(camera);   // whatever code the device raised stays pending
        return nullptr;
    }
    if (!sideFits(camera->deviceImage.width) || !sideFits(camera->deviceImage.height)) {
        KsDevice.destroyCamera(camera);
        ks::release(camera);
        KsSetError(KS_E_OUT_OF_RANGE);
        return nullptr;
    }
    KsResetCamera(camera);
    camera->projection = KS_PROJECTION_PERSPECTIVE;
    camera->nearClip = kDefaultNearClip;
    const KsColor black{0, 0, 0};
    camera->backColor = backgroundPixel(camera, KsDevice.colorToPixel(&black), 0, 0, 0);
    camera->userData = 0;
    KsSetCameraViewport(camera, 0, 0, 0, 0);
    camera->next = gCameras;
    gCameras = camera;
    return camera;
}

// The current camera is forgotten when it goes, and its overlay queue emptied, so that
// nothing draws into or through a freed camera. While a render draws into it (a device
// routine calling back) it stays, refused with KS_E_INTERNAL.
int32_t KsDestroyCamera(KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return 0;
    if (ks::refuseCameraDestroy(camera)) return 0;
    KsDevice.destroyCamera(camera);
    ks::dropCameraOverlays(camera);   // queued overlays would otherwise point at a freed camera
    ks::forgetDrawTarget(camera);     // a camera made later at its address is not set up
    unlink(camera);
    if (KsCurrentCamera == camera) KsCurrentCamera = nullptr;
    ks::release(camera);
    return -1;
}

// Every setting of the source in a fixed order. The background pixel is copied as it is: read
// back as a colour it would lose its low bits and come out a shade darker at depth 8.
KsCamera* KsDuplicateCamera(const KsCamera* source, KsImage* raster) {
    if (refuseNull(source == nullptr)) return nullptr;
    KsCamera* c = KsCreateCamera(source->deviceImage.width, source->deviceImage.height, raster);
    if (c == nullptr) return nullptr;
    KsSetCameraNearClip(c, source->nearClip);
    c->projection = source->projection;
    c->userData = source->userData;
    KsSetCameraLookAt(c, source->lookAt.x, source->lookAt.y, source->lookAt.z);
    KsSetCameraLookUp(c, source->lookUp.x, source->lookUp.y, source->lookUp.z);
    KsSetCameraPosition(c, source->position.x, source->position.y, source->position.z);
    KsSetCameraViewport(c, source->viewportX, source->viewportY, source->viewportWidth,
                        source->viewportHeight);
    KsSetCameraViewWindow(c, KsFixedDiv(kOne, source->invWindowWidth),
                          KsFixedDiv(kOne, source->invWindowHeight));
    c->backColor = source->backColor;
    KsSetCameraBackdrop(c, source->backdrop);
    c->backdropOffsetX = source->backdropOffsetX;
    c->backdropOffsetY = source->backdropOffsetY;
    c->backdropViewport = source->backdropViewport;
    KsSetCameraViewOffset(c, source->viewOffset[0], source->viewOffset[1]);
    return c;
}

int32_t KsOpenCameras(void) {
    gCameras = nullptr;
    return -1;
}

void KsCloseCameras(void) {
    while (gCameras != nullptr && KsDestroyCamera(gCameras) != 0) {
    }
}

namespace ks {

bool cameraUsesImage(const KsImage* image) {
    for (const KsCamera* c = gCameras; c != nullptr; c = c->next) {
        if (c->raster == image || &c->deviceImage == image || c->backdrop == image) return true;
    }
    return false;
}

bool camerasListed() { return gCameras != nullptr; }

bool isRasterHandle(const KsImage* image) {
    if (image == nullptr || !deviceRastersAreHandles()) return false;
    for (const KsCamera* c = gCameras; c != nullptr; c = c->next) {
        if (c->raster == image && &c->deviceImage != image) return true;
    }
    return false;
}

}  // namespace ks

KsCamera* KsResetCamera(KsCamera* camera) {
    camera->position = KsVector{0, 0, 0};
    camera->lookAt = KsVector{0, 0, -kOne};
    camera->lookUp = KsVector{0, kOne, 0};
    camera->viewOffset[0] = camera->viewOffset[1] = camera->viewOffset[2] = 0;
    camera->invWindowWidth = KsFixedDiv(kOne, kOne);
    camera->invWindowHeight = KsFixedDiv(kOne, kOne);
    touch(camera);
    return camera;
}

// ---- Position and orientation -------------------------------------------------------------

KsCamera* KsSetCameraPosition(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->position = KsVector{x, y, z};
    touch(camera);
    return camera;
}

KsVector* KsGetCameraPosition(const KsCamera* camera, KsVector* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    *out = camera->position;
    return out;
}

KsCamera* KsTranslateCamera(KsCamera* camera, KsFixed dx, KsFixed dy, KsFixed dz) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const KsVector d{dx, dy, dz};
    KsAddVector(&camera->position, &d, &camera->position);
    touch(camera);
    return camera;
}

// Along the camera's own axes: right, up and forward.
KsCamera* KsMoveCamera(KsCamera* camera, KsFixed right, KsFixed up, KsFixed forward) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const KsVector r = unit(cross(camera->lookAt, camera->lookUp));
    KsAddScaledVector(&camera->position, &r, right, &camera->position);
    KsAddScaledVector(&camera->position, &camera->lookUp, up, &camera->position);
    KsAddScaledVector(&camera->position, &camera->lookAt, forward, &camera->position);
    touch(camera);
    return camera;
}

KsCamera* KsSetCameraLookAt(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z) {
    if (refuseNull(camera == nullptr)) return nullptr;
    return setDirection(camera, x, y, z, true) ? camera : nullptr;
}

KsVector* KsGetCameraLookAt(const KsCamera* camera, KsVector* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    *out = camera->lookAt;
    return out;
}

KsCamera* KsSetCameraLookUp(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z) {
    if (refuseNull(camera == nullptr)) return nullptr;
    return setDirection(camera, x, y, z, false) ? camera : nullptr;
}

KsVector* KsGetCameraLookUp(const KsCamera* camera, KsVector* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    *out = camera->lookUp;
    return out;
}

KsVector* KsGetCameraLookRight(const KsCamera* camera, KsVector* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    *out = cross(camera->lookAt, camera->lookUp);
    return out;
}

KsCamera* KsPointCameraAt(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const KsVector target{x, y, z};
    KsVector d;
    KsSubVector(&target, &camera->position, &d);
    return KsSetCameraLookAt(camera, d.x, d.y, d.z);
}

KsCamera* KsPanCamera(KsCamera* camera, KsFixed degrees) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->lookAt = rotated(camera->lookAt, camera->lookUp, degrees);
    touch(camera);
    return camera;
}

// About the negated right axis, unit(lookUp x lookAt).
KsCamera* KsTiltCamera(KsCamera* camera, KsFixed degrees) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const KsVector axis = unit(cross(camera->lookUp, camera->lookAt));
    camera->lookAt = rotated(camera->lookAt, axis, degrees);
    camera->lookUp = rotated(camera->lookUp, axis, degrees);
    touch(camera);
    return camera;
}

KsCamera* KsRollCamera(KsCamera* camera, KsFixed degrees) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->lookUp = rotated(camera->lookUp, camera->lookAt, degrees);
    touch(camera);
    return camera;
}

// A matrix that collapses either direction to zero is refused, camera unchanged.
KsCamera* KsRotateCameraByMatrix(KsCamera* camera, const KsMatrix* m) {
    if (refuseNull(camera == nullptr || m == nullptr)) return nullptr;
    KsVector a = camera->lookAt, u = camera->lookUp;
    KsTransformVector(&a, m);
    KsTransformVector(&u, m);
    if (isZero(a) || isZero(u)) {
        KsSetError(KS_E_ZERO_VECTOR);
        return nullptr;
    }
    camera->lookAt = unit(a);
    camera->lookUp = unit(u);
    touch(camera);
    return camera;
}

KsCamera* KsTransformCamera(KsCamera* camera, const KsMatrix* m) {
    if (refuseNull(camera == nullptr || m == nullptr)) return nullptr;
    const KsVector saved = camera->position;
    KsTransformPoint(&camera->position, m);
    if (KsRotateCameraByMatrix(camera, m) == nullptr) {
        camera->position = saved;
        return nullptr;
    }
    return camera;
}

// ---- View window, offset, viewport, projection, near clip ---------------------------------

KsCamera* KsSetCameraViewOffset(KsCamera* camera, KsFixed x, KsFixed y) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->viewOffset[0] = x;
    camera->viewOffset[1] = y;
    camera->viewOffset[2] = 0;
    touch(camera);
    return camera;
}

KsVector* KsGetCameraViewOffset(const KsCamera* camera, KsVector* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    *out = KsVector{camera->viewOffset[0], camera->viewOffset[1], 0};
    return out;
}

KsCamera* KsSetCameraViewWindow(KsCamera* camera, KsFixed width, KsFixed height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (width <= 0 || height <= 0) return nullptr;   // ignored, no code
    camera->invWindowWidth = KsFixedDiv(kOne, width);
    camera->invWindowHeight = KsFixedDiv(kOne, height);
    touch(camera);
    return camera;
}

KsCamera* KsGetCameraViewWindow(KsCamera* camera, int32_t* width, int32_t* height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (width != nullptr) *width = KsFixedDiv(kOne, camera->invWindowWidth);
    if (height != nullptr) *height = KsFixedDiv(kOne, camera->invWindowHeight);
    return camera;
}

// The size is clamped to the device image. The damage grids restart at the new scale: the
// whole new viewport is damaged, and the previous grid, whose cells may lie outside the new
// viewport or belong to another scale, is dropped (its cells are inside the new damage).
KsCamera* KsSetCameraViewport(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const int32_t w = clamp(width, 0, camera->deviceImage.width > 0 ? camera->deviceImage.width : 0);
    const int32_t h = clamp(height, 0, camera->deviceImage.height > 0 ? camera->deviceImage.height : 0);
    camera->viewportX = x;
    camera->viewportY = y;
    camera->viewportWidth = w;
    camera->viewportHeight = h;
    int32_t shift = 0;
    for (int32_t m = w > h ? w : h; m > 1024; m >>= 1) ++shift;
    camera->damageShift = shift;
    touch(camera);
    std::memset(camera->prevDamage, 0, sizeof camera->prevDamage);
    KsDamageCameraViewport(camera);
    return camera;
}

KsCamera* KsGetCameraViewport(KsCamera* camera, int32_t* x, int32_t* y, int32_t* width, int32_t* height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (x != nullptr) *x = camera->viewportX;
    if (y != nullptr) *y = camera->viewportY;
    if (width != nullptr) *width = camera->viewportWidth;
    if (height != nullptr) *height = camera->viewportHeight;
    return camera;
}

KsCamera* KsSetCameraProjection(KsCamera* camera, int32_t projection) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (projection != KS_PROJECTION_PERSPECTIVE && projection != KS_PROJECTION_PARALLEL) {
        KsSetError(KS_E_BAD_PROJECTION, projection);
        return nullptr;
    }
    camera->projection = projection;
    touch(camera);
    return camera;
}

int32_t KsGetCameraProjection(const KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return 0;
    return camera->projection;
}

KsCamera* KsSetCameraNearClip(KsCamera* camera, KsFixed nearClip) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (nearClip < KS_CAMERA_MIN_NEAR_CLIP) return camera;   // ignored, no code
    camera->nearClip = nearClip;
    touch(camera);
    return camera;
}

KsFixed KsGetCameraNearClip(const KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return kNullNearClip;
    return camera->nearClip;
}

// ---- Background, backdrop, user data ------------------------------------------------------

KsCamera* KsSetCameraBackColor(KsCamera* camera, KsFixed r, KsFixed g, KsFixed b) {
    if (refuseNull(camera == nullptr)) return nullptr;
    int32_t pixel = 0;
    if (!materialPixel(r, g, b, &pixel)) return nullptr;
    camera->backColor = backgroundPixel(camera, pixel, r, g, b);
    return KsDamageCameraViewport(camera);
}

KsCamera* KsSetCameraBackColorVector(KsCamera* camera, const KsColor* color) {
    if (refuseNull(camera == nullptr || color == nullptr)) return nullptr;
    return KsSetCameraBackColor(camera, color->red, color->green, color->blue);
}

KsColor* KsGetCameraBackColor(const KsCamera* camera, KsColor* out) {
    if (refuseNull(camera == nullptr || out == nullptr)) return nullptr;
    KsDevice.pixelToColor(camera->backColor, out);
    return out;
}

KsCamera* KsSetCameraBackdrop(KsCamera* camera, KsImage* image) {
    if (refuseNull(camera == nullptr) || ks::refuseHandle(image)) return nullptr;
    camera->backdrop = image;
    return KsDamageCameraViewport(camera);
}

KsImage* KsGetCameraBackdrop(const KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return nullptr;
    return camera->backdrop;
}

KsCamera* KsSetCameraBackdropOffset(KsCamera* camera, int32_t x, int32_t y) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->backdropOffsetX = x;
    camera->backdropOffsetY = y;
    if (camera->backdrop != nullptr) {
        const KsRect& bv = camera->backdropViewport;
        KsDamageCameraRect(camera, bv.x, bv.y, bv.width, bv.height);
    }
    return camera;
}

KsCamera* KsGetCameraBackdropOffset(KsCamera* camera, int32_t* x, int32_t* y) {
    if (refuseNull(camera == nullptr)) return nullptr;
    if (x != nullptr) *x = camera->backdropOffsetX;
    if (y != nullptr) *y = camera->backdropOffsetY;
    return camera;
}

KsCamera* KsSetCameraBackdropViewport(KsCamera* camera, int32_t x, int32_t y, int32_t width,
                                      int32_t height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    KsRect& bv = camera->backdropViewport;
    if (camera->backdrop != nullptr) KsDamageCameraRect(camera, bv.x, bv.y, bv.width, bv.height);
    bv = KsRect{x, y, width, height};
    if (camera->backdrop != nullptr) KsDamageCameraRect(camera, bv.x, bv.y, bv.width, bv.height);
    return camera;
}

KsCamera* KsGetCameraBackdropViewport(KsCamera* camera, int32_t* x, int32_t* y, int32_t* width,
                                      int32_t* height) {
    if (refuseNull(camera == nullptr)) return nullptr;
    const KsRect& bv = camera->backdropViewport;
    if (x != nullptr) *x = bv.x;
    if (y != nullptr) *y = bv.y;
    if (width != nullptr) *width = bv.width;
    if (height != nullptr) *height = bv.height;
    return camera;
}

KsCamera* KsSetCameraData(KsCamera* camera, intptr_t value) {
    if (refuseNull(camera == nullptr)) return nullptr;
    camera->userData = value;
    return camera;
}

intptr_t KsGetCameraData(const KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return 0;
    return camera->userData;
}

KsImage* KsGetCameraRaster(const KsCamera* camera) {
    if (refuseNull(camera == nullptr)) return nullptr;
    return camera->raster;
}

KsImage* KsCopyCameraToImage(KsCamera* camera, KsImage* image) {
    if (refuseNull(camera == nullptr || image == nullptr) || ks::refuseHandle(image) || !ks::requireDevice()) {
        return nullptr;
    }
    if (camera->viewportWidth == 0 || camera->viewportHeight == 0) return image;
    if (image->width < camera->viewportWidth || image->height < camera->viewportHeight) {
        KsSetError(KS_E_BAD_IMAGE_SIZE, image->width, image->height);
        return nullptr;
    }
    if (image->depth != camera->deviceImage.depth) {
        KsSetError(KS_E_DEPTH_MISMATCH, image->depth);
        return nullptr;
    }
    return KsDevice.copyCameraToImage(camera, image);
}

// ---- View matrix and pick ray -------------------------------------------------------------

void KsInvalidateCameraMatrix(KsCamera* camera) { camera->matrixDirty = 1; }

// V = T(-P) x R x W x S: R takes world directions to (right, up, look-at) camera axes, W applies
// the view window and the view offset (an off-axis shear about the plane z = 1.0), S the
// viewport scale with y turned downwards.
void KsUpdateCameraMatrix(KsCamera* camera) {
    if (camera->matrixDirty == 0) return;
    camera->changeStamp = nextStamp();
    const uint32_t halfW = static_cast<uint32_t>(camera->viewportWidth) * 32768u;
    const uint32_t halfH = static_cast<uint32_t>(camera->viewportHeight) * 32768u;
    KsMatrix s, w, m1, r;
    KsScaleMatrixUnchecked(&s, static_cast<KsFixed>(halfW), static_cast<KsFixed>(0u - halfH), kOne,
                           KS_COMBINE_REPLACE);
    const KsFixed iw = camera->invWindowWidth, ih = camera->invWindowHeight;
    KsScaleMatrixUnchecked(&w, iw, ih, kOne, KS_COMBINE_REPLACE);
    const KsFixed sx = mulTrunc(camera->viewOffset[0], iw), sy = mulTrunc(camera->viewOffset[1], ih);
    w.m[2][0] = sx;
    w.m[2][1] = sy;
    w.m[2][2] = kOne;
    w.m[3][0] = wrapSub(0, sx);
    w.m[3][1] = wrapSub(0, sy);
    w.m[3][2] = 0;
    KsMultiplyMatrixUnchecked(&w, &s, &m1);

    const KsVector& a = camera->lookAt;
    const KsVector& u = camera->lookUp;
    const KsVector right = cross(a, u);
    KsSetMatrixIdentityUnchecked(&r);
    const KsVector axes[3] = {right, u, a};
    for (int c = 0; c < 3; ++c) {
        r.m[0][c] = axes[c].x;
        r.m[1][c] = axes[c].y;
        r.m[2][c] = axes[c].z;
    }
    r.isIdentity = 0;
    KsMultiplyMatrixUnchecked(&r, &m1, &camera->viewMatrix);
    const KsVector& p = camera->position;
    KsTranslateMatrixUnchecked(&camera->viewMatrix, wrapSub(0, p.x), wrapSub(0, p.y), wrapSub(0, p.z),
                               KS_COMBINE_PRECONCAT);
    camera->matrixDirty = 0;
}

// The world-space ray through the centre of viewport pixel (x, y). Under perspective the
// direction has component 1.0 along lookAt; neither vector is normalised.
KsVector* KsGetCameraPickRay(KsCamera* camera, int32_t x, int32_t y, KsVector* origin,
                             KsVector* direction) {
    if (refuseNull(camera == nullptr || origin == nullptr || direction == nullptr)) return nullptr;
    if (camera->projection != KS_PROJECTION_PERSPECTIVE && camera->projection != KS_PROJECTION_PARALLEL) {
        KsSetError(KS_E_UNEXPECTED_VALUE, camera->projection);
        return nullptr;
    }
    const KsVector& a = camera->lookAt;
    const KsVector& u = camera->lookUp;
    const KsVector r = cross(a, u);
    const KsFixed ox = camera->viewOffset[0], oy = camera->viewOffset[1];
    KsVector o = camera->position, d;
    KsAddScaledVector(&o, &r, ox, &o);
    KsAddScaledVector(&o, &u, oy, &o);
    KsAddVector(&camera->position, &a, &d);
    KsSubVector(&d, &o, &d);   // (P + A) - origin

    // Pixel offsets from the viewport centre in view-window units; the scales are the 16.16
    // products of the integer size and the reciprocal window (kept to their low 32 bits).
    const int64_t w = camera->viewportWidth, h = camera->viewportHeight;
    const auto sx = static_cast<int32_t>(static_cast<uint64_t>(w * camera->invWindowWidth));
    const auto sy = static_cast<int32_t>(static_cast<uint64_t>(h * camera->invWindowHeight));
    const auto nx = static_cast<int32_t>(static_cast<uint64_t>((2 * int64_t{x} - (w - 1)) * 65536));
    const auto ny = static_cast<int32_t>(static_cast<uint64_t>((h - 1 - 2 * int64_t{y}) * 65536));
    const KsFixed dx = sx > 0 ? KsFixedDiv(nx, sx) : sx;
    const KsFixed dy = sy > 0 ? KsFixedDiv(ny, sy) : sy;
    KsVector shift{0, 0, 0};
    KsAddScaledVector(&shift, &u, dy, &shift);
    KsAddScaledVector(&shift, &r, dx, &shift);
    if (camera->projection == KS_PROJECTION_PERSPECTIVE)
        KsAddVector(&d, &shift, &d);
    else
        KsAddVector(&o, &shift, &o);
    *origin = o;
    *direction = d;
    return direction;
}

// The clump-space vectors that move the clump's projected point one pixel right and one pixel
// up, at the camera depth of the clump's origin (1.0 under parallel projection).
KsCamera* KsGetClumpScreenAxes(KsCamera* camera, KsClump* clump, KsVector* outX,
                               KsVector* outY) {
    if (refuseNull(camera == nullptr || clump == nullptr || outX == nullptr || outY == nullptr))
        return nullptr;
    KsUpdateCameraMatrix(camera);
    KsUpdateClumpWorldMatrix(clump);
    KsFixed z = kOne;
    if (camera->projection == KS_PROJECTION_PERSPECTIVE) {
        KsVector origin{0, 0, 0};
        KsTransformPoint(KsTransformPoint(&origin, &clump->world), &camera->viewMatrix);
        z = origin.z;
    } else if (camera->projection != KS_PROJECTION_PARALLEL) {
        KsSetError(KS_E_UNEXPECTED_VALUE);
        return nullptr;
    }
    KsMatrix screenToCamera, screenToClump;
    // The view matrix carries the viewport scale (hundreds of units), whose determinant a plain
    // 16.16 inverse would saturate: the range-scaled inverse keeps it exact enough.
    KsInvertMatrix(&camera->viewMatrix, &screenToCamera);
    KsMultiplyMatrixUnchecked(&screenToCamera, &ks::refreshInverseWorld(clump), &screenToClump);
    screenToClump.m[3][0] = screenToClump.m[3][1] = screenToClump.m[3][2] = 0;
    *outX = {z, 0, 0};
    *outY = {0, static_cast<KsFixed>(0u - static_cast<uint32_t>(z)), 0};
    KsTransformPoint(outX, &screenToClump);
    KsTransformPoint(outY, &screenToClump);
    return camera;
}
