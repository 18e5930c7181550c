// kestrine.h: the public interface of the Kestrine library.
//
// Plain records with public fields, and free functions with the Ks prefix. All numbers are
// 16.16 fixed point (KsFixed) unless a declaration says otherwise. Object operations return
// the object or null on failure; operations without a result return -1 for success and 0 for
// failure; the reason for a failure is left in the pending error (KsGetError).
//
// Iterators (KsForAll...) and searches (KsFind...InHierarchy) come in five forms of one shape.
// The plain form calls fn(item); the WithArg, WithArg2, WithValue and WithData forms call
// fn(item, data) with the caller's data word, passed unchanged, and are one call under four
// names: a program takes the name that reads best (WithValue for a number such as an opacity,
// WithData for a pointer to its own state). Each walks a snapshot, so fn may destroy items. An
// iterator clears the pending code before its first call, stops at the first fn that leaves a
// code pending (that code stays and the caller's is lost), and otherwise puts the caller's back.
//
// The header is laid out one banner per module, in the order the modules depend on each other.
//
// Calls made while a drawing is under way. KsRenderScene, KsRenderClump, KsPickScene and
// KsPickClump may call the application back (the MetaDevice's drawTriangle for every triangle,
// its beginUpdate in a pick). A call from there that would change what is being drawn (the
// clump drawn and its ancestors; every clump of the scene rendered or picked, with its hints,
// precomputed order, hierarchy and scene; that scene's membership; the camera drawn into), that
// would start another drawing, pick, projection or camera update, or that would destroy a
// texture, install or close the device or close the library, is refused: it returns its failure
// value with KS_E_INTERNAL and changes nothing, and the drawing completes as if it had not been
// made. The same call works once the drawing is over. "While drawing" below marks each such
// refusal. Everything else works as usual (lights, materials, clumps of scenes not being drawn).
//
// Calls that close, install or replace what a drawing uses. Nothing is drawn through a device,
// raster state or callback that was closed or replaced: the steps of a frame (begin, clear,
// render, end, show, and a scene pick) are refused with KS_E_NO_DEVICE after KsCloseDevice; a
// render checks once, before it draws, that the raster driver's state (set up by the device's
// begin-update) describes the current camera, and is refused with KS_E_INTERNAL when it was
// closed, its z-buffer shrunk below the viewport, or it was set up for another camera since;
// and clumps made under an earlier device (a scene the application kept across KsClose and
// KsOpen) hold that device's render routines, so a render that meets one is refused with
// KS_E_UNEXPECTED_VALUE before it draws anything. While a camera update is open (from
// KsBeginCameraUpdate to KsEndCameraUpdate, overlay callbacks included) or a drawing runs, what
// frees or shrinks the raster state it draws with (KsCloseDevice, KsRasterClose, KsRasterOpen,
// a KsRasterAllocZBuffer that would not cover the camera) is refused with KS_E_INTERNAL; and
// KsInstallDevice is refused with KS_E_INTERNAL while any camera is listed, since each holds
// what the installed device made for it (destroy the cameras first; KsOpen closes them).
//
// Camera rasters that are not images. On the MetaDevice a camera's raster field holds the
// application's own buffer handle, which KsGetCameraRaster gives back as it is (typed as an
// image, so that it can be compared with the handle). Every call that takes an image refuses
// such a handle with KS_E_NO_IMAGE (KsDestroyImage with KS_E_IMAGE_IN_USE, as for any camera
// raster) and reads or writes nothing of it.
#ifndef KESTRINE_H
#define KESTRINE_H

#include <cstdint>
#include <cstdio>

//------------------------------------------------------------------------------------------
// Records that several modules share
//------------------------------------------------------------------------------------------
typedef int32_t KsFixed;                // 16.16 fixed point: 1.0 is 0x10000

struct KsVector {                       // a point or direction, 16.16 per component
    KsFixed x, y, z;
};

struct KsMatrix {                       // 4x4 transform for row vectors: p' = p x M
    KsFixed m[4][4];                    // rows 0..2 the axes, row 3 the translation
    uint8_t isIdentity;                 // 1 only when set to (or copied from) identity
    uint8_t changed;                    // set by every write; cleared by caches built on it
};

struct KsColor {                        // device colour: 16.16 components, 0x10000 full
    int32_t red, green, blue;
};

struct KsRect {                         // half-open screen rectangle in pixels
    int32_t x, y, width, height;
};

struct KsOpenOption {                   // an option handed to the device at open
    int32_t code;                       // the device writes KS_OPTION_TAKEN here when it takes it
    int32_t value;
};

struct KsTexture;
struct KsOverlay;
struct KsClump;
struct KsPolygon;
struct KsVertex;
struct KsMaterial;
struct KsScene;
struct KsLight;
struct KsCamera;
struct KsSceneNode;

#define KS_FIXED_ONE 0x10000

//------------------------------------------------------------------------------------------
// Pending errors (kestrine/core/errors.cpp)
//------------------------------------------------------------------------------------------
enum KsErrorCode : int32_t {
    KS_E_NONE = 0,
    KS_E_NULL_ARGUMENT = 1,
    KS_E_BAD_MODE = 2,
    KS_E_OUT_OF_MEMORY = 3,
    KS_E_UNKNOWN_WORD = 4,
    KS_E_MISSING_ARGUMENT = 5,
    KS_E_TEXT_WRITE_FAILED = 6,
    KS_E_EMPTY_CLUMP = 7,
    KS_E_BAD_LIGHT_TYPE = 8,
    KS_E_PATH_TOO_LONG = 9,
    KS_E_READ_FAILED = 10,
    KS_E_OUT_OF_RANGE = 11,
    KS_E_WRITE_FAILED = 12,
    KS_E_FILE_NOT_FOUND = 13,
    KS_E_CANNOT_OPEN = 14,
    KS_E_CLUMP_HAS_PARENT = 15,
    KS_E_RESERVED_16 = 16,
    KS_E_RESERVED_17 = 17,
    KS_E_NO_DEVICE = 18,
    KS_E_MATERIAL_IS_POLYGON = 19,
    KS_E_BAD_FRAME = 20,
    KS_E_BAD_FRAME_STEP = 21,
    KS_E_TEXTURE_WIDTH = 22,
    KS_E_TEXTURE_HEIGHT = 23,
    KS_E_BAD_VERTEX_INDEX = 24,
    KS_E_DEFAULT_SCENE = 25,
    KS_E_BAD_GEOMETRY_SAMPLING = 26,
    KS_E_UNKNOWN_GEOMETRY_SAMPLING = 27,
    KS_E_BAD_LIGHT_SAMPLING = 28,
    KS_E_UNKNOWN_LIGHT_SAMPLING = 29,
    KS_E_UNKNOWN_PROTOTYPE = 30,
    KS_E_ZERO_VECTOR = 31,
    KS_E_NESTED_MODEL = 32,
    KS_E_NOTHING_TO_END = 33,
    KS_E_UNCLOSED_BLOCK = 34,
    KS_E_PROTOTYPE_IN_CLUMP = 35,
    KS_E_PROTOTYPE_OUTSIDE_MODEL = 36,
    KS_E_PROTOTYPE_WITHOUT_CLUMP = 37,
    KS_E_OUTSIDE_CLUMP = 38,
    KS_E_NO_CLUMP_READ = 39,
    KS_E_TOO_FEW_VERTICES = 40,
    KS_E_TOO_MANY_VERTICES = 41,
    KS_E_RESERVED_42 = 42,
    KS_E_TEXTURE_KEY = 43,
    KS_E_BAD_PROJECTION = 44,
    KS_E_BAD_ON_OFF = 45,
    KS_E_BAD_LOOKUP_SCOPE = 46,
    KS_E_BAD_HINTS = 47,
    KS_E_STUB = 48,
    KS_E_BAD_AXIS_ALIGNMENT = 49,
    KS_E_BAD_OVERLAY_TYPE = 50,
    KS_E_BAD_OVERLAY_FLAGS = 51,
    KS_E_BAD_TRACE_WORD = 52,
    KS_E_UNKNOWN_HINT = 53,
    KS_E_UNKNOWN_AXIS_ALIGNMENT = 54,
    KS_E_BAD_INFO_CODE = 55,
    KS_E_BAD_TEXTURE_MODES = 56,
    KS_E_UNKNOWN_TEXTURE_MODE = 57,
    KS_E_HINTS_MISSING = 58,
    KS_E_TEXTURE_MODES_MISSING = 59,
    KS_E_BAD_IMAGE_FLAGS = 60,
    KS_E_BAD_DITHER_MODE = 61,
    KS_E_BAD_IMAGE_SIZE = 62,
    KS_E_BAD_QUERY = 63,
    KS_E_BAD_CONTROL = 64,
    KS_E_BAD_OPTION = 65,
    KS_E_IMAGE_IN_USE = 66,
    KS_E_BAD_DITHERING_WORD = 67,
    KS_E_BAD_GAMMA_CORRECTION_WORD = 68,
    KS_E_BAD_IMAGE_FILE = 69,
    KS_E_INTERNAL = 70,
    KS_E_POLYGON_COUNT_MISMATCH = 71,
    KS_E_BAD_REFERENCE_LIST = 72,
    KS_E_BAD_NODE_TYPE = 73,
    KS_E_BAD_FORMAT_VERSION = 74,
    KS_E_UNEXPECTED_VALUE = 75,
    KS_E_BAD_GAMMA = 76,
    KS_E_ALREADY_IN_DICTIONARY = 77,
    KS_E_NOT_IN_DICTIONARY = 78,
    KS_E_BAD_FORMAT_LETTER = 79,
    KS_E_BAD_ITEM_SIZE = 80,
    KS_E_DEPTH_MISMATCH = 81,
    KS_E_NO_IMAGE = 82,
};

// One code is pending at a time, and a code raised while another is pending is dropped: clear
// the code before a call whose failure you mean to read, and read it right after. It outlives
// KsClose and a new KsOpen; only a clear resets it. Codes 71 to 82 read as 70 (KS_E_INTERNAL)
// through KsGetError and KsGetAndClearError; KsGetRawError gives the code as it was raised while
// it is pending, and the last one stored after a clear. A null object or a null pointer a call
// needs raises KS_E_NULL_ARGUMENT unless the call's note says otherwise, also in the getters
// whose notes say "0 for null" (or -1, or null): a getter called on null leaves that code
// pending and so hides the next real failure until the code is cleared. A few refusals raise
// nothing; their notes say so ("no code").
int32_t KsSetError(int32_t code, ...);  // raises code unless one is pending; returns code
int32_t KsRestoreError(int32_t code);   // the same storing rule; returns code limited to 70
int32_t KsGetError(void);               // the pending code, 0 when none (above 70 reads as 70)
int32_t KsGetAndClearError(void);       // the pending code as KsGetError reads it, then clears it
int32_t KsGetRawError(void);            // the last stored code before the limit to 70
int32_t KsFailStub(void);               // raises KS_E_STUB; returns 48

//------------------------------------------------------------------------------------------
// Fixed point, vectors and the square-root table (kestrine/core/fixed.cpp)
//------------------------------------------------------------------------------------------
KsFixed KsFixedMul(KsFixed a, KsFixed b);                 // truncating, saturates on overflow
KsFixed KsFixedDiv(KsFixed a, KsFixed b);                 // saturates; a / 0 gives a
uint32_t KsFixedSqrt(uint32_t x);                          // by table (computed on the spot while closed)
KsFixed KsFixedDot3(const KsVector* a, const KsVector* b);  // bits 16..47 of the exact sum

KsVector* KsAddVector(const KsVector* a, const KsVector* b, KsVector* out);
KsVector* KsSubVector(const KsVector* a, const KsVector* b, KsVector* out);
KsVector* KsScaleVector(const KsVector* v, KsFixed s, KsVector* out);
KsVector* KsAddScaledVector(const KsVector* a, const KsVector* b, KsFixed s, KsVector* out);
KsVector* KsCrossVector(const KsVector* a, const KsVector* b, KsVector* out);
KsVector* KsReflectVector(const KsVector* a, const KsVector* n, KsVector* out);
// The normalisations return the length (INT32_MAX for a vector longer than 16.16 holds). A
// null vector gives 0 with KS_E_NULL_ARGUMENT; before KsOpen and after KsClose they are
// refused with KS_E_NO_DEVICE and give 0 (dst then holds the zero vector, v is left as it is).
KsFixed KsNormalizeVector(KsVector* dst, const KsVector* src);   // returns src's length
KsFixed KsNormalizeVectorInPlace(KsVector* v);                    // returns the former length
KsVector* KsUnitVector(KsVector* v);
KsVector* KsUnitVectorInPlace(KsVector* v);

void KsFixedMatMulAffine(const KsMatrix* a, const KsMatrix* b, KsMatrix* out);  // column 3 unwritten
void KsFixedMatMul4x4(const KsMatrix* a, const KsMatrix* b, KsMatrix* out);

uint32_t* KsBuildSqrtTable(void);       // 3073 entries; null with KS_E_OUT_OF_MEMORY
void KsFreeSqrtTable(void);
uint32_t* KsDropSqrtTable(void);        // releases the table; returns the pointer it had

// 32.32 helpers for applications: each writes a signed 64-bit result and returns it.
int64_t* KsFixed64Add(int64_t* result, int64_t a, int64_t b);
int64_t* KsFixed64Sub(int64_t* result, int64_t a, int64_t b);
int64_t* KsFixed64Mul(int64_t* result, int64_t a, int64_t b);
int64_t* KsFixed64Div(int64_t* result, int64_t a, int64_t b);

//------------------------------------------------------------------------------------------
// Matrices (kestrine/core/matrix.cpp)
//------------------------------------------------------------------------------------------
// How a new transform N joins a matrix M. Any other value is refused with KS_E_BAD_MODE.
enum KsCombineMode : int32_t {
    KS_COMBINE_REPLACE = 1,             // M := N
    KS_COMBINE_PRECONCAT = 2,           // M := N x M (N acts first, in M's local space)
    KS_COMBINE_POSTCONCAT = 3,          // M := M x N (N acts last, in M's parent space)
};

// Core operations: no null checks; outputs may be the same record as an input. Each that
// writes a matrix sets its changed flag. A bad mode gives null with KS_E_BAD_MODE.
// Rotation angles, here and everywhere in the library, are in degrees as 16.16 numbers
// (a quarter turn is 90 * KS_FIXED_ONE), not radians; a positive angle about +z turns the x
// axis toward the y axis. Degrees become radians through the 16.16 constant 1143 (pi / 180 is
// 1143.83), so every rotation turns about 0.07 % short, and its sine and cosine are cut to
// 16.16: KsRotateMatrix about z by 90 degrees leaves m00 = 73 / 65536 and m01 = 65535 / 65536,
// a full turn is not the identity (m01 = -294 / 65536, 0.26 degrees short), and
// KsGetMatrixRotation reads that 90 degrees back as 89.936. Cameras' pans, tilts and rolls and
// the scripts' rotations turn the same way.
KsMatrix* KsSetMatrixIdentityUnchecked(KsMatrix* m);
KsMatrix* KsCopyMatrixUnchecked(const KsMatrix* src, KsMatrix* dst);
KsMatrix* KsMarkMatrixModified(KsMatrix* m);                    // after direct writes of entries
int32_t KsIsMatrixIdentity(const KsMatrix* m);                  // 0 with KS_E_NULL_ARGUMENT
KsMatrix* KsMultiplyMatrixUnchecked(const KsMatrix* a, const KsMatrix* b, KsMatrix* out);
KsMatrix* KsMultiplyMatrixFull(const KsMatrix* a, const KsMatrix* b, KsMatrix* out);
KsMatrix* KsTransformMatrixUnchecked(KsMatrix* m, const KsMatrix* by, int32_t mode);
KsMatrix* KsTranslateMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode);
KsMatrix* KsScaleMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode);
KsMatrix* KsCrossMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode);
KsMatrix* KsRotateMatrixCosSin(KsMatrix* m, const KsVector* axis, KsFixed oneMinusCos,
                               KsFixed sin, int32_t mode);
KsMatrix* KsRotateMatrixUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed angle,
                                  int32_t mode);                // unit axis, angle in degrees
KsMatrix* KsRotateMatrixCosineUnchecked(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z,
                                        KsFixed cosine, int32_t sign, int32_t mode);
KsFixed KsInvertMatrixCofactors(const KsMatrix* in, KsMatrix* out);      // the 3x3 determinant
KsMatrix* KsInvertMatrixAffine(const KsMatrix* in, KsMatrix* out);
KsFixed KsInvertMatrixFullCofactors(const KsMatrix* in, KsMatrix* out);  // the 4x4 determinant
KsMatrix* KsInvertMatrixFull(const KsMatrix* in, KsMatrix* out);
KsMatrix* KsInvertMatrixFullScaled(const KsMatrix* in, KsMatrix* out);
KsMatrix* KsOrthonormalizeMatrixUnchecked(const KsMatrix* in, KsMatrix* out);

// Public operations: a null matrix, vector or array gives null (or 0) with KS_E_NULL_ARGUMENT.
KsMatrix* KsCreateMatrix(void);                                  // identity; null if no memory
int32_t KsDestroyMatrix(KsMatrix* m);                            // -1, or 0 for null
KsMatrix* KsDuplicateMatrix(const KsMatrix* m);                  // null if no memory
KsMatrix* KsCopyMatrix(const KsMatrix* src, KsMatrix* dst);
KsMatrix* KsSetMatrixIdentity(KsMatrix* m);
KsMatrix* KsSetMatrixElement(KsMatrix* m, int32_t row, int32_t col, KsFixed value);  // KS_E_OUT_OF_RANGE
KsFixed KsGetMatrixElement(const KsMatrix* m, int32_t row, int32_t col);  // 0 with KS_E_OUT_OF_RANGE
KsMatrix* KsSetMatrixArray(KsMatrix* m, const int32_t values[16]);        // row by row
int32_t* KsGetMatrixArray(const KsMatrix* m, int32_t values[16]);
KsMatrix* KsSetMatrixArrayTransposed(KsMatrix* m, const int32_t values[16]);  // column by column
int32_t* KsGetMatrixArrayTransposed(const KsMatrix* m, int32_t values[16]);
KsMatrix* KsTransformMatrix(KsMatrix* m, const KsMatrix* by, int32_t mode);  // KS_E_BAD_MODE
KsMatrix* KsMultiplyMatrix(const KsMatrix* a, const KsMatrix* b, KsMatrix* out);
KsMatrix* KsOrthonormalizeMatrix(const KsMatrix* in, KsMatrix* out);
KsMatrix* KsInvertMatrix(const KsMatrix* in, KsMatrix* out);     // affine, range-scaled
KsMatrix* KsTranslateMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode);
KsMatrix* KsScaleMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, int32_t mode);
KsMatrix* KsRotateMatrix(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed angle,
                         int32_t mode);                          // degrees; KS_E_ZERO_VECTOR for a zero axis
KsMatrix* KsRotateMatrixCosine(KsMatrix* m, KsFixed x, KsFixed y, KsFixed z, KsFixed cosine,
                               int32_t sign, int32_t mode);      // KS_E_ZERO_VECTOR, KS_E_OUT_OF_RANGE
KsMatrix* KsGetMatrixRotation(KsMatrix* m, KsVector* axis, KsFixed* angle);  // angle in degrees
KsVector* KsTransformPoint(KsVector* p, const KsMatrix* m);     // in place, with translation
KsVector* KsTransformVector(KsVector* v, const KsMatrix* m);    // in place, 3x3 part only

//------------------------------------------------------------------------------------------
// Matrix stacks (kestrine/core/matrix_stack.cpp)
//------------------------------------------------------------------------------------------
// A growable stack of matrices it owns; entries above top are kept for the next push.
struct KsMatrixStack {
    KsMatrix** items;                   // capacity entries; used entries before null ones
    int32_t capacity;
    int32_t top;                        // index of the current matrix; 0 is the bottom
};

// General stacks: no argument checks.
KsMatrixStack* KsCreateMatrixStack(int32_t capacity);           // null with KS_E_OUT_OF_MEMORY
void KsDestroyMatrixStack(KsMatrixStack* stack);
KsMatrix* KsPushMatrixStack(KsMatrixStack* stack);              // null with KS_E_OUT_OF_MEMORY
KsMatrix* KsPopMatrixStack(KsMatrixStack* stack);               // the bottom stays
KsMatrix* KsGetMatrixStackTop(KsMatrixStack* stack);
int32_t KsGetMatrixStackTopIndex(const KsMatrixStack* stack);
int32_t KsGetMatrixStackDepth(const KsMatrixStack* stack);      // top index + 1
void KsTrimMatrixStack(KsMatrixStack* stack);                   // a failed shrink keeps the array

// The library's model stack and application stack, each of capacity 16, live from open to
// close. Their operations give null (0 for the index) while the library is closed.
int32_t KsOpenMatrixStacks(void);                               // -1, or 0 with KS_E_OUT_OF_MEMORY
void KsCloseMatrixStacks(void);
KsMatrix* KsPushModelMatrix(void);                              // null with KS_E_OUT_OF_MEMORY
KsMatrix* KsGetModelMatrix(void);
KsMatrix* KsPopModelMatrix(void);
int32_t KsGetModelStackTopIndex(void);
KsMatrix* KsPushMatrix(void);                                   // null with KS_E_OUT_OF_MEMORY
KsMatrix* KsGetTopMatrix(void);
KsMatrix* KsGetCurrentMatrix(void);                             // the same as KsGetTopMatrix
KsMatrix* KsPopMatrix(void);
KsMatrix* KsPopCurrentMatrix(void);                             // the same as KsPopMatrix

//------------------------------------------------------------------------------------------
// Images (kestrine/core/image.cpp)
//------------------------------------------------------------------------------------------
struct KsImage {
    uint8_t* pixels;                    // rows from the top, stride bytes apart; null if none
    int32_t width;
    int32_t height;
    int32_t depth;                      // bits per pixel
    int32_t stride;                     // bytes per row, a multiple of 4; 0: no pixel block
    uint8_t* palette;                   // 256 RGB triples of an indexed image, or null; owned
    intptr_t userData;                  // application word
    void* rowTable;                     // a device's row pointers for camera rasters, or null
    KsTexture* owner;                   // the texture that owns the image, or null
};

KsImage* KsCreateImage(int32_t width, int32_t height, int32_t depth);  // pixels not cleared
KsImage* KsCreateDeviceImage(int32_t width, int32_t height);           // at the device depth
KsImage* KsDuplicateImage(const KsImage* src);
int32_t KsDestroyImage(KsImage* image);          // 0 with KS_E_IMAGE_IN_USE when a texture owns it or a camera draws into it or shows it as backdrop
// The accessors answer a null image, or a MetaDevice camera's raster (KS_E_NO_IMAGE), as noted.
KsImage* KsSetImageData(KsImage* image, intptr_t value);
intptr_t KsGetImageData(const KsImage* image);   // 0 for a null image
uint8_t* KsGetImagePixels(const KsImage* image);
int32_t KsGetImageWidth(const KsImage* image);   // -1 for a null image
int32_t KsGetImageHeight(const KsImage* image);
int32_t KsGetImageDepth(const KsImage* image);
int32_t KsGetImageStride(const KsImage* image);

//------------------------------------------------------------------------------------------
// Pointer arrays (kestrine/core/ptr_array.cpp; operations internal, in core/ptr_array.h)
//------------------------------------------------------------------------------------------
// A growable list of pointers in one heap block (counters and items together), so growing
// may move it: whoever keeps one stores back the address an operation returns.
struct KsPtrArray {
    int32_t count;                      // items in use, slots 0 .. count-1
    int32_t capacity;                   // item slots, never below 8
// A flexible array member, sized when the block is allocated: ISO C++ has none, g++ and clang
// take it as an extension, and the pragmas keep -Wpedantic quiet about it in programs.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    void* items[];                      // not owned by the array
#pragma GCC diagnostic pop
};

//------------------------------------------------------------------------------------------
// Materials and the material stack (kestrine/core/material.cpp)
//------------------------------------------------------------------------------------------
struct KsMaterial {
    void (*renderFn)(KsPolygon* screenPolygon);   // device routine without the z-buffer
    void (*renderFnZ)(KsPolygon* screenPolygon);  // the same with the z-buffer
    uint8_t opacity;                    // 255 opaque; below 255 translucent, in steps of 4
    int32_t color;                      // device pixel value
    uint8_t ambient, diffuse, specular; // coefficient x 255
    uint8_t flags;                      // KS_TEXMODE_* bits and KS_MATERIAL_POLYGON
    KsTexture* texture;                 // not owned; null for none
};

#define KS_TEXMODE_LIT 0x01
#define KS_TEXMODE_FORESHORTEN 0x02
#define KS_MATERIAL_POLYGON 0x80

// Samplings are not stored: they are read back from the device slot that renderFn holds.
#define KS_GEOMETRY_POINTCLOUD 1
#define KS_GEOMETRY_WIREFRAME 2
#define KS_GEOMETRY_SOLID 3
#define KS_LIGHT_FACET 1
#define KS_LIGHT_VERTEX 2

KsMaterial* KsCreateMaterial(void);                           // free-standing, defaults; null: out of memory
KsMaterial* KsSetMaterialDefaults(KsMaterial* m);             // keeps the polygon flag; null for null
KsMaterial* KsDuplicateMaterial(const KsMaterial* src);       // free-standing copy; null for null src
int32_t KsDestroyMaterial(KsMaterial* m);                     // -1; 0 for null, or KS_E_MATERIAL_IS_POLYGON for a polygon head or a material of the stack
KsMaterial* KsCopyMaterial(const KsMaterial* src, KsMaterial* dst);  // dst keeps its polygon flag; null for null

int32_t KsOpenMaterialStack(void);                            // -1; 0 when out of memory
void KsCloseMaterialStack(void);                              // safe when never opened
KsMaterial* KsPushMaterial(void);                             // new top, a copy of the one below; null: unchanged
KsMaterial* KsPopMaterial(void);                              // the new top; the base stays
KsMaterial* KsCurrentMaterial(void);                          // the top; null while the stack is closed
int32_t KsGetMaterialStackDepth(void);                        // top, 0 for the base material
int32_t KsTrimMaterialStack(void);                            // -1; 0 when the shrink fails

KsMaterial* KsSetMaterialSurface(KsMaterial* m, KsFixed ambient, KsFixed diffuse, KsFixed specular);  // null for null
KsMaterial* KsSetMaterialAmbient(KsMaterial* m, KsFixed value);        // null for null
KsMaterial* KsSetMaterialDiffuse(KsMaterial* m, KsFixed value);        // null for null
KsMaterial* KsSetMaterialSpecular(KsMaterial* m, KsFixed value);       // null for null
KsMaterial* KsSetMaterialOpacity(KsMaterial* m, KsFixed value);        // null for null
KsMaterial* KsSetMaterialTexture(KsMaterial* m, KsTexture* texture);   // null: no image, or null m
KsMaterial* KsSetMaterialTextureModes(KsMaterial* m, int32_t modes);   // null: modes above 3, or null m
KsMaterial* KsAddMaterialTextureModes(KsMaterial* m, int32_t modes);   // the same
KsMaterial* KsRemoveMaterialTextureModes(KsMaterial* m, int32_t modes);  // the same
KsMaterial* KsSetMaterialColor(KsMaterial* m, KsFixed red, KsFixed green, KsFixed blue);  // null for null
KsMaterial* KsSetMaterialColorStruct(KsMaterial* m, const KsFixed rgb[3]);  // null for null m or rgb
KsMaterial* KsSetMaterialGeometrySampling(KsMaterial* m, int32_t value);   // null: bad value or pair
KsMaterial* KsSetMaterialLightSampling(KsMaterial* m, int32_t value);      // null: bad value or pair

// A material keeps its colour as a device pixel value, so KsGetMaterialColor reads it back at
// the device's precision: 8 bits a component under the NullDevice and in the DOS device's
// 8-bit modes (1.0 reads 0xFF00), 5:6:5 in its 15- and 16-bit modes (1.0 reads 0xF800 for red
// and blue, 0xFC00 for green), through the application's colorToPixel and pixelToColor under
// the MetaDevice. After the script statement "color 1 0 0" red reads 0xFF00 at 8 bits and
// 0xF800 at 16. KsGetPolygonColor and KsGetCameraBackColor read back the same way.
KsFixed KsGetMaterialAmbient(const KsMaterial* m);            // 0 for null
KsFixed KsGetMaterialDiffuse(const KsMaterial* m);            // 0 for null
KsFixed KsGetMaterialSpecular(const KsMaterial* m);           // 0 for null
KsFixed KsGetMaterialOpacity(const KsMaterial* m);            // 0 for null
KsTexture* KsGetMaterialTexture(const KsMaterial* m);         // null for null
int32_t KsGetMaterialTextureModes(const KsMaterial* m);       // 0 for null
KsFixed* KsGetMaterialColor(const KsMaterial* m, KsFixed out[3]);  // out; null for null m or out
int32_t KsGetMaterialGeometrySampling(const KsMaterial* m);   // 0 for null or an unknown pair
int32_t KsGetMaterialLightSampling(const KsMaterial* m);      // 0 for null or an unknown pair

void KsSummarizeClumpMaterials(KsClump* clump);               // the clump's render summary; 75, and left due, when a pair is not the device's
KsClump* KsSetClumpMaterial(KsClump* clump, const KsMaterial* m);  // onto every polygon; null for null

//------------------------------------------------------------------------------------------
// Textures and texture dictionaries (kestrine/core/texture.cpp)
//------------------------------------------------------------------------------------------
struct KsTextureDictionary;

// A device raster of 128 x 128 frames stacked vertically, with animation state.
struct KsTexture {
    KsTextureDictionary* dictionary;    // where the texture is registered, or null
    uint8_t* pixels;                    // first byte of the current frame
    int32_t frameCount;                 // image height / 128; 0 without an image
    int32_t frame;                      // current frame, 0 .. frameCount - 1
    int32_t frameStep;                  // frames KsNextTextureFrame advances; 1 when created
    KsImage* image;                     // owned; 128 wide, 8, 16 or 24 bits; null when none
    intptr_t userData;                  // application word
};

struct KsTextureEntry {
    char* name;                         // the dictionary's own copy
    KsTexture* texture;
};

// Textures by name, in insertion order; names compare without regard to letter case. The
// dictionary owns its names and its textures.
struct KsTextureDictionary {
    KsTextureEntry* entries;
    int32_t capacity;                   // 8 when created, grows by half
    int32_t count;
};

#define KS_TEXTURE_SCOPE_TOP 1          // lookups search the top dictionary only
#define KS_TEXTURE_SCOPE_ALL 2          // every dictionary, top first
#define KS_DITHER_ON 1
#define KS_DITHER_OFF 2
#define KS_DITHER_AUTO 3
#define KS_GAMMA_CORRECTION_OFF 1
#define KS_GAMMA_CORRECTION_ON 2
#define KS_TEXTURE_NAME_SIZE 128        // a name made from a file name, with its terminating NUL

typedef KsTexture* (*KsTextureCallback)(KsTexture* texture);
typedef KsTexture* (*KsTextureCallbackWithData)(KsTexture* texture, intptr_t data);

// A null texture gives null (0, or -1 for the frame getters) with KS_E_NULL_ARGUMENT.
KsTexture* KsCreateTexture(void);                                   // null if no memory
KsTexture* KsSetTextureImage(KsTexture* texture, KsImage* image);   // null: 66, 22, 23, 81 (also a depth the display device does not draw)
KsTexture* KsCreateTextureFromImage(KsImage* image);                // null when binding refused
KsImage* KsReadTextureImage(const char* fileName);                  // null: read failed, 22, 23
KsTexture* KsReadTexture(const char* fileName);                     // in no dictionary; null on failure
int32_t KsDestroyTexture(KsTexture* texture);                       // -1; 0 when a step failed; polygons and materials using it let go of it (draw untextured); 0 with KS_E_INTERNAL while drawing (any texture: a clipped polygon in flight carries its own)
KsImage* KsGetTextureImage(const KsTexture* texture);
KsTexture* KsSetTextureFrame(KsTexture* texture, int32_t frame);    // null: 82, 20
int32_t KsGetTextureFrame(const KsTexture* texture);
int32_t KsGetTextureFrameCount(const KsTexture* texture);
KsTexture* KsSetTextureFrameStep(KsTexture* texture, int32_t step); // null: 21
int32_t KsGetTextureFrameStep(const KsTexture* texture);            // 0 for null
KsTexture* KsNextTextureFrame(KsTexture* texture);                  // null: 82
KsTexture* KsSetTextureData(KsTexture* texture, intptr_t data);
intptr_t KsGetTextureData(const KsTexture* texture);                // 0 for null
// Null, no code, for a texture in no dictionary; null with KS_E_NOT_IN_DICTIONARY (78) only
// when its dictionary field names a dictionary that does not list it (a field written by hand).
const char* KsGetTextureName(const KsTexture* texture);

// Dictionaries. A null dictionary, name or texture is refused with KS_E_NULL_ARGUMENT. A name
// is any string, kept whole in the dictionary's own copy, also one longer than
// KS_TEXTURE_NAME_SIZE: that size bounds only names made from file names, so KsFindTexture, the
// texture loads and the script writer refuse a longer one with KS_E_TEXTURE_KEY.
// KsDictionaryAddTexture takes a name already there in any case ("WALL" beside "Wall"; a lookup
// finds the first), KsAddTextureToDictionary refuses it with KS_E_ALREADY_IN_DICTIONARY (77),
// and KsPutTextureInDictionary puts the new texture in its place.
KsTextureDictionary* KsCreateTextureDictionary(void);               // null if no memory
int32_t KsDestroyTextureDictionary(KsTextureDictionary* dictionary);   // -1; 0 when a texture failed; 0 with KS_E_INTERNAL for one of the stack (pop it) or while drawing
int32_t KsFindTextureNameIndex(const KsTextureDictionary* dictionary, const char* name);  // -1 if absent
int32_t KsFindTextureIndex(const KsTexture* texture);               // -1 when in no dictionary
KsTexture* KsRemoveTextureAt(KsTextureDictionary* dictionary, int32_t index);  // null, no code, if out of range
int32_t KsDictionaryAddTexture(KsTextureDictionary* dictionary, const char* name,
                               KsTexture* texture);                 // the index; -1 with 77 or 3
KsTexture* KsAddTextureToDictionary(KsTextureDictionary* dictionary, const char* name,
                                    KsTexture* texture);            // null: 77 (name or texture), 3
KsTexture* KsPutTextureInDictionary(KsTextureDictionary* dictionary, const char* name,
                                    KsTexture* texture);            // replaces the same name; null: 77, 3, 70 while drawing (when it would replace)

// The dictionary stack: its base lives from open to close; new textures go to the top.
int32_t KsOpenTextureDictionaries(void);                            // -1; 0 when out of memory; 0 with 70 while drawing (it would replace the stack)
int32_t KsCloseTextureDictionaries(void);                           // -1; 0 when a texture failed; 0 with 70 while drawing
int32_t KsPushTextureDictionary(void);                              // -1; 0 when out of memory
int32_t KsPopTextureDictionary(void);                               // 0 with 33 at the base, 70 while drawing
int32_t KsSetTextureLookupScope(int32_t scope);                     // -1; 0 with 46
int32_t KsGetTextureLookupScope(void);
KsTexture* KsFindTexture(const char* fileName);                     // null, no code, when absent; 43
// Reads the image into a texture named by the file's base name in the top dictionary. A texture
// of that name already there is replaced and destroyed (materials using it draw untextured, and
// a pointer to it from an earlier load dangles); KsFindOrLoadTexture gives the loaded one instead.
KsTexture* KsLoadTexture(const char* fileName);                     // null on failure
KsTexture* KsFindOrLoadTexture(const char* fileName);               // the one of that name in scope, else loaded
int32_t KsGetTextureCount(void);                                    // entries in scope
KsTextureEntry* KsSnapshotTextures(int32_t* count);                 // caller frees (std::free); null when none

// How texture images are read: settings kept across close and reopen.
int32_t KsSetTextureDithering(int32_t mode);                        // -1; 0 with 61
int32_t KsGetTextureDithering(void);                                // 1 on, 2 off, 3 auto
int32_t KsSetTextureGammaCorrection(int32_t mode);                  // -1; 0 with 45
int32_t KsGetTextureGammaCorrection(void);                          // 1 off, 2 on

// Every texture in scope from a snapshot, top dictionary first. fn may destroy any texture or
// pop dictionaries (or close the library): a texture destroyed before its turn is skipped, one
// only taken out of its dictionary is still visited. -1; 0 when fn left an error pending, the
// snapshot failed, or fn is null.
int32_t KsForAllTextures(KsTextureCallback fn);
int32_t KsForAllTexturesWithArg(KsTextureCallbackWithData fn, intptr_t data);
int32_t KsForAllTexturesWithArg2(KsTextureCallbackWithData fn, intptr_t data);
int32_t KsForAllTexturesWithValue(KsTextureCallbackWithData fn, intptr_t data);
int32_t KsForAllTexturesWithData(KsTextureCallbackWithData fn, intptr_t data);

// Texture coordinates of user vertex n (from 1): 0 .. 1.0 across the texture.
KsClump* KsSetVertexUV(KsClump* clump, int32_t n, KsFixed u, KsFixed v);   // null: 1, 11, 24
// A vertex without coordinates (KS_VERTEX_HAS_UV clear in clump->vertices->vertices[n + 7].flags)
// reads 62/126, about 0.49, both ways: the middle texel's.
KsFixed* KsGetVertexUV(KsClump* clump, int32_t n, KsFixed out[2]);         // out; null: 1, 24
KsPolygon* KsSetPolygonUVs(KsPolygon* polygon, const KsFixed uv[][2]);     // null at the first refusal
KsFixed* KsGetPolygonUVs(KsPolygon* polygon, KsFixed uv[][2]);             // uv; null if refused

KsTexture* KsApplyTextureMask(KsTexture* texture, const KsImage* mask);    // null: 1, 82, 62, 81

// Texture coordinates of every user vertex computed from its normal or position; null if
// refused (KsGenerateReflectionUVs also without a current camera).
KsClump* KsGenerateCylindricalUVs(KsClump* clump);
KsClump* KsGenerateNormalUVs(KsClump* clump);
KsClump* KsGeneratePlanarUVs(KsClump* clump);
KsClump* KsGenerateSphericalUVs(KsClump* clump);
KsClump* KsGenerateReflectionUVs(KsClump* clump);

//------------------------------------------------------------------------------------------
// Vertex arrays and vertices (kestrine/core/vertex.cpp)
//------------------------------------------------------------------------------------------
// A model vertex that is also the screen vertex the fillers read.
struct KsVertex {
    KsFixed x, y, z;                    // position in clump space
    KsFixed sx, sy;                     // screen position, viewport pixels, centre added
    int32_t depth;                      // z-buffer depth, larger is nearer
    KsFixed cz;                         // camera-space depth
    uint8_t ambient, diffuse, specular; // means of the using polygons' materials
    uint8_t flags;                      // KS_VERTEX_* bits
    int16_t normal[3];                  // unit normal, 2.14
    int32_t luminance;                  // written by vertex lighting
    uint32_t uv;                        // KsPackedUV: u 8.8 low half, v 8.8 high half
    int16_t polygonRefCount;
    int16_t polygonRefCapacity;
    KsPolygon** polygonRefs;            // whole polygons using the vertex; owned by the vertex
};

typedef uint32_t KsPackedUV;

#define KS_VERTEX_DEFERRED 0x01
#define KS_VERTEX_HAS_NORMAL 0x02
#define KS_VERTEX_HAS_UV 0x04
#define KS_VERTEX_SCREEN_CLIPPED 0x40
#define KS_VERTEX_NEAR_CLIPPED 0x80

// A clump's vertices in one block: slots 0..7 hold the bounding-box corners, user vertex k
// (counted from 1) is slot k + 7, and indices -7..0 address the corners.
struct KsVertexArray {
    KsClump* owner;                     // the clump holding the array; null while free-standing
    int32_t capacity;                   // vertex slots, the corners included
    int32_t count;                      // slots in use, the corners included (never below 8)
// A flexible array member, as in KsPtrArray.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    KsVertex vertices[];
#pragma GCC diagnostic pop
};

KsVector* KsGetVertexPosition(KsClump* clump, int32_t index, KsVector* out);  // index -7..n; null if refused
KsVector* KsGetVertexNormal(KsClump* clump, int32_t index, KsVector* out);    // index 1..n; null if refused
KsClump* KsSetVertexNormal(KsClump* clump, int32_t index, const KsVector* normal);  // null: bad index, zero normal
KsClump* KsResetVertexNormal(KsClump* clump, int32_t index);                  // null if refused
KsClump* KsSetVertexPosition(KsClump* clump, int32_t index, const KsVector* position);  // null if refused
KsClump* KsSetVertexPositions(KsClump* clump, const int32_t* indices, const KsVector* positions,
                              int32_t count);   // null if refused (KS_E_BAD_VERTEX_INDEX for null clump)
int32_t KsGetVertexScreenPosition(KsClump* clump, int32_t index, int32_t* x, int32_t* y);  // -1; 0 if none
int32_t KsProjectClumpVertex(KsClump* clump, int32_t index, KsCamera* camera, int32_t* x,
                             int32_t* y, int32_t* visible);   // 1 (not -1); 0 if refused (KS_E_INTERNAL while drawing)

//------------------------------------------------------------------------------------------
// Polygons (kestrine/core/polygon.cpp)
//------------------------------------------------------------------------------------------
struct KsPolygon {
    KsMaterial material;                // the polygon's own material (flags has KS_MATERIAL_POLYGON)
    int16_t tag;
    uint16_t vertexCount;               // 3..256
    int32_t facetColor;                 // device colour after facet lighting
    int16_t normal[3];                  // unit normal, 2.14
    KsFixed centroid[3];                // mean of the vertex positions, clump space
    intptr_t userData;
    KsPolygon* parent;                  // itself when whole; the whole polygon for a triangle
    KsPolygon* nextTriangle;            // decomposition chain
    KsClump* clump;                     // null until attached
// A flexible array member, as in KsPtrArray.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wpedantic"
    KsVertex* vertices[];               // vertexCount pointers into the clump's vertex array
#pragma GCC diagnostic pop
};

int32_t KsDestroyPolygon(KsPolygon* polygon);                       // detaches a whole one; -1; 0 for null; 0 with KS_E_INTERNAL while its clump is being drawn or for a triangle its clump still lists
int32_t KsGetPolygonTag(const KsPolygon* polygon);                  // the 16-bit tag; 0 for null
KsPolygon* KsSetPolygonTag(KsPolygon* polygon, int32_t tag);        // keeps the low 16 bits
intptr_t KsGetPolygonData(const KsPolygon* polygon);                // 0 for null
KsPolygon* KsSetPolygonData(KsPolygon* polygon, intptr_t data);
KsClump* KsGetPolygonClump(const KsPolygon* polygon);               // null when not attached
int32_t KsGetPolygonVertexCount(const KsPolygon* polygon);          // 0 for null
int32_t KsGetPolygonIndices(const KsPolygon* polygon, int32_t* out);  // vertexCount; 0 if refused
KsVector* KsGetPolygonCentroid(const KsPolygon* polygon, KsVector* out);  // null if refused
KsVector* KsGetPolygonNormal(const KsPolygon* polygon, KsVector* out);    // null if refused
KsPolygon* KsFlipPolygon(KsPolygon* polygon);                       // null if refused
KsMaterial* KsPolygonMaterial(KsPolygon* polygon);                  // the head; null for null
KsPolygon* KsSetPolygonMaterial(KsPolygon* polygon, const KsMaterial* material);  // null for null

// The material operations on a polygon's head; setters return the polygon, or null when the
// polygon is null or the material operation refused.
KsPolygon* KsSetPolygonAmbient(KsPolygon* polygon, KsFixed value);
KsPolygon* KsSetPolygonDiffuse(KsPolygon* polygon, KsFixed value);
KsPolygon* KsSetPolygonSpecular(KsPolygon* polygon, KsFixed value);
KsPolygon* KsSetPolygonSurface(KsPolygon* polygon, KsFixed ambient, KsFixed diffuse, KsFixed specular);
KsPolygon* KsSetPolygonColor(KsPolygon* polygon, KsFixed red, KsFixed green, KsFixed blue);
KsPolygon* KsSetPolygonColorStruct(KsPolygon* polygon, const KsColor* color);
KsPolygon* KsSetPolygonTexture(KsPolygon* polygon, KsTexture* texture);
KsPolygon* KsSetPolygonOpacity(KsPolygon* polygon, KsFixed value);
KsPolygon* KsSetPolygonGeometrySampling(KsPolygon* polygon, int32_t value);
KsPolygon* KsSetPolygonLightSampling(KsPolygon* polygon, int32_t value);
KsPolygon* KsSetPolygonTextureModes(KsPolygon* polygon, int32_t modes);
KsPolygon* KsAddPolygonTextureModes(KsPolygon* polygon, int32_t modes);
KsPolygon* KsRemovePolygonTextureModes(KsPolygon* polygon, int32_t modes);
KsFixed KsGetPolygonAmbient(const KsPolygon* polygon);              // 0 for null
KsFixed KsGetPolygonDiffuse(const KsPolygon* polygon);
KsFixed KsGetPolygonSpecular(const KsPolygon* polygon);
KsFixed* KsGetPolygonColor(const KsPolygon* polygon, KsFixed out[3]);  // out; null if refused
KsTexture* KsGetPolygonTexture(const KsPolygon* polygon);
KsFixed KsGetPolygonOpacity(const KsPolygon* polygon);
int32_t KsGetPolygonGeometrySampling(const KsPolygon* polygon);
int32_t KsGetPolygonLightSampling(const KsPolygon* polygon);
int32_t KsGetPolygonTextureModes(const KsPolygon* polygon);

//------------------------------------------------------------------------------------------
// Clumps (kestrine/core/clump.cpp)
//------------------------------------------------------------------------------------------

// A node of a model hierarchy: vertices and polygons, three matrices, and the caches the
// screen stage keeps for it.
struct KsClump {
    KsMatrix world;                     // joint x modelling x parent's world, after an update
    KsMatrix inverseWorld;              // affine inverse of world, recomputed lazily
    KsVertexArray* vertices;            // owned; its owner is this clump
    int32_t lightSampling;              // KS_LIGHT_* as set; the render summary ORs in the polygons'
    int32_t geometrySampling;           // KS_GEOMETRY_*
    int32_t polygonCount;               // whole polygons attached
    KsPtrArray* renderPolygons;         // what is drawn: whole polygons and decompositions' triangles
    KsPtrArray* decomposedPolygons;     // whole polygons that have a triangle chain
    int32_t orderDeferDepth;            // precomputed order: building put off while non-zero
    int32_t orderFirstGroupFlag;        // precomputed order: first group needs the z-buffer
    int32_t* orderGroupCounts;          // precomputed order: group sizes, 0-terminated
    KsPolygon** orderedPolygons;        // precomputed order: polygons in drawing order
    intptr_t userData;
    KsSceneNode* sceneNode;             // the clump's node in its scene's sorting tree
    int32_t clipFlags;                  // last screen-extent result; -1 off screen
    int32_t lightStamp;                 // scene light stamp of the last lighting; 0 relights
    KsCamera* projCamera;               // camera of the last projection; null projects again
    int32_t projCameraStamp;
    int32_t projDepthScale, projDepthOffset;
    int32_t renderSelect;               // -1 when the render summary is due
    int32_t uniformRender;              // non-zero when every polygon uses the same pair
    void (*renderFn)(KsPolygon* screenPolygon);   // that common pair
    void (*renderFnZ)(KsPolygon* screenPolygon);
    KsOverlay* overlays;
    int32_t tag;
    KsMatrix modelling;                 // the clump's transform relative to its parent
    KsMatrix joint;                     // articulation, applied before modelling
    KsClump* parent;
    KsClump* firstChild;
    KsClump* lastChild;
    KsClump* prevSibling;
    KsClump* nextSibling;
    int32_t hints;                      // KS_HINT_* bits
    int32_t axisAlignment;              // KS_ALIGN_NONE or an alignment toward the camera
    int32_t visibility;                 // KS_CLUMP_VISIBLE or KS_CLUMP_HIDDEN
};

#define KS_HINT_CONTAINER 1
#define KS_HINT_HS 2
#define KS_HINT_EDITABLE 4
#define KS_ALIGN_NONE 1
#define KS_CLUMP_HIDDEN 1
#define KS_CLUMP_VISIBLE 2

// Callbacks of the iterators and searches: an iterator ignores the result, a search stops at
// the first non-null one. The data word is passed through unchanged.
typedef KsClump* (*KsClumpCallback)(KsClump* clump);
typedef KsClump* (*KsClumpCallbackWithData)(KsClump* clump, intptr_t data);
typedef KsPolygon* (*KsPolygonCallback)(KsPolygon* polygon);
typedef KsPolygon* (*KsPolygonCallbackWithData)(KsPolygon* polygon, intptr_t data);

KsClump* KsCreateClump(int32_t vertexCapacity, int32_t polygonCapacity);   // null on failure; KS_E_INTERNAL while drawing the default scene, which it joins
int32_t KsDestroyClump(KsClump* clump);                    // with its descendants; -1; 0 for null; 0 with KS_E_INTERNAL while it, a descendant or its scene is being drawn
intptr_t KsGetClumpData(const KsClump* clump);             // 0 for null
KsClump* KsSetClumpData(KsClump* clump, intptr_t data);
int32_t KsGetClumpTag(const KsClump* clump);               // 0 for null
KsClump* KsSetClumpTag(KsClump* clump, int32_t tag);
KsClump* KsSetClumpLightSampling(KsClump* clump, int32_t value);     // null: bad value (28)
int32_t KsGetClumpLightSampling(const KsClump* clump);               // 0 for null
KsClump* KsSetClumpGeometrySampling(KsClump* clump, int32_t value);  // null: bad value (26)
int32_t KsGetClumpGeometrySampling(const KsClump* clump);            // 0 for null

KsClump* KsTransformClump(KsClump* clump, const KsMatrix* m, int32_t mode);       // null: bad mode
KsClump* KsTransformClumpJoint(KsClump* clump, const KsMatrix* m, int32_t mode);  // null: bad mode
KsMatrix* KsGetClumpModellingMatrix(const KsClump* clump, KsMatrix* out);  // null if refused
KsMatrix* KsGetClumpJointMatrix(const KsClump* clump, KsMatrix* out);      // null if refused
KsMatrix* KsGetClumpWorldMatrix(KsClump* clump, KsMatrix* out);            // updated; null if refused
KsVector* KsGetClumpOrigin(KsClump* clump, KsVector* out);                 // null if refused
KsFixed KsGetClumpDistance(KsClump* clump, const KsVector* point);         // 0 if refused
KsClump* KsGetClumpBounds(KsClump* clump, KsVector* min, KsVector* max);   // world box; null if refused
// The updates (and the getters that update first) also work while drawing: a clump of the scene
// being drawn is then sorted again with the whole scene at its next render or pick.
KsClump* KsUpdateClumpWorldMatrix(KsClump* clump);         // from the topmost changed ancestor
KsClump* KsUpdateClumpTree(KsClump* clump);                // every changed part of the subtree
void KsRecomputeClumpWorld(KsClump* clump);                // this world and every descendant's
KsClump* KsNormalizeClump(KsClump* clump);                 // into a unit box; null if refused (70 while drawing it)

// A child whose hierarchy is already in the parent's scene is not walked: its nodes are
// re-queued by the world update before the next render or pick, so building or copying a
// hierarchy costs time in proportion to its size, however deep.
KsClump* KsAddChildClump(KsClump* parent, KsClump* child);  // the parent; null: 15 for a cycle, 70 while drawing either
KsClump* KsRemoveChildClump(KsClump* clump);               // stays in its scene as a root; null with 70 while drawing it
KsClump* KsGetClumpParent(const KsClump* clump);
KsClump* KsGetClumpFirstChild(const KsClump* clump);
KsClump* KsGetClumpNextSibling(const KsClump* clump);
KsClump* KsGetClumpRoot(KsClump* clump);
int32_t KsGetClumpChildCount(const KsClump* clump);        // -1 for null

// Every clump of a hierarchy as it was when the walk began, children before their parent. fn
// may destroy any clump (a later sibling, the root) or close the library: a clump destroyed
// before its turn is skipped, and the clump given is returned as it was passed in, even when
// fn destroyed it (then only to compare). Null when fn left an error or, with
// KS_E_OUT_OF_MEMORY, when the snapshot failed.
KsClump* KsForAllClumpsInHierarchy(KsClump* clump, KsClumpCallback fn);
KsClump* KsForAllClumpsInHierarchyWithArg(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpsInHierarchyWithArg2(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpsInHierarchyWithValue(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpsInHierarchyWithData(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
// The first clump, parent before its children, for which fn gives non-null; null when none.
// Walks a snapshot as above; a clump that fn destroyed is never the result, whatever fn
// returned for it, and the search goes on after it. A call that leaves an error pending
// keeps it and its clump's subtree is not searched.
KsClump* KsFindClumpInHierarchy(KsClump* clump, KsClumpCallback fn);
KsClump* KsFindClumpInHierarchyWithArg(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsFindClumpInHierarchyWithArg2(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsFindClumpInHierarchyWithValue(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsFindClumpInHierarchyWithData(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data);
KsClump* KsFindClumpByTag(KsClump* clump, int32_t tag);    // null when none
KsPolygon* KsFindClumpPolygonByTag(KsClump* clump, int32_t tag);   // the last match; null when none

int32_t KsGetDefaultClumpHints(void);
int32_t KsSetDefaultClumpHints(int32_t hints);             // -1; 0 with KS_E_BAD_HINTS
int32_t KsGetClumpHints(const KsClump* clump);             // 0 for null
KsClump* KsSetClumpHints(KsClump* clump, int32_t hints);   // null: bits outside 0..7, 70 while drawing it
KsClump* KsAddClumpHints(KsClump* clump, int32_t hints);   // the same
KsClump* KsRemoveClumpHints(KsClump* clump, int32_t hints);
KsClump* KsSetClumpVisibility(KsClump* clump, int32_t visibility);   // null: not 1 or 2
int32_t KsGetClumpVisibility(const KsClump* clump);        // 0 for null

// Geometry.
int32_t KsGetClumpPolygonCount(const KsClump* clump);      // whole polygons; -1 for null
int32_t KsGetClumpVertexCount(const KsClump* clump);       // user vertices; -1 for null
int32_t KsAddClumpVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z);   // index; 0 if refused (KS_E_INTERNAL while it is being drawn)
// The polygon takes the current material (KsCurrentMaterial: black, ambient and diffuse 0, until
// the program sets it) and faces the side from which its vertices run counter-clockwise (the
// other side is not drawn). Indices count the user vertices from 1. An index equal to the one
// before it, and a last one equal to the first, is dropped, in the caller's array too; fewer
// than three left give null, no code. Only such neighbours go: {1, 2, 1, 2} makes a
// four-corner polygon on two vertices (its normal zero), while {1, 1, 2, 2} gives null and
// leaves {1, 2, 2, 2} in the array.
KsPolygon* KsAddClumpPolygon(KsClump* clump, int32_t count, int32_t* indices);  // null if refused (KS_E_INTERNAL while it is being drawn)
// Every polygon of a snapshot. fn may destroy any polygon, the clump or close the library: a
// polygon destroyed before its turn is skipped. The clump given is returned (even when fn
// destroyed it); null when fn left an error or the snapshot failed.
KsClump* KsForAllClumpPolygons(KsClump* clump, KsPolygonCallback fn);
KsClump* KsForAllClumpPolygonsWithArg(KsClump* clump, KsPolygonCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpPolygonsWithArg2(KsClump* clump, KsPolygonCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpPolygonsWithValue(KsClump* clump, KsPolygonCallbackWithData fn, intptr_t data);
KsClump* KsForAllClumpPolygonsWithData(KsClump* clump, KsPolygonCallbackWithData fn, intptr_t data);

//------------------------------------------------------------------------------------------
// Clump geometry (kestrine/core/clump_geometry.cpp)
//------------------------------------------------------------------------------------------
KsClump* KsAddClumpGeometry(KsClump* clump, KsClump* other);   // other's geometry appended; null if refused
KsClump* KsDuplicateClump(KsClump* clump);                 // deep copy with descendants, in the source's scene; null on failure (70 while drawing the default scene or the source's); nothing pending on success

//------------------------------------------------------------------------------------------
// Shape streams (kestrine/core/shape_stream.cpp)
//------------------------------------------------------------------------------------------
// The counted text and big-endian binary forms of a clump's geometry, on open streams.
int32_t KsWriteClumpText(KsClump* clump, FILE* stream);   // 1 (not -1); 0 with KS_E_WRITE_FAILED
int32_t KsWriteClumpBinary(KsClump* clump, FILE* stream); // -1; 0 with KS_E_WRITE_FAILED

//------------------------------------------------------------------------------------------
// Script reader (kestrine/files/script_reader.cpp; state in script_state.cpp, statements in
// script_structure.cpp, script_transform.cpp, script_primitives.cpp, script_material.cpp)
//------------------------------------------------------------------------------------------
// One model script (".ksx") from the stream's position; the stream stays open after the last
// line read. Transforms, materials and settings a script changes end with the read.
KsClump* KsReadScript(FILE* stream);                      // the root clump; null on failure; 70, nothing read, while drawing the default scene

#define KS_TRACE_OFF 1                  // values of the script trace flag (KsSetScriptTrace)
#define KS_TRACE_ON 2

//------------------------------------------------------------------------------------------
// Shape files and search path (kestrine/files/shape_file.cpp, shape_path.cpp)
//------------------------------------------------------------------------------------------
// A shape file holds one hierarchy as a binary body, a counted text body or a script. The
// search path is a ";"-separated list of directories (at most 1023 characters), set from
// KSSHAPEPATH at open. Names may use "/" or "\" between directories; found names use "/".
// A name that is not absolute is looked for along the path only, in its order: the current
// folder is searched only where the path names "." (KsSetShapePath(".", KS_SHAPE_PATH_APPEND)),
// so with an empty path (KSSHAPEPATH unset) no relative name is found. Image and texture files
// are found the same way.
#define KS_SHAPE_PATH_SET 1
#define KS_SHAPE_PATH_PREPEND 2
#define KS_SHAPE_PATH_APPEND 3

KsClump* KsReadShape(const char* name);                   // found along the path only; null on failure (70 as KsReadScript)
KsClump* KsReadBinaryShape(const char* fileName);         // null (KS_E_CANNOT_OPEN, read errors, 70 as KsReadScript)
// Writes the hierarchy as a script. A symbolic link is written through to its target. A regular
// file with one name is replaced through a temporary file beside it that keeps its permissions,
// so a failed write keeps the old file; a file with more names, a pipe or a device is written
// into directly (the text made whole first).
int32_t KsWriteShape(const char* fileName, KsClump* clump);   // -1; 0 and the old file kept on failure
int32_t KsSetShapePath(const char* text, int32_t mode);   // -1; 0 (KS_E_PATH_TOO_LONG past 1023 characters set or edited, KS_E_BAD_MODE)
char* KsGetShapePath(char* buffer);                       // buffer of 1024 bytes; null for null
int32_t KsSearchShapePath(const char* list, const char* name, char* result);   // -1 found (result of 512 bytes); 0
const char* KsFindShapeFile(const char* name);            // the found name (valid until the next lookup); null
int32_t KsIsFileAccessible(const char* path, int32_t mode);   // 0 accessible (mode 2 write, else read)
int32_t KsIsAbsolutePath(const char* name);               // 1 for "/", "\" or a drive "X:" first; else 0
char* KsJoinPath(char* out, int32_t size, const char* directory, const char* name);   // null: no room
char* KsAddFileExtension(const char* name, const char* extension, char* out, int32_t size);  // null: dotted base name, no room
char* KsGetBaseName(const char* path, char* out, int32_t size);   // the end of out; null: no room
int32_t KsNamesEqualNoCase(const char* a, const char* b); // 1 when equal ignoring ASCII case

//------------------------------------------------------------------------------------------
// Script writer (kestrine/files/script_writer.cpp)
//------------------------------------------------------------------------------------------
// Writes the hierarchy as one model script that reads back to an equal hierarchy. The
// library's material stack serves as the running material and is left as it was found. A
// polygon's texture is written only when its name reads back as that very texture: a name the
// reader would not take as itself ("null", empty, too long, holding ".", "/", "\" or a line end)
// is refused with KS_E_TEXTURE_KEY, a texture its name would not find (in no dictionary, or
// hidden by another of that name) with KS_E_NOT_IN_DICTIONARY.
KsClump* KsWriteModel(KsClump* clump, FILE* stream);      // null: KS_E_EMPTY_CLUMP, write failures, the two above

//------------------------------------------------------------------------------------------
// Cameras (kestrine/core/camera.cpp)
//------------------------------------------------------------------------------------------
struct KsCamera {
    KsCamera* next;                     // link of the library's camera list
    KsVector position;                  // eye, world space
    KsVector lookAt;                    // unit viewing direction
    KsVector lookUp;                    // unit up, orthogonal to lookAt
    KsFixed viewOffset[3];              // eye offset in camera units (z always 0)
    int32_t viewportX, viewportY, viewportWidth, viewportHeight;
    KsFixed nearClip;
    int32_t invWindowWidth, invWindowHeight;   // 2^32 / window extent
    int32_t backColor;                  // device pixel value of the background
    KsImage* backdrop;                  // not owned
    KsRect backdropViewport;
    int32_t backdropOffsetX, backdropOffsetY;
    KsMatrix viewMatrix;                // world to unprojected screen space
    KsImage deviceImage;                // the camera raster as the device prepared it
    KsImage* raster;                    // the raster given at creation, or the device's
    int32_t noRasterGiven;              // -1 when created without a raster, 0 otherwise
    KsOverlay* overlayQueue;
    int32_t damageShift;
    uint32_t damage[32];                // current damage rows
    uint32_t prevDamage[32];            // previous frame's damage rows
    int32_t projection;                 // KS_PROJECTION_PERSPECTIVE or KS_PROJECTION_PARALLEL
    intptr_t userData;
    int16_t matrixDirty;                // 1 while viewMatrix is stale
    int32_t changeStamp;
};

enum KsProjection : int32_t {
    KS_PROJECTION_PERSPECTIVE = 1,
    KS_PROJECTION_PARALLEL = 2,
};

#define KS_CAMERA_MIN_NEAR_CLIP 0x666   // about 0.025; smaller near clips are ignored

// A null camera or a null required pointer gives null (0) with KS_E_NULL_ARGUMENT. Getters with
// several outputs skip null output pointers. Setters that change the view mark the view matrix
// stale and give the camera a new change stamp.
//
// A new camera has an empty viewport (0 x 0): it draws nothing until KsSetCameraViewport
// gives it an area of its raster, usually KsSetCameraViewport(camera, 0, 0, width, height).
// It starts at the origin looking down -z with +y up, a 1.0 x 1.0 view window (90 degrees
// across) and perspective projection. Pan, tilt and roll angles are degrees in 16.16.
KsCamera* KsCreateCamera(int32_t width, int32_t height, KsImage* raster);  // null if no memory or the device refuses; KS_E_NO_DEVICE with no device open; KS_E_OUT_OF_RANGE for a side outside 0..16384
int32_t KsDestroyCamera(KsCamera* camera);                                 // -1, or 0 for null; 0 with KS_E_INTERNAL while a render draws into it
KsCamera* KsDuplicateCamera(const KsCamera* source, KsImage* raster);     // null as for creation
KsCamera* KsSetCameraPosition(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z);
KsVector* KsGetCameraPosition(const KsCamera* camera, KsVector* out);
KsCamera* KsTranslateCamera(KsCamera* camera, KsFixed dx, KsFixed dy, KsFixed dz);
KsCamera* KsMoveCamera(KsCamera* camera, KsFixed right, KsFixed up, KsFixed forward);
KsCamera* KsSetCameraLookAt(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z);  // KS_E_ZERO_VECTOR
KsVector* KsGetCameraLookAt(const KsCamera* camera, KsVector* out);
KsCamera* KsSetCameraLookUp(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z);  // KS_E_ZERO_VECTOR
KsVector* KsGetCameraLookUp(const KsCamera* camera, KsVector* out);
KsVector* KsGetCameraLookRight(const KsCamera* camera, KsVector* out);    // lookAt x lookUp
KsCamera* KsPointCameraAt(KsCamera* camera, KsFixed x, KsFixed y, KsFixed z);    // KS_E_ZERO_VECTOR at the eye
KsCamera* KsPanCamera(KsCamera* camera, KsFixed degrees);                 // degrees, about lookUp
KsCamera* KsTiltCamera(KsCamera* camera, KsFixed degrees);                // degrees, about the right axis
KsCamera* KsRollCamera(KsCamera* camera, KsFixed degrees);                // degrees, about lookAt
KsCamera* KsTransformCamera(KsCamera* camera, const KsMatrix* m);         // KS_E_ZERO_VECTOR if it collapses
KsCamera* KsRotateCameraByMatrix(KsCamera* camera, const KsMatrix* m);    // KS_E_ZERO_VECTOR if it collapses
KsCamera* KsSetCameraViewOffset(KsCamera* camera, KsFixed x, KsFixed y);
KsVector* KsGetCameraViewOffset(const KsCamera* camera, KsVector* out);   // z is 0
// Half the width and half the height of what the camera sees at distance 1 (parallel projection:
// in world units). A new camera's 1.0 x 1.0 is 90 degrees across each way, whatever the viewport,
// so square pixels need height = width x viewport height / viewport width.
KsCamera* KsSetCameraViewWindow(KsCamera* camera, KsFixed width, KsFixed height);  // null, no code, if not positive
KsCamera* KsGetCameraViewWindow(KsCamera* camera, int32_t* width, int32_t* height);
KsCamera* KsSetCameraViewport(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);  // a new camera's is 0 x 0
KsCamera* KsGetCameraViewport(KsCamera* camera, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
KsCamera* KsSetCameraProjection(KsCamera* camera, int32_t projection);    // KS_E_BAD_PROJECTION
int32_t KsGetCameraProjection(const KsCamera* camera);                    // 0 for null
KsCamera* KsSetCameraNearClip(KsCamera* camera, KsFixed nearClip);        // below 0x666: ignored
KsFixed KsGetCameraNearClip(const KsCamera* camera);                      // -1.0 for null
KsCamera* KsSetCameraBackColor(KsCamera* camera, KsFixed r, KsFixed g, KsFixed b);
KsCamera* KsSetCameraBackColorVector(KsCamera* camera, const KsColor* color);
KsColor* KsGetCameraBackColor(const KsCamera* camera, KsColor* out);
KsCamera* KsSetCameraBackdrop(KsCamera* camera, KsImage* image);         // null image: no backdrop
KsImage* KsGetCameraBackdrop(const KsCamera* camera);
KsCamera* KsSetCameraBackdropOffset(KsCamera* camera, int32_t x, int32_t y);
KsCamera* KsGetCameraBackdropOffset(KsCamera* camera, int32_t* x, int32_t* y);
KsCamera* KsSetCameraBackdropViewport(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
KsCamera* KsGetCameraBackdropViewport(KsCamera* camera, int32_t* x, int32_t* y, int32_t* width, int32_t* height);
KsCamera* KsSetCameraData(KsCamera* camera, intptr_t value);
intptr_t KsGetCameraData(const KsCamera* camera);                         // 0 for null
KsImage* KsGetCameraRaster(const KsCamera* camera);                      // on the MetaDevice the application's buffer handle, not an image
// The DOS device copies a block the viewport's size from the raster's top-left corner (not the
// viewport's) into the image's top-left corner; the other devices copy nothing. An image larger
// than the viewport is taken (the rest of it kept); one narrower or lower is refused with
// KS_E_BAD_IMAGE_SIZE (62), one of another depth with KS_E_DEPTH_MISMATCH (81), a MetaDevice
// camera's raster with KS_E_NO_IMAGE (82), and any copy with KS_E_NO_DEVICE (18) while no
// device is open. A camera whose viewport is empty gives the image back untouched, no code.
KsImage* KsCopyCameraToImage(KsCamera* camera, KsImage* image);           // null: 62, 81, 82, 18
KsVector* KsGetCameraPickRay(KsCamera* camera, int32_t x, int32_t y, KsVector* origin,
                             KsVector* direction);                        // KS_E_UNEXPECTED_VALUE
KsCamera* KsGetClumpScreenAxes(KsCamera* camera, KsClump* clump, KsVector* outX,
                               KsVector* outY);   // clump-space pixel steps; null if refused

// Library use: the camera list's open and close steps and the lazy view matrix.
int32_t KsOpenCameras(void);                                              // -1
void KsCloseCameras(void);                                                // destroys every listed camera
KsCamera* KsResetCamera(KsCamera* camera);                                // eye at 0 looking down -z
void KsInvalidateCameraMatrix(KsCamera* camera);
void KsUpdateCameraMatrix(KsCamera* camera);                              // rebuilds viewMatrix when stale

//------------------------------------------------------------------------------------------
// Screen rectangle sets (kestrine/core/rect.cpp)
//------------------------------------------------------------------------------------------
// A set of pairwise disjoint, non-empty rectangles in no particular order; null is the empty
// set. The set owns its nodes. No operation checks for null rectangles.
struct KsRectNode {
    KsRectNode* next;
    KsRect rect;
};

enum KsRectOverlap : int32_t {
    KS_RECT_DISJOINT = 1,
    KS_RECT_INSIDE = 2,                 // b lies inside a (equal rectangles too)
    KS_RECT_CONTAINS = 3,               // b contains a
    KS_RECT_PARTIAL = 4,
};

int32_t KsClassifyRectOverlap(const KsRect* a, const KsRect* b);          // a KsRectOverlap value
// Pieces of b outside a. Edges are 64-bit and each cut stops at b's edge, so the pieces always
// lie inside b (also for a and b that do not overlap); a piece that would start past the last
// int32 column or row holds no pixel and is left out.
int32_t KsSplitRectOutside(const KsRect* a, const KsRect* b, KsRect out[4]);  // pieces of b outside a
// Both walk the list without recursing, so a set of any size needs no stack per member.
KsRectNode* KsAddRectToSet(KsRectNode* set, const KsRect* r);             // the new first node
KsRectNode* KsSubtractRectFromSet(KsRectNode* set, const KsRect* r);      // the new first node
KsRect* KsUnionRect(const KsRect* a, const KsRect* b, KsRect* out);       // bounding rectangle
KsRectNode* KsFreeRectSet(KsRectNode* set);                               // null

//------------------------------------------------------------------------------------------
// Camera updates (kestrine/core/camera_update.cpp)
//------------------------------------------------------------------------------------------
// A null camera gives null with KS_E_NULL_ARGUMENT.
KsCamera* KsBeginCameraUpdate(KsCamera* camera);                          // makes it the current camera; null with 70 while drawing, 18 with no device open
KsCamera* KsEndCameraUpdate(KsCamera* camera);                           // null, no code, when an overlay callback destroyed the camera; null with 70 while drawing
KsCamera* KsClearCameraViewport(KsCamera* camera);                        // clears the damaged cells; null with 18 with no device open
KsCamera* KsShowCameraRasters(KsCamera* camera, int32_t arg);             // after KsEndCameraUpdate; before it, sends nothing; null with 18 with no device open
KsCamera* KsDamageCameraRect(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
KsCamera* KsDamageCameraViewport(KsCamera* camera);
KsCamera* KsUndamageCameraRect(KsCamera* camera, int32_t x, int32_t y, int32_t width, int32_t height);
void KsClearCameraRect(KsCamera* camera, const KsRect* rect);             // library use: backdrop or background
void KsTileCameraBackdrop(KsCamera* camera, const KsRect* source, int32_t x, int32_t y);  // library use

//------------------------------------------------------------------------------------------
// Projection and depth range (kestrine/core/projection.cpp)
//------------------------------------------------------------------------------------------
// How KsProjectPoints treats each record; any other value writes nothing.
enum KsProjectMode : int32_t {
    KS_PROJECT_PERSPECTIVE = 0,         // divide by depth, add the offsets, write the depth value
    KS_PROJECT_TRANSFORM = 1,           // camera-space x, y and depth only (box crosses the near plane)
    KS_PROJECT_PARALLEL = 2,            // add the offsets, write the depth value
};

void KsProjectPoints(KsVertex* points, int32_t count, const KsMatrix* m, KsFixed offsetX,
                     KsFixed offsetY, int32_t mode);   // writes sx, sy, cz (and depth) in place
int32_t KsSetDepthRange(KsFixed nearZ, KsFixed farZ);  // -1; 0 without a current camera
void KsSetDepthDrawFlag(void);
void KsClearDepthDrawFlag(void);
int32_t KsGetDepthDrawFlag(void);                      // -1 set, 0 clear
void KsClearZBufferRectSet(const KsRectNode* set);     // the device's z clear on each member

//------------------------------------------------------------------------------------------
// Near-plane and screen clipping (kestrine/core/clip.cpp)
//------------------------------------------------------------------------------------------
// A stage takes one polygon, the clump's own or a clipped copy that lives until it returns.
// The final stage may be a device render routine itself, so both have one type.
typedef void (*KsPolygonStage)(KsPolygon* polygon);   // the same type as KsRenderRoutine

#define KS_CLIP_LEFT 1                  // screen edges a clump's rectangle crosses
#define KS_CLIP_RIGHT 2
#define KS_CLIP_TOP 4
#define KS_CLIP_BOTTOM 8

void KsSetNearClipNext(KsPolygonStage stage);
KsPolygonStage KsGetNearClipNext(void);
void KsNearClipPolygon(KsPolygon* polygon);            // the near-plane stage
void KsSetPolygonDrawer(KsPolygonStage stage, int32_t edgeMask, int32_t width, int32_t height);  // 0 keeps
KsPolygonStage KsGetPolygonDrawer(void);
void KsClipPolygon2D(KsPolygon* polygon);              // the screen clipper
void KsDrawPolygon(KsPolygon* polygon);                // the polygon's routine without the z-buffer
void KsDrawPolygonZ(KsPolygon* polygon);               // the one with the z-buffer

//------------------------------------------------------------------------------------------
// Clump drawing (kestrine/core/clump_draw.cpp; internals in core/clump_draw.h)
//------------------------------------------------------------------------------------------
KsClump* KsRenderClump(KsClump* clump);      // into the current camera; null: no clump or camera, 70 while drawing, 18, 70, 75 (see the top)
KsClump* KsGetClumpScreenRect(KsClump* clump, KsCamera* camera, int32_t* x, int32_t* y,
                              int32_t* width, int32_t* height);   // zeros off screen; null if refused (70 while drawing)

//------------------------------------------------------------------------------------------
// Precomputed polygon order (kestrine/core/polygon_order.cpp; the tree in core/polygon_order.h)
//------------------------------------------------------------------------------------------
// Order mode from the hints: 0 without KS_HINT_HS (list order), 1 with KS_HINT_HS alone
// (this order), 2 with KS_HINT_HS and KS_HINT_EDITABLE (list order through the z-buffer).
// Each leaves the order as it is, with KS_E_INTERNAL, while drawing the clump.
int32_t KsSetClumpOrderHints(KsClump* clump, int32_t hints);    // HS and Editable bits; -1 (0: null clump, 70)
void KsFreeClumpOrder(KsClump* clump);                          // releases the order arrays
int32_t KsBuildClumpOrder(KsClump* clump);                      // -1; 0 out of memory, 70
int32_t KsCopyClumpOrderHints(KsClump* clump, const KsClump* source);   // -1 (0: 70)
int32_t KsApplyClumpOrderHints(KsClump* clump, int32_t hints);  // the hints to keep (the clump's own: 70)
int32_t KsBuildPolygonOrder(KsClump* clump);                    // -1; 0 with KS_E_OUT_OF_MEMORY, 70
void KsDrawOrderedPolygons(KsPolygonStage stage, KsClump* clump, const int32_t* counts,
                           KsPolygon* const* ordered, int32_t firstFlag);

//------------------------------------------------------------------------------------------
// Axis alignment and sprite clumps (kestrine/core/axis_align.cpp)
//------------------------------------------------------------------------------------------
#define KS_ALIGN_ZORIENTX 2             // z toward the camera, x kept as near as it can be
#define KS_ALIGN_ZORIENTY 3             // z toward the camera, y kept as near as it can be
#define KS_ALIGN_XYZ 4                  // all three axes from the camera

KsClump* KsSetClumpAxisAlignment(KsClump* clump, int32_t alignment);  // null: not 1..4 (49)
int32_t KsGetClumpAxisAlignment(const KsClump* clump);          // 0 for null
KsClump* KsApplyClumpAxisAlignment(KsClump* clump, const KsCamera* camera);  // null if refused
KsClump* KsCreateSpriteClump(KsTexture* texture);               // null if refused

//------------------------------------------------------------------------------------------
// Scene sorting tree (kestrine/core/scene_tree.cpp; operations internal, in core/scene_tree.h)
//------------------------------------------------------------------------------------------
struct KsSceneNode;

// A slab between two groups of objects: points p with -offset2 <= n.p <= -offset1 lie in
// it; side 3 (above) is n.p > -offset1, side 1 (below) is n.p < -offset2.
struct KsSplitPlane {
    KsFixed normal[3];                  // unit vector
    int32_t offset1, offset2;
};

struct KsSceneCluster {                 // clumps whose boxes could not be separated
    int32_t memberCount;
    KsSceneNode** members;              // heap array of the member leaves
};

struct KsSceneSplit {                   // two subtrees on either side of a slab
    int32_t traversal;                  // bit 0 set while the second child is being walked
    KsSplitPlane plane;
    KsSceneNode* child0;                // the side above the slab
    KsSceneNode* child1;                // the side below
};

// A node of a scene's sorting tree. Every clump of a scene owns one leaf; clusters and splits
// are made by insertion. A node is always in exactly one place: the tree, the scene's
// unbounded list or its pending array.
struct KsSceneNode {
    uint8_t flags;                      // KS_NODE_* bits
    int32_t regionNear, regionFar;      // region head: nearest and farthest camera depth
    union {
        KsRectNode* region;             // region head: the region's rectangle set
        KsSceneNode* regionHead;        // a region's last entry: the head
    };
    KsSceneNode* chain;                 // container: chained subtree; unbounded list: next node
    KsSceneNode* parent;                // null for the root; a chain's root points at its container
    KsScene* scene;                     // null while the node belongs to no scene
    int32_t box[6];                     // min x, max x, min y, max y, min z, max z; leaves in model space
    int32_t extent[3];                  // max - min per axis
    int32_t size;                       // sort key (squared diagonal, saturated); -1.0 when unbounded
    int32_t type;                       // KS_NODE_LEAF, KS_NODE_CLUSTER, KS_NODE_SPLIT; 0 once released
    union {
        KsClump* clump;                 // leaf
        KsSceneCluster cluster;
        KsSceneSplit split;
    };
    int32_t pendingSlot;                // where the node was last put in the pending array
};

#define KS_NODE_LEAF 1
#define KS_NODE_CLUSTER 2
#define KS_NODE_SPLIT 3

#define KS_NODE_IN_TREE 0x01            // placed: in the tree or the unbounded list, not pending
#define KS_NODE_BOUNDS_CHANGED 0x02     // the clump's geometry changed since its box was taken
#define KS_NODE_CONTAINER 0x04          // the clump encloses others (a split of two containers too)
#define KS_NODE_UNBOUNDED 0x08          // no user vertices or no polygons: never in the tree
#define KS_NODE_OVERLAPS 0x10           // could not be separated from its neighbours
#define KS_NODE_REGION_MEMBER 0x20      // screen-region bookkeeping of the draw order
#define KS_NODE_REGION_OPEN 0x40
#define KS_NODE_REGION_CLOSE 0x80

//------------------------------------------------------------------------------------------
// Scenes (kestrine/core/scene.cpp)
//------------------------------------------------------------------------------------------
// A set of clumps and lights rendered and picked as a whole.
struct KsScene {
    uint8_t flags;                      // KS_SCENE_* bits
    KsSceneNode* root;                  // sorting tree, null when empty
    KsSceneNode* unbounded;             // nodes of clumps without geometry, linked through chain
    KsSceneNode** pending;              // nodeCount slots (at least one): nodes waiting, or the draw list
    KsLight* lightsOff;                 // switched-off lights, newest first
    KsLight* lightsOn;                  // switched-on lights, newest first
    int32_t lightStamp;                 // changes with every change of the scene's lighting
    int32_t pendingCount;               // entries in use in pending
    int32_t nodeCount;                  // clumps in the scene
    intptr_t userData;                  // application word
};

#define KS_SCENE_REBUILD 0x01           // rebuild the tree from scratch at the next pass
#define KS_SCENE_REBUILT 0x02           // the tree was rebuilt from scratch in this pass
#define KS_SCENE_DISCARD 0x04           // discard the tree at the next pass

// What a pick finds (filled by the scene pick and the clump pick).
struct KsPickResult {
    int32_t found;                      // 1 when a polygon was hit; the rest is then written
    KsClump* clump;
    KsPolygon* polygon;                 // the whole polygon hit
    int32_t vertex;                     // 1-based index of its vertex nearest to the pixel
    int32_t vertexDistance;             // that vertex's squared distance in whole pixels
    KsFixed hit[3];                     // world point hit
};

typedef KsLight* (*KsLightCallback)(KsLight* light);
typedef KsLight* (*KsLightCallbackWithData)(KsLight* light, intptr_t data);

KsScene* KsCreateScene(void);                                   // null: out of memory
// An application's scene, and its clumps and polygons, may also be destroyed after KsClose.
int32_t KsDestroyScene(KsScene* scene);                         // 1 (not -1); 0 for null or the default scene; 0 with KS_E_INTERNAL while it is being drawn
int32_t KsOpenDefaultScene(void);                               // -1; 0 when out of memory
void KsCloseDefaultScene(void);                                 // safe when never opened
KsScene* KsGetDefaultScene(void);                               // null while the library is closed
KsScene* KsGetClumpScene(const KsClump* clump);                 // null for null
KsScene* KsAddClumpToScene(KsScene* scene, KsClump* clump);     // null: a child clump, or out of memory
KsClump* KsRemoveClumpFromScene(KsClump* clump);                // into the default scene; null if refused
KsScene* KsGetLightScene(const KsLight* light);                 // null for null
KsScene* KsAddLightToScene(KsScene* scene, KsLight* light);     // null for null
KsLight* KsRemoveLightFromScene(KsLight* light);                // null: already in the default scene
KsLight* KsGetClumpSceneLights(const KsClump* clump);           // first switched-on light; null if none
int32_t KsGetClumpSceneLightStamp(const KsClump* clump);        // 999999 for null
int32_t KsGetSceneLightCount(const KsScene* scene);             // -1 for null
int32_t KsGetSceneClumpCount(const KsScene* scene);             // -1 for null
intptr_t KsGetSceneData(const KsScene* scene);                  // 0 for null
KsScene* KsSetSceneData(KsScene* scene, intptr_t data);         // null for null
KsScene* KsRenderScene(KsScene* scene);                         // null: no scene or camera, failed, 70 while drawing, 18, 70, 75 (see the top)
KsPickResult* KsPickScene(KsScene* scene, int32_t x, int32_t y, KsCamera* camera,
                          KsPickResult* result);                // null if refused (70 while drawing, 18 with no device) or failed

// Every clump (light) of a scene from a snapshot, so fn may move or destroy any item, destroy
// the scene or close the library: an item destroyed before its turn is not visited. The scene
// given is returned (even when fn destroyed it); null when fn left an error pending or the
// snapshot failed.
KsScene* KsForAllClumpsInScene(KsScene* scene, KsClumpCallback fn);
KsScene* KsForAllClumpsInSceneWithArg(KsScene* scene, KsClumpCallbackWithData fn, intptr_t data);
KsScene* KsForAllClumpsInSceneWithArg2(KsScene* scene, KsClumpCallbackWithData fn, intptr_t data);
KsScene* KsForAllClumpsInSceneWithValue(KsScene* scene, KsClumpCallbackWithData fn, intptr_t data);
KsScene* KsForAllClumpsInSceneWithData(KsScene* scene, KsClumpCallbackWithData fn, intptr_t data);
KsScene* KsForAllLightsInScene(KsScene* scene, KsLightCallback fn);
KsScene* KsForAllLightsInSceneWithArg(KsScene* scene, KsLightCallbackWithData fn, intptr_t data);
KsScene* KsForAllLightsInSceneWithArg2(KsScene* scene, KsLightCallbackWithData fn, intptr_t data);
KsScene* KsForAllLightsInSceneWithValue(KsScene* scene, KsLightCallbackWithData fn, intptr_t data);
KsScene* KsForAllLightsInSceneWithData(KsScene* scene, KsLightCallbackWithData fn, intptr_t data);

//------------------------------------------------------------------------------------------
// Scene draw order (kestrine/core/draw_order.cpp; operations internal, in core/draw_order.h)
//------------------------------------------------------------------------------------------
// The draw list is the scene's pending array, filled after the tree is brought up to date;
// regions of overlapping clumps are marked on its entries with the KS_NODE_REGION_* bits.

//------------------------------------------------------------------------------------------
// Picking (kestrine/core/pick.cpp; internals in core/pick.h)
//------------------------------------------------------------------------------------------
// The polygon of one clump under viewport pixel (x, y) of the camera, which is current for
// the call only; found is 0 when none. Null with KS_E_NULL_ARGUMENT for a null argument, and
// with KS_E_INTERNAL while drawing.
KsPickResult* KsPickClump(KsClump* clump, int32_t x, int32_t y, KsCamera* camera, KsPickResult* result);

//------------------------------------------------------------------------------------------
// Overlays (kestrine/core/overlay.cpp; placement and queueing internal, in core/overlay.h)
//------------------------------------------------------------------------------------------
// A screen rectangle attached to a clump and drawn by the application's callback at the end
// of each camera update in which the clump was drawn and the rectangle met the viewport.
// The callback's result is ignored; the rectangle is not clipped to the viewport.
typedef KsOverlay* (*KsOverlayCallback)(KsOverlay* overlay, KsImage* raster, KsRect* rect, intptr_t userData);
typedef KsOverlay* (*KsOverlayFunction)(KsOverlay* overlay);
typedef KsOverlay* (*KsOverlayFunctionWithData)(KsOverlay* overlay, intptr_t data);

struct KsOverlay {
    KsOverlayCallback callback;         // never null
    intptr_t userData;                  // passed to the callback
    int32_t offsetX, offsetY;           // pixels added to the placed position
    int32_t width, height;
    KsRect screenRect;                  // the last placement
    int32_t anchorType;                 // KS_OVERLAY_CLUMP_ORIGIN .. KS_OVERLAY_VIEWPORT
    uint8_t alignment;                  // KS_OVERLAY_TOP/BOTTOM/LEFT/RIGHT; centred without a bit
    int32_t anchorParam;                // vertex index (type 2) or anchor-point flags (types 3, 4)
    KsClump* ownerClump;
    KsOverlay* nextInClump;
    KsCamera* queuedCamera;             // camera whose queue holds it, or null
    KsOverlay* nextInQueue;
};

#define KS_OVERLAY_CLUMP_ORIGIN 1       // top-left corner at the projected clump origin
#define KS_OVERLAY_CLUMP_VERTEX 2       // at a vertex's screen position
#define KS_OVERLAY_CLUMP_RECT 3         // at a point of the clump's screen rectangle
#define KS_OVERLAY_VIEWPORT 4           // at a point of the viewport
#define KS_OVERLAY_TOP 0x01
#define KS_OVERLAY_BOTTOM 0x02
#define KS_OVERLAY_LEFT 0x04
#define KS_OVERLAY_RIGHT 0x08

// A null overlay, clump or required function gives null (0; -1 for the count) with
// KS_E_NULL_ARGUMENT; a refused setter leaves the overlay unchanged.
KsOverlay* KsCreateOverlay(int32_t anchorType, uint8_t alignment, int32_t offsetX, int32_t offsetY, int32_t width,
                           int32_t height, KsOverlayCallback callback);   // null: KS_E_BAD_OVERLAY_TYPE, _FLAGS, no memory
int32_t KsDestroyOverlay(KsOverlay* overlay);                      // -1; off its clump and queue
KsOverlay* KsCloneOverlay(const KsOverlay* overlay);               // on the source's clump; null: no memory
KsOverlay* KsGetOverlayOffset(KsOverlay* overlay, int32_t* x, int32_t* y);
KsOverlay* KsSetOverlayOffset(KsOverlay* overlay, int32_t x, int32_t y);
KsOverlay* KsGetOverlaySize(KsOverlay* overlay, int32_t* width, int32_t* height);
KsOverlay* KsSetOverlaySize(KsOverlay* overlay, int32_t width, int32_t height);
KsOverlayCallback KsGetOverlayCallback(const KsOverlay* overlay);
KsOverlay* KsSetOverlayCallback(KsOverlay* overlay, KsOverlayCallback callback);   // null: null callback
intptr_t KsGetOverlayUserData(const KsOverlay* overlay);
KsOverlay* KsSetOverlayUserData(KsOverlay* overlay, intptr_t data);
int32_t KsGetOverlayType(const KsOverlay* overlay);
KsOverlay* KsSetOverlayType(KsOverlay* overlay, int32_t type);     // null: KS_E_BAD_OVERLAY_TYPE
uint8_t KsGetOverlayAlignment(const KsOverlay* overlay);
KsOverlay* KsSetOverlayAlignment(KsOverlay* overlay, uint8_t alignment);   // null: KS_E_BAD_OVERLAY_FLAGS
int32_t KsGetOverlayVertex(const KsOverlay* overlay);              // 0: not type 2 (KS_E_BAD_OVERLAY_TYPE)
KsOverlay* KsSetOverlayVertex(KsOverlay* overlay, int32_t index);  // null: not type 2
uint8_t KsGetOverlayAnchor(const KsOverlay* overlay);              // 0: not type 3 or 4 (KS_E_BAD_OVERLAY_TYPE)
KsOverlay* KsSetOverlayAnchor(KsOverlay* overlay, uint8_t flags);  // null: not type 3 or 4
KsClump* KsGetOverlayClump(const KsOverlay* overlay);             // null when attached to none
KsClump* KsAddOverlayToClump(KsClump* clump, KsOverlay* overlay);  // moves it from a former clump
KsOverlay* KsRemoveOverlayFromClump(KsOverlay* overlay);
int32_t KsCountClumpOverlays(const KsClump* clump);
// Every overlay of a clump from a snapshot. fn may destroy any overlay, the clump or close the
// library: an overlay destroyed before its turn is skipped. The clump given is returned (even
// when fn destroyed it); null when fn left an error or the snapshot failed.
KsClump* KsForAllClumpOverlays(KsClump* clump, KsOverlayFunction fn);
KsClump* KsForAllClumpOverlaysWithArg(KsClump* clump, KsOverlayFunctionWithData fn, intptr_t data);
KsClump* KsForAllClumpOverlaysWithArg2(KsClump* clump, KsOverlayFunctionWithData fn, intptr_t data);
KsClump* KsForAllClumpOverlaysWithValue(KsClump* clump, KsOverlayFunctionWithData fn, intptr_t data);
KsClump* KsForAllClumpOverlaysWithData(KsClump* clump, KsOverlayFunctionWithData fn, intptr_t data);

//------------------------------------------------------------------------------------------
// Lights (kestrine/core/light.cpp)
//------------------------------------------------------------------------------------------
// A directional, point or conical light of one scene; changes advance the scene's light
// stamp so that its clumps are relit.
struct KsLight {
    KsLight* next;                      // link of the scene's off or on list
    int32_t type;                       // KS_DIRECTIONAL_LIGHT, KS_POINT_LIGHT, KS_CONICAL_LIGHT
    KsVector position;                  // world position (point and conical lights)
    KsVector clumpPosition;             // position in the model space of the clump being lit
    KsVector direction;                 // unit, from the scene toward the light (directional, conical)
    int16_t clumpDirection[3];          // direction in the clump's model space, 2.14
    int32_t coneCosine;                 // cosine of the cone's half-angle (conical lights)
    int32_t brightness;                 // -1.0 .. 1.0; negative lights darken
    int32_t state;                      // KS_LIGHT_OFF or KS_LIGHT_ON
    intptr_t userData;                  // application word
    KsScene* scene;                     // owning scene
};

#define KS_DIRECTIONAL_LIGHT 1
#define KS_POINT_LIGHT 2
#define KS_CONICAL_LIGHT 3
#define KS_LIGHT_OFF 1
#define KS_LIGHT_ON 2

// Directional: (x, y, z) is the way the light travels, as KsGetLightDirection reads it back (the
// record's direction holds the opposite, unit length, toward the light). Point and conical: the
// light's position (a conical light shines down -y, in a cone of half-angle 30 degrees).
KsLight* KsCreateLight(int32_t type, KsFixed x, KsFixed y, KsFixed z, KsFixed brightness);  // on, in the default scene; null if refused
KsLight* KsDuplicateLight(const KsLight* light);          // in the source's scene; null if refused
int32_t KsDestroyLight(KsLight* light);                   // -1; 0 for null
int32_t KsGetLightType(const KsLight* light);             // 0 for null
KsLight* KsSetLightState(KsLight* light, int32_t state);  // null: not 1 or 2 (KS_E_BAD_ON_OFF)
int32_t KsGetLightState(const KsLight* light);            // 0 for null
KsLight* KsSetLightPosition(KsLight* light, KsFixed x, KsFixed y, KsFixed z);  // null: directional
KsVector* KsGetLightPosition(const KsLight* light, KsVector* out);            // null: directional
KsLight* KsSetLightDirection(KsLight* light, KsFixed x, KsFixed y, KsFixed z); // null: point; zero: unchanged
KsVector* KsGetLightDirection(const KsLight* light, KsVector* out);           // the way it shines; null: point
KsLight* KsSetLightConeAngle(KsLight* light, KsFixed degrees);   // null, no error, unless conical
KsFixed KsGetLightConeAngle(const KsLight* light);        // degrees; 180.0 point, 0 directional
KsLight* KsSetLightBrightness(KsLight* light, KsFixed brightness);  // clamped to -1.0 .. 1.0
KsFixed KsGetLightBrightness(const KsLight* light);       // 0 for null
KsLight* KsTransformLight(KsLight* light, const KsMatrix* m);    // null: unknown type
KsLight* KsSetLightData(KsLight* light, intptr_t data);
intptr_t KsGetLightData(const KsLight* light);            // 0 for null
KsLight* KsBumpLightSceneStamp(KsLight* light);

//------------------------------------------------------------------------------------------
// Lighting (kestrine/core/lighting.cpp; the shading steps internal, in core/lighting.h)
//------------------------------------------------------------------------------------------
int32_t KsOpenLighting(void);               // the specular table; -1, or 0 when out of memory
void KsCloseLighting(void);                 // safe when never opened
void KsLightClump(KsClump* clump);          // relights when it moved or its scene's lights changed

//------------------------------------------------------------------------------------------
// Device function table and installation (kestrine/core/device.cpp)
//------------------------------------------------------------------------------------------
#define KS_OPTION_TAKEN 1

typedef void (*KsRenderRoutine)(KsPolygon* screenPolygon);

// The library's one table of device data and operations. A device's open routine fills the
// slots it implements; the library then reaches the device only through here.
struct KsDeviceTable {
    int32_t depth;                                                   // bits per pixel
    int32_t shadeLevels;                                             // light levels per colour
    int32_t maxPolygonVertices;                                      // larger polygons are split
    int32_t (*createCamera)(KsCamera* camera, int32_t width, int32_t height);
    void (*destroyCamera)(KsCamera* camera);
    void (*beginUpdate)(KsCamera* camera);
    void (*clearRect)(KsCamera* camera, const KsRect* rect);
    void (*blitBackdrop)(KsCamera* camera, const KsRect* source, int32_t x, int32_t y);
    void (*clearZRect)(const KsRect* rect);
    void (*beforeDrawClump)(KsClump* clump);                         // optional; may be null
    KsImage* (*imageToRaster)(KsImage* image, int32_t flags);
    KsImage* (*rasterToImage)(KsImage* raster, int32_t flag, KsImage* out);
    KsImage* (*copyCameraToImage)(KsCamera* camera, KsImage* image);
    // The 24 render routines in 12 pairs (odd slot without, even slot with the z-buffer).
    KsRenderRoutine drawPointCloudFacet, drawPointCloudFacetZ;                     // 13, 14
    KsRenderRoutine drawPointCloudVertex, drawPointCloudVertexZ;                   // 15, 16
    KsRenderRoutine drawWireFrameFacet, drawWireFrameFacetZ;                       // 17, 18
    KsRenderRoutine drawWireFrameVertex, drawWireFrameVertexZ;                     // 19, 20
    KsRenderRoutine drawSolidFacet, drawSolidFacetZ;                               // 21, 22
    KsRenderRoutine drawSolidVertex, drawSolidVertexZ;                             // 23, 24
    KsRenderRoutine drawSolidFacetTranslucent, drawSolidFacetTranslucentZ;         // 25, 26
    KsRenderRoutine drawSolidVertexTranslucent, drawSolidVertexTranslucentZ;       // 27, 28
    KsRenderRoutine drawTexturedFacet, drawTexturedFacetZ;                         // 29, 30
    KsRenderRoutine drawTexturedVertex, drawTexturedVertexZ;                       // 31, 32
    KsRenderRoutine drawTexturedFacetTranslucent, drawTexturedFacetTranslucentZ;   // 33, 34
    KsRenderRoutine drawTexturedVertexTranslucent, drawTexturedVertexTranslucentZ; // 35, 36
    int32_t (*isFrontFacing)(KsVertex* const vertices[]);
    void (*endUpdate)(KsCamera* camera);
    void (*showRect)(KsCamera* camera, const KsRect* rect, int32_t arg);
    void (*close)(void);
    int32_t (*colorToPixel)(const KsColor* color);                   // components in 0..0xFFFF
    void (*pixelToColor)(int32_t pixel, KsColor* out);
    int32_t (*shadeIndex)(int32_t pixel, int32_t level);             // level and result 8.8
    int32_t (*query)(int32_t code, int32_t* out);                    // -1 answered, 0 not
    int32_t (*control)(int32_t code, int32_t value, void* block);
};

// First slot of each render pair family; the vertex-lit pair sits at base + 2.
enum KsRenderSlotBase : int32_t {
    KS_SLOT_POINT_CLOUD = 13,
    KS_SLOT_WIRE_FRAME = 17,
    KS_SLOT_SOLID = 21,
    KS_SLOT_SOLID_TRANSLUCENT = 25,
    KS_SLOT_TEXTURED = 29,
    KS_SLOT_TEXTURED_TRANSLUCENT = 33,
};
#define KS_FIRST_RENDER_SLOT 13
#define KS_LAST_RENDER_SLOT 36

typedef int32_t (*KsDeviceOpenRoutine)(KsDeviceTable* table, void* deviceArgument,
                                       int32_t count, KsOpenOption* options);

int32_t KsInstallDevice(KsDeviceOpenRoutine open, void* deviceArgument, int32_t count,
                        KsOpenOption* options);           // the open routine's result, or 0 (70 while drawing or while cameras are listed)
void KsDrawNothing(KsPolygon* screenPolygon);             // the render routine that draws nothing

//------------------------------------------------------------------------------------------
// Null device (kestrine/core/null_device.cpp)
//------------------------------------------------------------------------------------------
enum KsQueryCode : int32_t {
    KS_QUERY_DEPTH = 1,
    KS_QUERY_INDEXED = 2,
    KS_QUERY_HAS_PALETTE = 3,
};

int32_t KsNullOpenDevice(KsDeviceTable* table, void* deviceArgument, int32_t count,
                         KsOpenOption* options);          // fills the table; returns 1
int32_t KsNullColorToPixel(const KsColor* color);         // 0xRRGGBB00 from the top bytes
void KsNullPixelToColor(int32_t pixel, KsColor* out);
int32_t KsNullShadeIndex(int32_t pixel, int32_t level);
int32_t KsNullIsFrontFacing(KsVertex* const vertices[]);  // single-precision orientation test
int32_t KsNullQuery(int32_t code, int32_t* out);         // 0 with KS_E_NULL_ARGUMENT for a null out
int32_t KsNullControl(int32_t code, int32_t value, void* block);  // always KS_E_BAD_CONTROL

//------------------------------------------------------------------------------------------
// Library open, close and information (kestrine/core/library.cpp)
//------------------------------------------------------------------------------------------
enum KsInfoCode : int32_t {
    KS_INFO_VERSION_TEXT = 1,           // "1.3 FCS": the caller's buffer holds at least 8 bytes
    KS_INFO_MAJOR_VERSION = 2,
    KS_INFO_MINOR_VERSION = 3,
    KS_INFO_RELEASE_TAG = 4,
    KS_INFO_FIXED_POINT = 5,
    KS_INFO_RESERVED_6 = 6,
};

int32_t KsOpen(const char* deviceName, void* deviceArgument);          // -1 success, 0 failure; 0 with KS_E_INTERNAL while already open (close first)
int32_t KsOpenWithOptions(const char* deviceName, void* deviceArgument, int32_t count,
                          KsOpenOption* options);
int32_t KsOpenInternal(const char* deviceName, void* deviceArgument, int32_t count,
                       KsOpenOption* options);
// From an iterator's callback too: what the close destroys is skipped by the iteration,
// which then ends with its success value and the pending error as the rule leaves it.
int32_t KsClose(void);                                    // -1; 0 with KS_E_INTERNAL while drawing (nothing closed)
int32_t KsGetLibraryInfo(int32_t code, void* out);        // -1, or 0 with KS_E_BAD_INFO_CODE
// Every answer is pointer-sized: numbers arrive sign-extended, KS_QUERY_READ_PALETTE's
// address whole. -1 answered; 0 not, with the word untouched.
int32_t KsQueryDevice(int32_t code, intptr_t* out);       // 0: KS_E_NO_DEVICE with no device open, KS_E_NULL_ARGUMENT for a null out
int32_t KsControlDevice(int32_t code, int32_t value, void* block);   // 0 with KS_E_NO_DEVICE with no device open
void KsCloseDevice(void);                                 // nothing, with KS_E_INTERNAL, while drawing or a camera update is open
void KsSetGamma(KsFixed gamma);                           // <= 0: KS_E_BAD_GAMMA, unchanged
int32_t KsPlatformOpen(void);
void KsPlatformClose(void);

void KsSetScriptTrace(int32_t value);                     // 1 off, 2 on
int32_t KsGetScriptTrace(void);
void KsSetReservedSetting1(int32_t value);
int32_t KsGetReservedSetting1(void);
void KsSetReservedSetting2(int32_t value);
int32_t KsGetReservedSetting2(void);
void KsSetReservedSetting3(int32_t value);
int32_t KsGetReservedSetting3(void);
void KsSetReservedSettings(int32_t value);                // settings 1, 2 and the trace flag

void KsBuildRgbRamp(KsFixed r, KsFixed g, KsFixed b, uint8_t* buffer, int32_t length,
                    int32_t offsetR, int32_t offsetG, int32_t offsetB);

//------------------------------------------------------------------------------------------
// Raster driver (kestrine/raster/driver.cpp; ramps and colours in palette.cpp; the integer
// facing test in spans.cpp)
//------------------------------------------------------------------------------------------
enum KsRasterQueryCode : int32_t {      // answered at depth 8 only
    KS_QUERY_RAMP_BASE = 4,
    KS_QUERY_RAMP_COUNT = 5,
    KS_QUERY_RAMP_LENGTH = 6,
    KS_QUERY_PALETTE_SIZE = 8,
};

struct KsHsv {                          // 16.16; hue in sixths of a turn, -1 for grey
    int32_t hue, saturation, value;
};

int32_t KsRasterOpen(KsDeviceTable* table, int32_t width, int32_t height, int32_t depth,
                     int32_t rampLength);                 // -1; 0 (KS_E_OUT_OF_RANGE: bad ramps; 70 while a camera update is open)
void KsRasterClose(void);                                 // frees shade, quotient and z tables; nothing, with 70, while a camera update is open
uint16_t* KsRasterAllocZBuffer(int32_t width, int32_t rows);  // null, old z-buffer kept, if refused (70: it would not cover the open update's camera)
void KsRasterBuildQuotientTable(void);
void KsRasterBeginUpdate(KsCamera* camera);               // ignores a null camera; nothing, with 70, while drawing into another camera
void KsRasterClearRect(KsCamera* camera, const KsRect* rect);     // clipped to the raster
void KsRasterBlitBackdrop(KsCamera* camera, const KsRect* source, int32_t x, int32_t y);  // clipped
void KsRasterClearZRect(const KsRect* rect);              // clipped; nothing without a z-buffer
KsImage* KsRasterCopyToImage(KsCamera* camera, KsImage* image);   // null, no code, if no pixels
int32_t KsRasterFacingTestFloat(KsVertex* const vertices[]);      // 1 when P1 >= P2, else 0
int32_t KsRasterFacingTest(KsVertex* const vertices[]);           // 1 when P1 > P2, else 0
int32_t KsRasterQuery(int32_t code, int32_t* out);        // 0 with KS_E_BAD_QUERY / NULL_ARGUMENT
int32_t KsRasterControl(int32_t code, int32_t value, void* block);  // 0 with KS_E_BAD_CONTROL
int32_t KsRasterShadeIndex(int32_t pixel, int32_t level); // (pixel << 8) + level, wrapping
int32_t KsRasterShadeDelta(int32_t baseColor, int32_t litColor);  // (lit - base) << 8, wrapping

void KsRasterBuildColorRamp(int32_t ramp, KsFixed hue, KsFixed saturation);  // bad ramp: nothing
void KsRasterHsvToRgb(KsFixed hue, KsFixed saturation, KsFixed value, uint8_t* red,
                      uint8_t* green, uint8_t* blue);
KsHsv* KsRasterRgbToHsv(const KsColor* rgb, KsHsv* out);  // returns out
int32_t KsRasterColorToPixel(const KsColor* color);       // 0 at unknown depths
void KsRasterPixelToColor(int32_t pixel, KsColor* out);   // out untouched at unknown depths

// Flags of KsDeviceTable.imageToRaster (raster/convert.cpp does the conversion).
#define KS_CONVERT_DIFFUSE 1            // diffuse the palette-matching error (depth 8)
#define KS_CONVERT_LINEAR 2             // colour bytes taken linearly, not through the gamma table
#define KS_CONVERT_INDEX_CHANNEL 4      // each pixel is its colour's third byte, unmatched (depth 8)

//------------------------------------------------------------------------------------------
// Image files (kestrine/files/image_file.cpp; decoders and the row pipeline in
// files/image_file.h)
//------------------------------------------------------------------------------------------
// Image read flags. KS_IMAGE_DITHER_AUTO with KS_IMAGE_DITHER, or any bit from 32 up, is
// refused with KS_E_BAD_IMAGE_FLAGS.
#define KS_IMAGE_DITHER_AUTO 1          // diffuse the matching error when the picture needs it
#define KS_IMAGE_DITHER 2               // always diffuse the matching error
#define KS_IMAGE_TEXTURE_SIZE 4         // resample to 128 pixels wide (stacked frames kept)
#define KS_IMAGE_KEEP_INDEXED 8         // the decoded image itself, not a device raster
#define KS_IMAGE_SKIP_GAMMA 16          // colour bytes taken linearly

// BMP and Sun raster files, found as named or with ".ras", ".tex", ".env", ".bmp", ".rle"
// appended, along the shape path only (the current folder where the path names "."). A non-zero mode asks the device for the index channel whatever the flags say.
KsImage* KsReadImageFile(const char* name, int32_t flags, int32_t mode);  // null: 1, 60, 14, 3, 10, 69; no code for an unknown format
KsImage* KsReadRaster(const char* name, int32_t flags);    // at the device depth; null: as above, 81
KsImage* KsReadTextureRaster(const char* name);            // index channel, 128 wide; null: as above, 81
KsImage* KsConvertRaster(KsImage* raster, int32_t flags);  // null: no device converts rasters back

//------------------------------------------------------------------------------------------
// MetaDevice (kestrine/devices/meta_device.cpp; the table entries in devices/meta_device.h)
//------------------------------------------------------------------------------------------
// Opened by KsOpen("MetaDevice", &descriptor): the application draws every polygon itself,
// as triangles, and manages the camera buffers through these callbacks. A buffer handle is
// what createBuffer returned for a camera, or the raster the application gave KsCreateCamera.
struct KsMetaVertex {
    int32_t x, y;                       // screen position, 16.16 viewport pixels
    int32_t z;                          // depth-buffer value, larger is nearer
    int32_t u;                          // 8.8 texel column (low half of the packed coordinate)
    int32_t v;                          // 8.8 texel row (high half, sign-extended)
    int32_t color;                      // integer part of the vertex light plus the material colour
};

struct KsMetaTriangle {                 // library-owned; valid during the drawTriangle call only
    KsMetaVertex vertex[3];
    KsTexture* texture;                 // null for an untextured polygon
    int32_t facetColor;
    int32_t geometry;                   // KS_GEOMETRY_*
    int32_t lightSampling;              // KS_LIGHT_*
};

struct KsMetaDescriptor {               // copied at open: it need not outlive the call
    int32_t shadeLevels;                // light levels per colour ramp, 1..256
    void* (*createBuffer)(int32_t width, int32_t height);             // null refuses the camera
    void (*describeBuffer)(void* buffer, KsImage* deviceImage);       // fills size, depth, pixels
    void (*destroyBuffer)(void* buffer);                              // buffers createBuffer made
    int32_t (*colorToPixel)(const KsColor* color);
    void (*pixelToColor)(int32_t pixel, KsColor* out);
    int32_t (*shadeIndex)(int32_t pixel, int32_t level);              // level and result 8.8
    void (*beginUpdate)(void* buffer);
    void (*clearRect)(void* buffer, const KsRect* rect, int32_t backgroundPixel);
    void (*drawTriangle)(KsMetaTriangle* triangle);                   // calls that change what is drawn are refused (see the top)
    void (*endUpdate)(void* buffer);
    void (*showRect)(void* buffer, const KsRect* rect, int32_t arg);  // a batch ends with an empty one
};

int32_t KsMetaOpenDevice(KsDeviceTable* table, void* descriptor, int32_t count,
                         KsOpenOption* options);  // 1; 0: KS_E_NULL_ARGUMENT, KS_E_OUT_OF_RANGE (shadeLevels)

//------------------------------------------------------------------------------------------
// DOS device (kestrine/devices/dos_device.cpp; cameras and presentation in dos_present.cpp,
// sprites and the pointer in dos_sprite.cpp, the mouse in dos_mouse.cpp, palette and text in
// dos_palette_text.cpp, control and query codes in dos_control.cpp)
//------------------------------------------------------------------------------------------
// Written through the device argument (an int32_t*) when the open cannot set up the mouse or
// the mode.
enum KsDosStatus : int32_t {
    KS_DOS_STATUS_MODE_FAILED = 1,      // malformed mode, no such row, unsupported or refused
    KS_DOS_STATUS_NO_VESA = 2,
    KS_DOS_STATUS_OLD_VESA = 3,         // VESA BIOS below version 1.0
    KS_DOS_STATUS_NO_MOUSE = 4,         // "DOSMOUSE" without a driver, or the lock refused
};

enum KsDosOption : int32_t {            // open options; each one taken becomes KS_OPTION_TAKEN
    KS_DOS_OPTION_GAMMA = 2,            // non-zero: palette gamma 1.3, else 1.0
    KS_DOS_OPTION_RAMP_LENGTH = 3,      // 10 to 23; other values are ignored
    KS_DOS_OPTION_WIDTH = 1001,         // mode width, default 320
    KS_DOS_OPTION_HEIGHT = 1002,        // default 200
    KS_DOS_OPTION_DEPTH = 1003,         // 8, 15 or 16, default 8
    KS_DOS_OPTION_BUFFERS = 1004,       // default 1
};

enum KsDosQueryCode : int32_t {         // besides KS_QUERY_HAS_PALETTE and KS_QUERY_PALETTE_SIZE
    KS_QUERY_READ_PALETTE = 7,          // 8-bit modes; the answer is the palette's address
    KS_QUERY_RAMP_FIRST_INDEX = 9,      // 8-bit modes
    KS_QUERY_RAMP_LAST_INDEX = 10,      // 8-bit modes
    KS_QUERY_WIDTH = 1001,
    KS_QUERY_HEIGHT = 1002,
    KS_QUERY_MODE_DEPTH = 1003,         // 8, 15 or 16
    KS_QUERY_BUFFERS = 1004,
};

enum KsDosControlCode : int32_t {       // codes not listed answer 0 and raise nothing
    KS_CONTROL_SET_RAMP = 1,            // value ramp 0..9, block KsDosRampBlock; 8-bit modes
    KS_CONTROL_RGB_TO_PIXEL = 1005,     // block KsColor (negatives set to 0); result the pixel
    KS_CONTROL_DRAW_CHAR = 1006,        // block KsDosCharBlock
    KS_CONTROL_EXPAND_BITMAP = 1007,    // block KsDosBitmapBlock
    KS_CONTROL_EXPAND_PATTERN = 1008,   // block KsDosPatternBlock
    KS_CONTROL_SET_POINTER_CLIP = 1009, // block KsRect (cut to the screen)
    KS_CONTROL_SET_MOUSE_RANGE = 1010,  // value the mouse shift (-15..15), block KsRect
    KS_CONTROL_SET_POINTER = 1011,      // block KsDosPointerBlock
    KS_CONTROL_HIDE_POINTER = 1012,     // no block
    KS_CONTROL_READ_MOUSE = 1013,       // block KsDosMouseBlock, written
};

// Control blocks. Words that carry addresses are pointers, so the blocks are records rather
// than arrays of 32-bit words. Pixel buffers hold pixels of the screen mode: one byte at 8
// bits, a 16-bit word (5:5:5 in 15-bit modes, 5:6:5 in 16-bit modes) otherwise; 0 is
// transparent in pointer images.
struct KsDosRampBlock {
    KsFixed hue;                        // 16.16 turn
    KsFixed saturation;
};

struct KsDosCharBlock {
    int32_t x, y;                       // screen pixels; cells not wholly on the screen are skipped
    int32_t character;                  // low byte; 32..127 have glyphs, others draw nothing
    int32_t color;                      // device pixel value
};

struct KsDosBitmapBlock {
    const uint8_t* bits;                // rows of (width + 7) / 8 bytes, bit 7 leftmost
    int32_t width, height;              // 1 to 4096
    int32_t color;                      // device pixel value of set bits; clear bits give 0
    int32_t unused;
    void* buffer;                       // in: pixels to fill, or null for a new block (release
                                        // with free); out: the pixels, or null if refused
};

struct KsDosPatternBlock {
    const char* pattern;                // width x height characters: 'a', 'b', others clear
    int32_t width, height;              // 1 to 4096
    int32_t colorA, colorB;             // device pixel values
    void* buffer;                       // as in KsDosBitmapBlock
};

struct KsDosPointerBlock {
    int32_t hotX, hotY;                 // image point placed at the mouse position
    int32_t word2, word3;               // width and height (1 to 256) with pixels; colours A
                                        // (outline) and B (body) of the built-in arrow without
    const void* pixels;                 // the application's image, kept by it; null: the arrow
};

struct KsDosMouseBlock {                // written by KS_CONTROL_READ_MOUSE
    int32_t x, y;                       // screen pixels
    int32_t buttons;                    // bit 1 left down, bit 3 right down, bit 5 middle pressed
};

KsDeviceOpenRoutine KsDosFindDevice(const char* name);   // "DOS" or "DOSMOUSE", any case; else null
int32_t KsDosOpenDevice(KsDeviceTable* table, void* deviceArgument, int32_t count,
                        KsOpenOption* options);          // -1; 0 with the status word or a code

#endif  // KESTRINE_H
