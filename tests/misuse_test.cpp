// Lifetime and ordering mistakes a careless application makes: each case makes the mistake,
// checks that the library refuses it with its failure value and a listed code (or survives it
// where the call is allowed), and then makes the correct call, which must still work. Run in
// the sanitized suite, every case must also end without a sanitizer or leak report.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <set>
#include <string>
#include <type_traits>
#include <vector>

#include "core/device.h"
#include "core/texture.h"
#include "scene_support.h"
#include "test_raster_device.h"

namespace {

constexpr int32_t kWidth = 64, kHeight = 48;

// The library on the null device, optionally with the off-screen raster device of the tests
// installed over it (8 or 16 bits); closed again when the case ends.
struct OpenLibrary {
    explicit OpenLibrary(int32_t rasterDepth = 0) {
        EXPECT_EQ(KsOpen("NullDevice", nullptr), -1);
        if (rasterDepth != 0) {
            KsTestDeviceOptions options{rasterDepth, 23};
            EXPECT_EQ(KsInstallDevice(ksTestRasterOpenDevice, &options, 0, nullptr), -1);
            KsSetMaterialDefaults(KsCurrentMaterial());   // its render pair from the new device
        }
        KsGetAndClearError();
    }
    ~OpenLibrary() { KsClose(); }
};

// The pending code (and the raw code, for codes above 70) after a refused call, cleared.
void expectCode(int32_t code) {
    EXPECT_EQ(KsGetRawError(), code);
    EXPECT_EQ(KsGetAndClearError(), code > KS_E_INTERNAL ? KS_E_INTERNAL : code);
}

void expectNoCode() { EXPECT_EQ(KsGetAndClearError(), 0); }

KsCamera* viewingCamera(KsImage* raster = nullptr) {
    KsCamera* camera = KsCreateCamera(kWidth, kHeight, raster);
    EXPECT_NE(camera, nullptr);
    KsSetCameraViewport(camera, 0, 0, kWidth, kHeight);
    return camera;
}

// A box in front of the default camera, filling most of its view.
KsClump* boxInView() { return ksQuadBoxClump(-1, -1, -4, 1, 1, -2); }

KsScene* frame(KsCamera* camera, KsScene* scene) {
    KsBeginCameraUpdate(camera);
    KsClearCameraViewport(camera);
    KsScene* drawn = KsRenderScene(scene);
    KsEndCameraUpdate(camera);
    return drawn;
}

// A texture of one frame at the given depth, every texel non-zero.
KsTexture* texture(int32_t depth) {
    KsImage* image = KsCreateImage(128, 128, depth);
    std::memset(image->pixels, 0x5A, size_t(image->stride) * size_t(image->height));
    KsTexture* t = KsCreateTextureFromImage(image);
    if (t == nullptr) KsDestroyImage(image);
    return t;
}

// Every polygon head and triangle of the clump, with the texture it draws with.
std::vector<const KsTexture*> texturesOf(const KsClump* clump) {
    std::vector<const KsTexture*> out;
    for (const KsPtrArray* list : {clump->renderPolygons, clump->decomposedPolygons})
        for (int32_t i = 0; i < list->count; ++i) out.push_back(static_cast<KsPolygon*>(list->items[i])->material.texture);
    return out;
}

// The box with an L-shaped face before it: the face is concave, so it is drawn as triangles
// while the clump keeps it whole in its list of decomposed polygons, and both must let go.
KsClump* texturedBox(KsTexture* t) {
    KsClump* c = boxInView();
    const double corners[6][2] = {{-1, -1}, {1, -1}, {1, 0}, {0, 0}, {0, 1}, {-1, 1}};
    int32_t face[6];
    for (int32_t i = 0; i < 6; ++i) face[i] = KsAddClumpVertex(c, fx(corners[i][0]), fx(corners[i][1]), fx(-1.5));
    EXPECT_NE(KsAddClumpPolygon(c, 6, face), nullptr);
    EXPECT_EQ(c->decomposedPolygons->count, 1);
    KsMaterial* m = KsCreateMaterial();
    KsSetMaterialTexture(m, t);
    KsSetMaterialTextureModes(m, 0);   // texels drawn as they are
    KsSetClumpMaterial(c, m);
    KsDestroyMaterial(m);
    return c;
}

//------------------------------------------------------------------------------------------
// Scene iteration: a callback destroys the clump it is given, children included
//------------------------------------------------------------------------------------------

std::set<const KsClump*> gGone;
int32_t gVisits = 0;

// Destroys every clump it is given that has children, and with it the whole hierarchy below.
KsClump* destroyParents(KsClump* c) {
    EXPECT_EQ(gGone.count(c), 0u) << "a destroyed clump was handed to the callback";
    ++gVisits;
    if (c->firstChild == nullptr) return c;
    std::vector<KsClump*> tree{c};
    for (size_t i = 0; i < tree.size(); ++i)
        for (KsClump* k = tree[i]->firstChild; k != nullptr; k = k->nextSibling) tree.push_back(k);
    gGone.insert(tree.begin(), tree.end());
    KsDestroyClump(c);
    return c;
}

KsClump* countVisit(KsClump* c) {
    ++gVisits;
    return c;
}

void iteratorSkipsClumpsDestroyedBeforeTheirTurn() {
    OpenLibrary library;
    KsScene* scene = KsCreateScene();
    // Hierarchies of a parent with children and grandchildren, the children attached once the
    // parent is in the scene, so that they come after it in the iteration's order.
    for (int32_t i = 0; i < 4; ++i) {
        KsClump* parent = ksQuadBoxClump(i, 0, -5, i + 1, 1, -4);
        KsAddClumpToScene(scene, parent);
        for (int32_t k = 0; k < 3; ++k) {
            KsClump* child = k == 1 ? ksEmptyClump() : ksQuadBoxClump(i, k, -7, i + 1, k + 1, -6);
            KsAddChildClump(parent, child);
            KsAddChildClump(child, ksQuadBoxClump(i, k, -9, i + 1, k + 1, -8));
        }
    }
    KsClump* kept = ksQuadBoxClump(5, 5, -5, 6, 6, -4);
    KsAddClumpToScene(scene, kept);
    gGone.clear();
    gVisits = 0;
    EXPECT_EQ(KsForAllClumpsInScene(scene, destroyParents), scene);
    expectNoCode();
    EXPECT_EQ(gVisits, 5);   // each parent, and the lone clump
    // Only the lone clump is left.
    gGone.clear();
    gVisits = 0;
    EXPECT_EQ(KsForAllClumpsInScene(scene, countVisit), scene);
    EXPECT_EQ(gVisits, 1);
    EXPECT_EQ(KsDestroyScene(scene), 1);
}

//------------------------------------------------------------------------------------------
// Iterations whose callbacks destroy what is still to come, or close the library
//------------------------------------------------------------------------------------------

std::vector<const void*> gSeen;   // the items handed to the callback, in order
const void* gVictim = nullptr;    // destroyed by the next call, before its own turn
bool gCloseOnCall = false;        // the next call closes the library

// Each reads the record it is given, which shows a freed one under the sanitizers.
void readItem(const KsLight* l) { EXPECT_NE(KsGetLightType(l), 0); }
void readItem(const KsOverlay* o) { EXPECT_NE(KsGetOverlayType(o), 0); }
void readItem(const KsPolygon* p) { EXPECT_GE(KsGetPolygonVertexCount(p), 3); }
void readItem(const KsClump* c) { EXPECT_GE(KsGetClumpChildCount(c), 0); }
void readItem(const KsTexture* t) { EXPECT_GE(KsGetTextureFrameCount(t), 1); }
void destroyItem(KsLight* l) { EXPECT_EQ(KsDestroyLight(l), -1); }
void destroyItem(KsOverlay* o) { EXPECT_EQ(KsDestroyOverlay(o), -1); }
void destroyItem(KsPolygon* p) { EXPECT_EQ(KsDestroyPolygon(p), -1); }
void destroyItem(KsClump* c) { EXPECT_EQ(KsDestroyClump(c), -1); }
void destroyItem(KsTexture* t) { EXPECT_EQ(KsDestroyTexture(t), -1); }

template <class T>
T* visit(T* item) {
    readItem(item);
    gSeen.push_back(item);
    if (const void* victim = gVictim) {
        gVictim = nullptr;
        destroyItem(static_cast<T*>(const_cast<void*>(victim)));
    }
    if (gCloseOnCall) {
        gCloseOnCall = false;
        EXPECT_EQ(KsClose(), -1);
    }
    return item;
}

template <class T>
T* visitWithData(T* item, intptr_t data) {
    EXPECT_EQ(data, 7);
    return visit(item);
}

template <class Owner, class T>
struct IteratorFamily {
    Owner* (*plain)(Owner*, T* (*)(T*));
    Owner* (*withData[4])(Owner*, T* (*)(T*, intptr_t), intptr_t);
};

template <class Owner, class T>
std::vector<const void*> itemsOf(const IteratorFamily<Owner, T>& family, Owner* owner) {
    gSeen.clear();
    EXPECT_EQ(family.plain(owner, visit<T>), owner);
    return gSeen;
}

// Through each of the five entry points in turn, the first call destroys the item one before
// the last; the walk hands the callback only items that still exist, every one of them, and
// answers success. A plain walk afterwards (the correct use) finds the same survivors.
template <class Owner, class T>
void eachEntryPointSkipsTheDestroyed(const IteratorFamily<Owner, T>& family, Owner* owner) {
    for (int32_t k = 0; k < 5; ++k) {
        const std::vector<const void*> before = itemsOf(family, owner);
        ASSERT_GE(before.size(), 3u);
        gSeen.clear();
        gVictim = before[before.size() - 2];
        Owner* result = k == 0 ? family.plain(owner, visit<T>) : family.withData[k - 1](owner, visitWithData<T>, 7);
        EXPECT_EQ(result, owner) << k;
        expectNoCode();
        const std::vector<const void*> seen = gSeen;
        const std::vector<const void*> after = itemsOf(family, owner);
        EXPECT_LT(after.size(), before.size()) << k;
        std::vector<const void*> expected;   // the first item, and every item still there
        for (const void* item : before)
            if (item == before[0] || std::find(after.begin(), after.end(), item) != after.end()) expected.push_back(item);
        EXPECT_EQ(seen, expected) << k;
    }
}

// An iterator and its four variants that pass a data word, named after the plain one.
#define KS_ITERATOR_FAMILY(Owner, T, plain)                                                   \
    IteratorFamily<Owner, T> {                                                                \
        plain, { plain##WithArg, plain##WithArg2, plain##WithValue, plain##WithData }          \
    }
const auto kLightIterators = KS_ITERATOR_FAMILY(KsScene, KsLight, KsForAllLightsInScene);
const auto kOverlayIterators = KS_ITERATOR_FAMILY(KsClump, KsOverlay, KsForAllClumpOverlays);
const auto kPolygonIterators = KS_ITERATOR_FAMILY(KsClump, KsPolygon, KsForAllClumpPolygons);
const auto kHierarchyIterators = KS_ITERATOR_FAMILY(KsClump, KsClump, KsForAllClumpsInHierarchy);
#undef KS_ITERATOR_FAMILY

KsOverlay* noDrawing(KsOverlay* o, KsImage*, KsRect*, intptr_t) { return o; }

KsClump* clumpWithOverlays(int32_t count) {
    KsClump* c = boxInView();
    for (int32_t i = 0; i < count; ++i)
        KsAddOverlayToClump(c, KsCreateOverlay(KS_OVERLAY_VIEWPORT, 0, i, i, 4, 4, noDrawing));
    return c;
}

// A root with three children, each with two children of its own.
KsClump* threeLevelHierarchy() {
    KsClump* root = ksEmptyClump();
    for (int32_t i = 0; i < 3; ++i) {
        KsClump* child = ksEmptyClump();
        KsAddChildClump(root, child);
        for (int32_t k = 0; k < 2; ++k) KsAddChildClump(child, ksEmptyClump());
    }
    return root;
}

void lightIteratorsSkipLightsDestroyedBeforeTheirTurn() {
    OpenLibrary library;
    KsScene* scene = KsCreateScene();
    for (int32_t i = 0; i < 8; ++i) {
        KsLight* light = KsCreateLight(KS_POINT_LIGHT, 0, i * KS_FIXED_ONE, 0, KS_FIXED_ONE);
        if (i % 3 == 0) KsSetLightState(light, KS_LIGHT_OFF);   // both lists
        KsAddLightToScene(scene, light);
    }
    eachEntryPointSkipsTheDestroyed(kLightIterators, scene);
    EXPECT_EQ(KsGetSceneLightCount(scene), 3);
    EXPECT_EQ(KsDestroyScene(scene), 1);
    expectNoCode();
}

void overlayIteratorsSkipOverlaysDestroyedBeforeTheirTurn() {
    OpenLibrary library;
    KsClump* c = clumpWithOverlays(8);
    eachEntryPointSkipsTheDestroyed(kOverlayIterators, c);
    EXPECT_EQ(KsCountClumpOverlays(c), 3);
    EXPECT_EQ(KsDestroyClump(c), -1);
    expectNoCode();
}

void polygonIteratorsSkipPolygonsDestroyedBeforeTheirTurn() {
    OpenLibrary library;
    KsClump* c = ksBoxClump(-1, -1, -4, 1, 1, -2);
    eachEntryPointSkipsTheDestroyed(kPolygonIterators, c);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 7);
    // The correct use: a walk that destroys each polygon it is given empties the clump.
    gSeen.clear();
    EXPECT_EQ(KsForAllClumpPolygons(c, [](KsPolygon* p) { return KsDestroyPolygon(p) != 0 ? p : nullptr; }), c);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 0);
    expectNoCode();
}

// A later sibling destroyed (children first, so one before the last is the root's last
// child, whose own children were visited already), then the root itself while its children
// are being visited, which leaves nothing more to visit.
void hierarchyIteratorsSkipClumpsDestroyedBeforeTheirTurn() {
    OpenLibrary library;
    KsClump* root = threeLevelHierarchy();
    KsAddChildClump(root, ksEmptyClump());
    KsAddChildClump(root, ksEmptyClump());
    eachEntryPointSkipsTheDestroyed(kHierarchyIterators, root);

    const std::vector<const void*> before = itemsOf(kHierarchyIterators, root);
    gSeen.clear();
    gVictim = root;
    EXPECT_EQ(KsForAllClumpsInHierarchy(root, visit<KsClump>), root);   // the value given back, not to be used
    EXPECT_EQ(gSeen, std::vector<const void*>{before[0]});
    expectNoCode();
    KsClump* again = threeLevelHierarchy();
    EXPECT_EQ(itemsOf(kHierarchyIterators, again).size(), 10u);
    expectNoCode();
}

// A clump that the test destroys is no result, even when the test says it is; the search goes
// on after it (its children went with it).
KsClump* destroyTarget(KsClump* c, intptr_t target, bool claim) {
    gSeen.push_back(c);
    if (reinterpret_cast<KsClump*>(target) != c) return nullptr;
    EXPECT_EQ(KsDestroyClump(c), -1);
    return claim ? c : nullptr;
}
KsClump* destroyAndClaim(KsClump* c, intptr_t target) { return destroyTarget(c, target, true); }
KsClump* destroyQuietly(KsClump* c, intptr_t target) { return destroyTarget(c, target, false); }

void findSkipsTheClumpItsTestDestroyed() {
    OpenLibrary library;
    for (auto* find : {KsFindClumpInHierarchyWithArg, KsFindClumpInHierarchyWithArg2, KsFindClumpInHierarchyWithValue,
                       KsFindClumpInHierarchyWithData}) {
        for (auto* test : {destroyAndClaim, destroyQuietly}) {
            KsClump* root = threeLevelHierarchy();
            gSeen.clear();
            EXPECT_EQ(find(root, test, reinterpret_cast<intptr_t>(root->firstChild)), nullptr);
            EXPECT_EQ(gSeen.size(), 8u);   // the root, its first child (not that child's two), the other six
            expectNoCode();
            // The root destroyed by its own test: nothing is left to search.
            gSeen.clear();
            EXPECT_EQ(find(root, test, reinterpret_cast<intptr_t>(root)), nullptr);
            EXPECT_EQ(gSeen.size(), 1u);
            expectNoCode();
        }
    }
    // The correct use: a test that destroys nothing finds its clump.
    KsClump* tree = threeLevelHierarchy();
    KsClump* second = tree->firstChild->nextSibling;
    KsSetClumpTag(second, 5);
    EXPECT_EQ(KsFindClumpByTag(tree, 5), second);
    expectNoCode();
}

// Closing the library from a callback: everything the close destroys is skipped, the walk
// ends without reading freed records and answers its success value (the owner given, which
// must not be used afterwards), and the library opens again.
void closeFromIteratorCallbacks() {
    struct Walk {
        const char* name;
        bool (*run)();   // makes its items, walks them with a closing callback; true on success
    };
    static const Walk walks[] = {
        {"lights", [] {
             for (int32_t i = 0; i < 4; ++i) KsCreateLight(KS_POINT_LIGHT, 0, 0, i * KS_FIXED_ONE, KS_FIXED_ONE);
             return KsForAllLightsInScene(KsGetDefaultScene(), visit<KsLight>) != nullptr;
         }},
        {"clumps", [] {
             for (int32_t i = 0; i < 4; ++i) boxInView();
             return KsForAllClumpsInScene(KsGetDefaultScene(), visit<KsClump>) != nullptr;
         }},
        {"overlays", [] { return KsForAllClumpOverlays(clumpWithOverlays(4), visit<KsOverlay>) != nullptr; }},
        {"polygons", [] { return KsForAllClumpPolygons(boxInView(), visit<KsPolygon>) != nullptr; }},
        {"hierarchy", [] { return KsForAllClumpsInHierarchy(threeLevelHierarchy(), visit<KsClump>) != nullptr; }},
        {"find", [] { return KsFindClumpInHierarchy(threeLevelHierarchy(), visit<KsClump>) != nullptr; }},
        {"textures", [] {
             for (const char* name : {"a", "b", "c"})
                 KsAddTextureToDictionary(ks::textureStack().dictionaries[0], name, texture(8));
             return KsForAllTextures(visit<KsTexture>) != 0;
         }},
    };
    for (const Walk& walk : walks) {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1) << walk.name;
        gSeen.clear();
        gCloseOnCall = true;
        const bool succeeded = walk.run();
        // A search finds nothing: the clump its test closed the library on is gone.
        EXPECT_EQ(succeeded, std::string(walk.name) != "find") << walk.name;
        EXPECT_EQ(gSeen.size(), 1u) << walk.name;
        expectNoCode();
        // The correct use: the library opens again and the same walk goes through.
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1) << walk.name;
        gSeen.clear();
        EXPECT_TRUE(walk.run()) << walk.name;
        EXPECT_FALSE(gSeen.empty()) << walk.name;
        expectNoCode();
        KsClose();
    }
}

//------------------------------------------------------------------------------------------
// Textures destroyed while polygons and materials use them
//------------------------------------------------------------------------------------------

void polygonsLetGoOfADestroyedTexture() {
    OpenLibrary library(8);
    KsCamera* camera = viewingCamera();
    KsTexture* t = texture(8);
    ASSERT_NE(t, nullptr);
    KsClump* c = texturedBox(t);
    KsSetMaterialTexture(KsCurrentMaterial(), t);
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);

    EXPECT_EQ(KsDestroyTexture(t), -1);
    expectNoCode();
    for (const KsTexture* used : texturesOf(c)) EXPECT_EQ(used, nullptr);
    EXPECT_EQ(KsGetMaterialTexture(KsCurrentMaterial()), nullptr);
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);   // draws untextured
    expectNoCode();

    // Textures of a dictionary popped from the stack go the same way.
    ASSERT_EQ(KsPushTextureDictionary(), -1);
    KsTexture* listed = texture(8);
    const KsTextureDictionaryStack& stack = ks::textureStack();
    ASSERT_EQ(KsAddTextureToDictionary(stack.dictionaries[stack.count - 1], "listed", listed), listed);
    KsClump* other = texturedBox(listed);
    EXPECT_EQ(KsPopTextureDictionary(), -1);
    for (const KsTexture* used : texturesOf(other)) EXPECT_EQ(used, nullptr);
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);
    expectNoCode();

    // A new texture on the same polygons is drawn.
    KsTexture* again = texture(8);
    KsMaterial* m = KsCreateMaterial();
    KsSetMaterialTexture(m, again);
    EXPECT_EQ(KsSetClumpMaterial(c, m), c);
    KsDestroyMaterial(m);
    for (const KsTexture* used : texturesOf(c)) EXPECT_EQ(used, again);
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);
    EXPECT_TRUE(ksTestZBufferGuardsIntact());
    EXPECT_EQ(KsDestroyTexture(again), -1);
    expectNoCode();
}

//------------------------------------------------------------------------------------------
// Materials, images and dictionaries the library owns
//------------------------------------------------------------------------------------------

void stackMaterialsAreNotDestroyedAsFreeStanding() {
    OpenLibrary library;
    EXPECT_EQ(KsDestroyMaterial(KsCurrentMaterial()), 0);
    expectCode(KS_E_MATERIAL_IS_POLYGON);
    KsMaterial* pushed = KsPushMaterial();
    EXPECT_EQ(KsDestroyMaterial(pushed), 0);
    expectCode(KS_E_MATERIAL_IS_POLYGON);
    KsPopMaterial();
    EXPECT_EQ(KsDestroyMaterial(pushed), 0);   // kept above the top for reuse: still the stack's
    expectCode(KS_E_MATERIAL_IS_POLYGON);
    EXPECT_NE(KsSetMaterialColor(KsCurrentMaterial(), KS_FIXED_ONE, 0, 0), nullptr);
    EXPECT_EQ(KsDestroyMaterial(KsCreateMaterial()), -1);
    expectNoCode();
}

void deviceRasterIsNotDestroyedAsAnImage() {
    OpenLibrary library(8);
    KsCamera* camera = viewingCamera();
    ASSERT_NE(KsGetCameraRaster(camera), nullptr);
    EXPECT_EQ(KsDestroyImage(KsGetCameraRaster(camera)), 0);
    expectCode(KS_E_IMAGE_IN_USE);
    boxInView();
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);
    EXPECT_EQ(KsDestroyImage(KsCreateImage(4, 4, 8)), -1);
    expectNoCode();
}

void cameraImagesInUseAreNotDestroyed() {
    OpenLibrary library(8);
    KsImage* raster = KsCreateImage(kWidth, kHeight, 8);
    KsCamera* camera = viewingCamera(raster);
    KsImage* backdrop = KsCreateImage(kWidth, kHeight, 8);
    std::memset(backdrop->pixels, 7, size_t(backdrop->stride) * size_t(backdrop->height));
    KsSetCameraBackdrop(camera, backdrop);
    KsSetCameraBackdropViewport(camera, 0, 0, kWidth, kHeight);
    EXPECT_EQ(KsDestroyImage(raster), 0);
    expectCode(KS_E_IMAGE_IN_USE);
    EXPECT_EQ(KsDestroyImage(backdrop), 0);
    expectCode(KS_E_IMAGE_IN_USE);
    boxInView();
    EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);
    EXPECT_EQ(raster->pixels[0], 7);   // the backdrop was tiled into the application's raster
    // Once the camera lets go of them, both can go.
    KsSetCameraBackdrop(camera, nullptr);
    EXPECT_EQ(KsDestroyImage(backdrop), -1);
    EXPECT_EQ(KsDestroyCamera(camera), -1);
    EXPECT_EQ(KsDestroyImage(raster), -1);
    expectNoCode();
}

void stackDictionariesAreNotDestroyedDirectly() {
    OpenLibrary library;
    KsTexture* t = texture(8);
    const KsTextureDictionaryStack& stack = ks::textureStack();
    ASSERT_EQ(KsAddTextureToDictionary(stack.dictionaries[0], "base", t), t);
    EXPECT_EQ(KsDestroyTextureDictionary(t->dictionary), 0);
    expectCode(KS_E_INTERNAL);
    EXPECT_EQ(KsFindTextureNameIndex(stack.dictionaries[0], "base"), 0);
    KsTextureDictionary* own = KsCreateTextureDictionary();
    KsTexture* loose = texture(8);
    ASSERT_EQ(KsAddTextureToDictionary(own, "loose", loose), loose);
    EXPECT_EQ(KsDestroyTextureDictionary(own), -1);
    expectNoCode();
}

//------------------------------------------------------------------------------------------
// Cameras destroyed by an overlay callback during their own update
//------------------------------------------------------------------------------------------

KsCamera* gDoomed = nullptr;
int32_t gOverlayCalls = 0;

KsOverlay* destroyTheCamera(KsOverlay* o, KsImage*, KsRect*, intptr_t) {
    ++gOverlayCalls;
    if (gDoomed != nullptr) {
        EXPECT_EQ(KsDestroyCamera(gDoomed), -1);
    }
    gDoomed = nullptr;
    return o;
}

void overlayCallbackDestroysTheCameraBeingUpdated() {
    OpenLibrary library(8);
    KsClump* c = boxInView();
    for (int32_t i = 0; i < 3; ++i)
        KsAddOverlayToClump(c, KsCreateOverlay(KS_OVERLAY_CLUMP_RECT, 0, 0, 0, 8, 8, destroyTheCamera));
    KsCamera* camera = viewingCamera();
    gDoomed = camera;
    gOverlayCalls = 0;
    KsBeginCameraUpdate(camera);
    KsRenderScene(KsGetDefaultScene());
    EXPECT_EQ(KsEndCameraUpdate(camera), nullptr);   // the camera is gone
    expectNoCode();
    EXPECT_EQ(gOverlayCalls, 1);                     // its queue went with it
    EXPECT_EQ(KsCurrentCamera, nullptr);

    KsCamera* next = viewingCamera();
    gOverlayCalls = 0;
    EXPECT_NE(frame(next, KsGetDefaultScene()), nullptr);
    EXPECT_EQ(gOverlayCalls, 3);
    expectNoCode();
}

//------------------------------------------------------------------------------------------
// Open, close and the device
//------------------------------------------------------------------------------------------

void secondOpenIsRefused() {
    OpenLibrary library;
    KsCamera* camera = viewingCamera();
    EXPECT_EQ(KsOpen("NullDevice", nullptr), 0);
    expectCode(KS_E_INTERNAL);
    EXPECT_EQ(KsOpenWithOptions("NullDevice", nullptr, 0, nullptr), 0);
    expectCode(KS_E_INTERNAL);
    // The library is still open as before.
    EXPECT_NE(KsSetCameraPosition(camera, 0, 0, KS_FIXED_ONE), nullptr);
    EXPECT_NE(KsCreateClump(8, 12), nullptr);
    KsClose();
    EXPECT_EQ(KsOpen("NullDevice", nullptr), -1);   // after a close, opening works again
    expectNoCode();
}

void deviceCallsWithoutAnOpenLibrary() {
    for (int round = 0; round < 2; ++round) {   // before the first open here, then after a close
        intptr_t answer = 99;
        EXPECT_EQ(KsQueryDevice(KS_QUERY_DEPTH, &answer), 0);
        expectCode(KS_E_NO_DEVICE);
        EXPECT_EQ(answer, 99);
        EXPECT_EQ(KsControlDevice(1, 0, nullptr), 0);
        expectCode(KS_E_NO_DEVICE);
        EXPECT_EQ(KsCreateCamera(kWidth, kHeight, nullptr), nullptr);
        expectCode(KS_E_NO_DEVICE);
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        EXPECT_EQ(KsQueryDevice(KS_QUERY_DEPTH, &answer), -1);
        EXPECT_EQ(answer, 8);
        EXPECT_NE(KsCreateCamera(kWidth, kHeight, nullptr), nullptr);
        expectNoCode();
        KsClose();
    }
}

void nullDeviceQueryNeedsAnAnswerWord() {
    OpenLibrary library;
    for (int32_t code : {1, 2, 3, 4}) {   // depth, indexed, palette, and one it does not answer
        EXPECT_EQ(KsQueryDevice(code, nullptr), 0);
        expectCode(KS_E_NULL_ARGUMENT);
        EXPECT_EQ(KsNullQuery(code, nullptr), 0);
        expectCode(KS_E_NULL_ARGUMENT);
    }
    intptr_t answer = 0;
    EXPECT_EQ(KsQueryDevice(KS_QUERY_INDEXED, &answer), -1);
    EXPECT_EQ(answer, 0);
    expectNoCode();
}

void camerasTooLargeForTheArithmeticAreRefused() {
    OpenLibrary library;
    for (auto [w, h] : {std::pair{100000, 10}, {10, 100000}, {-1, 10}, {10, -5}, {16385, 16385}}) {
        EXPECT_EQ(KsCreateCamera(w, h, nullptr), nullptr) << w << " x " << h;
        expectCode(KS_E_OUT_OF_RANGE);
    }
    // The largest camera that is accepted draws a clump without overflow.
    KsCamera* wide = KsCreateCamera(16384, 16384, nullptr);
    ASSERT_NE(wide, nullptr);
    KsSetCameraViewport(wide, 0, 0, 16384, 16384);
    ksQuadBoxClump(-1000, -1000, -4, 1000, 1000, -2);
    EXPECT_NE(frame(wide, KsGetDefaultScene()), nullptr);
    expectNoCode();
}

void textureDepthMustBeTheDisplays() {
    for (int32_t display : {8, 16}) {
        OpenLibrary library(display);
        for (int32_t depth : {8, 16, 24}) {
            if (depth == display) continue;
            KsImage* image = KsCreateImage(128, 128, depth);
            KsTexture* t = KsCreateTexture();
            EXPECT_EQ(KsSetTextureImage(t, image), nullptr) << depth << " on " << display;
            expectCode(KS_E_DEPTH_MISMATCH);
            EXPECT_EQ(KsCreateTextureFromImage(image), nullptr);
            expectCode(KS_E_DEPTH_MISMATCH);
            EXPECT_EQ(KsDestroyImage(image), -1);
            EXPECT_EQ(KsDestroyTexture(t), -1);
        }
        KsTexture* right = texture(display);
        ASSERT_NE(right, nullptr);
        KsClump* c = texturedBox(right);
        KsCamera* camera = viewingCamera();
        EXPECT_NE(frame(camera, KsGetDefaultScene()), nullptr);
        // The box's textured faces reach the middle of the raster.
        const KsImage& raster = camera->deviceImage;
        const uint8_t* middle = raster.pixels + (kHeight / 2) * raster.stride + (kWidth / 2) * (display / 8);
        EXPECT_EQ(middle[0], 0x5A) << display;
        if (display == 16) {
            EXPECT_EQ(middle[1], 0x5A);
        }
        EXPECT_EQ(KsDestroyClump(c), -1);
        EXPECT_EQ(KsDestroyTexture(right), -1);
        expectNoCode();
    }
    // A device that draws nothing takes any depth the frames know.
    OpenLibrary library;
    KsTexture* t = texture(16);
    EXPECT_NE(t, nullptr);
    EXPECT_EQ(KsDestroyTexture(t), -1);
}

//------------------------------------------------------------------------------------------
// A MetaDevice triangle callback that edits the clump being drawn
//------------------------------------------------------------------------------------------

KsClump* gDrawn = nullptr;
KsScene* gDrawnScene = nullptr;
int32_t gTriangles = 0;
std::vector<int32_t> gRefusals;

void* createBuffer(int32_t, int32_t) { return new int32_t(0); }
void describeBuffer(void*, KsImage* image) {
    image->width = kWidth;
    image->height = kHeight;
    image->depth = 8;
}
void destroyBuffer(void* handle) { delete static_cast<int32_t*>(handle); }
int32_t colorToPixel(const KsColor*) { return 0; }
void pixelToColor(int32_t, KsColor* out) { *out = KsColor{0, 0, 0}; }
int32_t shadeIndex(int32_t pixel, int32_t level) { return (pixel << 8) + level; }
void bufferCall(void*) {}
void clearRect(void*, const KsRect*, int32_t) {}
void showRect(void*, const KsRect*, int32_t) {}

// Each of these edits would pull the clump (or its polygon list) from under the drawing.
void editTheDrawnClump(KsMetaTriangle*) {
    ++gTriangles;
    if (gDrawn == nullptr) return;
    int32_t triangle[3] = {1, 2, 3};
    KsDestroyClump(gDrawn);
    gRefusals.push_back(KsGetAndClearError());
    KsAddClumpPolygon(gDrawn, 3, triangle);
    gRefusals.push_back(KsGetAndClearError());
    KsAddClumpVertex(gDrawn, 0, 0, 0);
    gRefusals.push_back(KsGetAndClearError());
    KsDestroyPolygon(static_cast<KsPolygon*>(gDrawn->decomposedPolygons->items[0]));   // a whole quad
    gRefusals.push_back(KsGetAndClearError());
    if (gDrawnScene != nullptr) {
        KsDestroyScene(gDrawnScene);
        gRefusals.push_back(KsGetAndClearError());
    }
    gDrawn = nullptr;
}

void metaDeviceCallbackCannotEditTheClumpBeingDrawn() {
    KsMetaDescriptor d{32,         createBuffer, describeBuffer, destroyBuffer,     colorToPixel, pixelToColor,
                       shadeIndex, bufferCall,   clearRect,      editTheDrawnClump, bufferCall,   showRect};
    ASSERT_EQ(KsOpen("MetaDevice", &d), -1);
    KsCamera* camera = viewingCamera();
    KsScene* scene = KsCreateScene();
    KsClump* c = boxInView();
    KsAddClumpToScene(scene, c);
    gDrawn = c;
    gDrawnScene = scene;
    gRefusals.clear();
    gTriangles = 0;
    EXPECT_NE(frame(camera, scene), nullptr);
    EXPECT_GT(gTriangles, 1);   // the drawing went on after the callback's attempts
    EXPECT_EQ(gRefusals, std::vector<int32_t>(5, KS_E_INTERNAL));
    expectNoCode();

    // Directly drawn clumps are protected too.
    gDrawn = c;
    gDrawnScene = nullptr;
    gRefusals.clear();
    KsBeginCameraUpdate(camera);
    EXPECT_EQ(KsRenderClump(c), c);
    KsEndCameraUpdate(camera);
    EXPECT_EQ(gRefusals, std::vector<int32_t>(4, KS_E_INTERNAL));

    // Outside the drawing the same edits work.
    int32_t triangle[3] = {1, 2, 3};
    EXPECT_NE(KsAddClumpPolygon(c, 3, triangle), nullptr);
    EXPECT_NE(KsAddClumpVertex(c, 0, 0, 0), 0);
    EXPECT_EQ(KsDestroyClump(c), -1);
    EXPECT_EQ(KsDestroyScene(scene), 1);
    expectNoCode();
    KsClose();
}

//------------------------------------------------------------------------------------------
// Calls a MetaDevice triangle callback makes while a frame is being drawn
//------------------------------------------------------------------------------------------
// The frame draws a scene (the default one, or an application's) holding a textured box in
// precomputed order that the screen's left edge cuts, with a child box below it. The first
// triangle of the textured box (of a polygon the edge cuts) makes one call. A call that would change what the frame draws is
// refused: its failure value, KS_E_INTERNAL and nothing else; the frame then draws exactly
// the triangles a frame without the call draws, and afterwards the same call works.

struct Drawing {
    KsCamera* camera = nullptr;
    KsCamera* spare = nullptr;          // a camera no update uses
    KsScene* scene = nullptr;           // the scene drawn
    bool ownScene = false;              // an application's, not the default one
    KsClump* drawn = nullptr;           // its root: textured, in precomputed order, cut by the edge
    KsClump* child = nullptr;           // the root's child
    KsScene* elsewhere = nullptr;       // an application scene not drawn
    KsClump* loose = nullptr;           // a root of it
    KsTexture* texture = nullptr;       // the root's, listed in a pushed dictionary
    FILE* script = nullptr;             // a one-triangle model
    KsMetaDescriptor descriptor{};
};

struct Triangle {
    int32_t x[3], y[3];
    const KsTexture* texture;
    bool operator==(const Triangle&) const = default;
};

Drawing gDrawing;
std::vector<Triangle> gFrame;           // the triangles of the frame, in order
bool (*gCall)(Drawing&) = nullptr;      // made at the first textured triangle, then cleared
bool gCallAnswered = false;             // the call gave its failure value
int32_t gCallCode = 0;                  // the code it left

void recordTriangle(KsMetaTriangle* t) {
    Triangle r{};
    for (int i = 0; i < 3; ++i) {
        r.x[i] = t->vertex[i].x;
        r.y[i] = t->vertex[i].y;
    }
    r.texture = t->texture;
    if (t->texture != nullptr) {
        EXPECT_EQ(t->texture->image->width, 128);   // still alive
    }
    gFrame.push_back(r);
    if (bool (*call)(Drawing&) = gCall; call != nullptr && t->texture != nullptr) {
        gCall = nullptr;
        gCallAnswered = call(gDrawing);
        gCallCode = KsGetAndClearError();
    }
}

KsTexture* texturedWith(KsClump* c, KsTexture* t) {
    KsMaterial* m = KsCreateMaterial();
    KsSetMaterialTexture(m, t);
    KsSetClumpMaterial(c, m);
    KsDestroyMaterial(m);
    return t;
}

void openDrawing(Drawing& d, bool defaultScene) {
    d.descriptor = {32,         createBuffer, describeBuffer, destroyBuffer,  colorToPixel, pixelToColor,
                    shadeIndex, bufferCall,   clearRect,      recordTriangle, bufferCall,   showRect};
    ASSERT_EQ(KsOpen("MetaDevice", &d.descriptor), -1);
    d.camera = viewingCamera();
    d.spare = viewingCamera();
    d.ownScene = !defaultScene;
    d.scene = defaultScene ? KsGetDefaultScene() : KsCreateScene();
    d.drawn = ksBoxClump(-6, -1, -4, 1, 1, -2);   // crosses the left edge
    KsBuildClumpOrder(d.drawn);
    ASSERT_NE(d.drawn->orderedPolygons, nullptr);
    ASSERT_EQ(KsPushTextureDictionary(), -1);
    d.texture = texture(8);
    const KsTextureDictionaryStack& stack = ks::textureStack();
    KsAddTextureToDictionary(stack.dictionaries[stack.count - 1], "wall", d.texture);
    texturedWith(d.drawn, d.texture);
    d.child = ksQuadBoxClump(1.5, -1, -5, 2.5, 0, -4);
    KsAddChildClump(d.drawn, d.child);
    if (!defaultScene) KsAddClumpToScene(d.scene, d.drawn);
    d.elsewhere = KsCreateScene();
    d.loose = ksQuadBoxClump(0, 0, -5, 1, 1, -4);
    KsAddClumpToScene(d.elsewhere, d.loose);
    d.script = std::tmpfile();
    std::fputs("modelbegin\nclumpbegin\nvertex 0 0 -3\nvertex 1 0 -3\nvertex 0 1 -3\ntriangle 1 2 3\n"
               "clumpend\nmodelend\n", d.script);
    std::rewind(d.script);
    expectNoCode();
}

void closeDrawing(Drawing& d) {
    if (d.ownScene) KsDestroyScene(d.scene);   // also after a close
    KsDestroyScene(d.elsewhere);
    std::fclose(d.script);
    KsClose();
    d = Drawing{};
}

std::vector<Triangle> drawFrame(Drawing& d) {
    gFrame.clear();
    KsBeginCameraUpdate(d.camera);
    KsClearCameraViewport(d.camera);
    EXPECT_EQ(KsRenderScene(d.scene), d.scene);
    EXPECT_EQ(KsEndCameraUpdate(d.camera), d.camera);
    KsShowCameraRasters(d.camera, 0);
    return gFrame;
}

int32_t countClumps(KsClump* c) {
    int32_t n = 1;
    for (KsClump* k = c->firstChild; k != nullptr; k = k->nextSibling) n += countClumps(k);
    return n;
}

// What draw gives, made between the begin and the end of an update of the frame's camera.
template <class Draw>
bool inUpdate(Drawing& d, Draw draw) {
    KsBeginCameraUpdate(d.camera);
    const bool ok = draw();
    KsEndCameraUpdate(d.camera);
    return ok;
}

// A pick of the frame's scene or of its root at a pixel of the textured box: 1 found, -1
// nothing found, 0 refused.
template <class Subject>
int32_t picked(Drawing& d, KsPickResult* (*pick)(Subject*, int32_t, int32_t, KsCamera*, KsPickResult*)) {
    KsPickResult r{};
    Subject* subject;
    if constexpr (std::is_same_v<Subject, KsScene>) {
        subject = d.scene;
    } else {
        subject = d.drawn;
    }
    if (pick(subject, 20, 24, d.camera, &r) != &r) return 0;
    return r.found == 1 ? 1 : -1;
}

struct DrawingCase {
    const char* name;
    bool (*call)(Drawing&);             // true when it answered its failure value
    bool (*again)(Drawing&);            // the same call after the frame: true when it worked
    bool defaultSceneOnly = false;      // the call touches the drawing only when it draws the default scene
};

const DrawingCase kDrawingCases[] = {
    // Hints and the precomputed order.
    {"HintsCleared", [](Drawing& d) { return KsSetClumpHints(d.drawn, 0) == nullptr; },
     [](Drawing& d) { return KsSetClumpHints(d.drawn, 0) == d.drawn && d.drawn->orderedPolygons == nullptr; }},
    {"OrderHintsSet", [](Drawing& d) { return KsSetClumpOrderHints(d.drawn, KS_HINT_HS) == 0; },
     [](Drawing& d) { return KsSetClumpOrderHints(d.drawn, KS_HINT_HS) == -1; }},
    {"OrderFreed",
     [](Drawing& d) {
         KsFreeClumpOrder(d.drawn);
         return d.drawn->orderedPolygons != nullptr;
     },
     [](Drawing& d) {
         KsFreeClumpOrder(d.drawn);
         return d.drawn->orderedPolygons == nullptr;
     }},
    {"OrderRebuilt", [](Drawing& d) { return KsBuildPolygonOrder(d.drawn) == 0; },
     [](Drawing& d) { return KsBuildPolygonOrder(d.drawn) == -1; }},
    {"ContainerToggled", [](Drawing& d) { return KsAddClumpHints(d.child, KS_HINT_CONTAINER) == nullptr; },
     [](Drawing& d) { return KsAddClumpHints(d.child, KS_HINT_CONTAINER) == d.child; }},
    // Hierarchy and scene membership.
    {"ChildFromAnotherScene", [](Drawing& d) { return KsAddChildClump(d.drawn, d.loose) == nullptr; },
     [](Drawing& d) { return KsAddChildClump(d.drawn, d.loose) == d.drawn && KsGetClumpScene(d.loose) == d.scene; }},
    {"ChildTakenAway", [](Drawing& d) { return KsAddChildClump(d.loose, d.child) == nullptr; },
     [](Drawing& d) { return KsAddChildClump(d.loose, d.child) == d.loose && KsGetClumpScene(d.child) == d.elsewhere; }},
    {"ChildRemoved", [](Drawing& d) { return KsRemoveChildClump(d.child) == nullptr; },
     [](Drawing& d) { return KsRemoveChildClump(d.child) == d.child && d.drawn->firstChild == nullptr; }},
    {"ClumpNormalized", [](Drawing& d) { return KsNormalizeClump(d.drawn) == nullptr; },
     [](Drawing& d) { return KsNormalizeClump(d.drawn) == d.drawn; }},
    // New clumps in the drawn scene.
    {"ClumpCreated", [](Drawing&) { return KsCreateClump(8, 8) == nullptr; },
     [](Drawing&) { return KsCreateClump(8, 8) != nullptr; }, true},
    {"ScriptRead", [](Drawing& d) { return KsReadScript(d.script) == nullptr && std::ftell(d.script) == 0; },
     [](Drawing& d) { return KsReadScript(d.script) != nullptr; }, true},
    {"DrawnClumpDuplicated", [](Drawing& d) { return KsDuplicateClump(d.drawn) == nullptr; },
     [](Drawing& d) {
         KsClump* copy = KsDuplicateClump(d.drawn);
         return copy != nullptr && KsGetClumpScene(copy) == d.scene && countClumps(copy) == 2;
     }},
    // Drawing, picking and updates started again.
    {"SceneRendered", [](Drawing& d) { return KsRenderScene(d.scene) == nullptr; },
     [](Drawing& d) { return inUpdate(d, [&] { return KsRenderScene(d.scene) == d.scene; }); }},
    {"ScenePicked", [](Drawing& d) { return picked(d, KsPickScene) == 0; },
     [](Drawing& d) { return picked(d, KsPickScene) == 1; }},
    {"ClumpRendered", [](Drawing& d) { return KsRenderClump(d.child) == nullptr; },
     [](Drawing& d) { return inUpdate(d, [&] { return KsRenderClump(d.child) == d.child; }); }},
    {"ClumpPicked", [](Drawing& d) { return picked(d, KsPickClump) == 0; },
     [](Drawing& d) { return picked(d, KsPickClump) == 1; }},
    {"ClumpScreenRectTaken",
     [](Drawing& d) {
         int32_t x, y, w, h;
         return KsGetClumpScreenRect(d.child, d.spare, &x, &y, &w, &h) == nullptr;
     },
     [](Drawing& d) {
         int32_t x, y, w, h;
         return KsGetClumpScreenRect(d.child, d.spare, &x, &y, &w, &h) == d.child && w > 0;
     }},
    {"VertexProjected",
     [](Drawing& d) {
         int32_t x, y, seen;
         return KsProjectClumpVertex(d.child, 1, d.spare, &x, &y, &seen) == 0;
     },
     [](Drawing& d) {
         int32_t x, y, seen;
         return KsProjectClumpVertex(d.child, 1, d.spare, &x, &y, &seen) == 1 && seen == 1;
     }},
    {"OtherCameraBegun", [](Drawing& d) { return KsBeginCameraUpdate(d.spare) == nullptr; },
     [](Drawing& d) { return KsBeginCameraUpdate(d.spare) == d.spare && KsEndCameraUpdate(d.spare) == d.spare; }},
    {"CameraEnded", [](Drawing& d) { return KsEndCameraUpdate(d.camera) == nullptr; },
     [](Drawing& d) { return KsEndCameraUpdate(d.camera) == d.camera; }},
    // Textures, the device and the library.
    {"TextureOfCutPolygonDestroyed", [](Drawing& d) { return KsDestroyTexture(d.texture) == 0; },
     [](Drawing& d) { return KsDestroyTexture(d.texture) == -1 && d.drawn->renderPolygons->count > 0; }},
    {"TextureDictionaryPopped", [](Drawing&) { return KsPopTextureDictionary() == 0; },
     [](Drawing&) { return KsPopTextureDictionary() == -1; }},
    {"DeviceInstalled", [](Drawing&) { return KsInstallDevice(KsNullOpenDevice, nullptr, 0, nullptr) == 0; },
     [](Drawing& d) {
         KsDestroyCamera(d.camera);
         KsDestroyCamera(d.spare);
         return KsInstallDevice(KsNullOpenDevice, nullptr, 0, nullptr) != 0;
     }},
    {"DeviceClosed",
     [](Drawing&) {
         KsCloseDevice();
         return true;
     },
     [](Drawing&) { return KsClose() == -1; }},
    {"LibraryClosed", [](Drawing&) { return KsClose() == 0; }, [](Drawing&) { return KsClose() == -1; }},
};

class DrawingMisuse : public ::testing::TestWithParam<DrawingCase> {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { KsGetAndClearError(); }
};

TEST_P(DrawingMisuse, RefusedFrameCompleteThenCallWorks) {
    const DrawingCase& c = GetParam();
    for (bool defaultScene : {true, false}) {
        if (c.defaultSceneOnly && !defaultScene) continue;   // the call is allowed then
        SCOPED_TRACE(defaultScene ? "default scene drawn" : "application scene drawn");
        Drawing& d = gDrawing;
        openDrawing(d, defaultScene);
        struct Closer {
            Drawing& d;
            ~Closer() { closeDrawing(d); }
        } closer{d};
        const std::vector<Triangle> expected = drawFrame(d);
        ASSERT_GT(expected.size(), 6u);
        const int32_t clumps = KsGetSceneClumpCount(d.scene);
        const int32_t hints = d.drawn->hints;
        KsPolygon** order = d.drawn->orderedPolygons;

        gCall = c.call;
        gCallAnswered = false;
        gCallCode = 0;
        EXPECT_EQ(drawFrame(d), expected);
        EXPECT_EQ(gCall, nullptr);
        expectNoCode();
        EXPECT_TRUE(gCallAnswered);
        EXPECT_EQ(gCallCode, KS_E_INTERNAL);
        EXPECT_EQ(KsGetSceneClumpCount(d.scene), clumps);
        EXPECT_EQ(KsSceneChecker(d.scene).run(), "");
        EXPECT_EQ(d.drawn->hints, hints);
        EXPECT_EQ(d.drawn->orderedPolygons, order);
        EXPECT_EQ(drawFrame(d), expected);

        EXPECT_TRUE(c.again(d));
        expectNoCode();
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, DrawingMisuse, ::testing::ValuesIn(kDrawingCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Reading the scene being drawn is allowed: an iteration from the callback sees each of its
// clumps once, as it would outside the frame (while a frame is drawn, the scene's list of
// clumps waiting to be sorted holds the draw list).
TEST(DrawingMisuse, IterationOfTheDrawnSceneSeesEachClumpOnce) {
    static int32_t visits;
    for (bool defaultScene : {true, false}) {
        SCOPED_TRACE(defaultScene ? "default scene drawn" : "application scene drawn");
        Drawing& d = gDrawing;
        openDrawing(d, defaultScene);
        const int32_t clumps = KsGetSceneClumpCount(d.scene);
        visits = 0;
        gCall = [](Drawing& dr) {
            return KsForAllClumpsInScene(dr.scene, [](KsClump* c) {
                       ++visits;
                       return c;
                   }) != nullptr &&
                   KsGetSceneClumpCount(dr.scene) == visits;
        };
        gCallAnswered = false;
        drawFrame(d);
        EXPECT_TRUE(gCallAnswered);
        EXPECT_EQ(visits, clumps);
        expectNoCode();
        closeDrawing(d);
    }
}

//------------------------------------------------------------------------------------------
// Random hierarchy, scene and hint edits from the triangle callback
//------------------------------------------------------------------------------------------
// An application scene is drawn frame after frame; the first triangles of each frame edit
// clumps picked at random among it, another application scene and the default scene. An edit
// that involves the drawn scene is refused and changes nothing, so every frame draws the same
// triangles; any other edit is made (or refused for its own reason) and the scenes stay sound.

struct RandomEdits {
    uint32_t state = 12345;
    KsScene* drawn = nullptr;
    std::vector<KsClump*> clumps;
    std::vector<KsScene*> scenes;
    int32_t refused = 0, made = 0;

    uint32_t next(uint32_t n) {
        state = state * 1664525u + 1013904223u;
        return (state >> 8) % n;
    }
    KsClump* any() { return clumps[next(static_cast<uint32_t>(clumps.size()))]; }

    void edit() {
        KsClump* a = any();
        KsClump* b = any();
        KsScene* target = scenes[next(static_cast<uint32_t>(scenes.size()))];
        const int32_t kind = static_cast<int32_t>(next(8));
        // What an edit involves: the clumps it changes and the scene they would join.
        bool involves = KsGetClumpScene(a) == drawn || (kind == 3 && KsGetClumpScene(b) == drawn) ||
                        (kind == 5 && target == drawn);
        if (kind == 6) involves = involves || KsGetClumpScene(KsGetClumpRoot(a)) == drawn;
        const int32_t hints = a->hints;
        KsClump* const parent = a->parent;
        KsScene* const scene = KsGetClumpScene(a);
        bool answered = false;   // the failure value of the call
        switch (kind) {
            case 0: answered = KsSetClumpHints(a, static_cast<int32_t>(next(8))) == nullptr; break;
            case 1: answered = KsAddClumpHints(a, 1 << next(3)) == nullptr; break;
            case 2: answered = KsRemoveClumpHints(a, 1 << next(3)) == nullptr; break;
            case 3: answered = KsAddChildClump(a, b) == nullptr; break;
            case 4: answered = KsRemoveChildClump(a) == nullptr; break;
            case 5: answered = KsAddClumpToScene(target, KsGetClumpRoot(a)) == nullptr; break;
            case 6: answered = KsRemoveClumpFromScene(KsGetClumpRoot(a)) == nullptr; break;
            default: {   // moved where it is: its world matrix is brought up to date
                KsMatrix identity;
                KsSetMatrixIdentity(&identity);
                KsVector origin;
                answered = KsTransformClump(a, &identity, KS_COMBINE_REPLACE) == nullptr ||
                           KsGetClumpOrigin(a, &origin) == nullptr;
                involves = false;   // allowed while drawn: the scene is sorted again at its next pass
                break;
            }
        }
        const int32_t code = KsGetAndClearError();
        if (involves) {   // refused (a cycle is refused for what it is first)
            ++refused;
            EXPECT_TRUE(answered) << "edit " << kind;
            EXPECT_TRUE(code == KS_E_INTERNAL || (kind == 3 && code == KS_E_CLUMP_HAS_PARENT)) << "edit " << kind;
            EXPECT_EQ(a->hints, hints);
            EXPECT_EQ(a->parent, parent);
            EXPECT_EQ(KsGetClumpScene(a), scene);
        } else {
            made += code == 0 ? 1 : 0;
            EXPECT_NE(code, KS_E_INTERNAL) << "edit " << kind;
            EXPECT_EQ(answered, code != 0) << "edit " << kind;
        }
    }
};

RandomEdits* gEdits = nullptr;
int32_t gEditsLeft = 0;

void editAtRandom(KsMetaTriangle*) {
    ++gTriangles;
    if (gEditsLeft > 0) {
        --gEditsLeft;
        gEdits->edit();
    }
}

std::vector<const KsClump*> clumpsOf(KsScene* scene) {
    static std::vector<const KsClump*> seen;
    seen.clear();
    KsForAllClumpsInScene(scene, [](KsClump* c) {
        seen.push_back(c);
        return c;
    });
    std::sort(seen.begin(), seen.end());
    return seen;
}

TEST(DrawingMisuse, RandomEditsFromTheTriangleCallbackKeepEveryScene) {
    KsMetaDescriptor d{32,         createBuffer, describeBuffer, destroyBuffer, colorToPixel, pixelToColor,
                       shadeIndex, bufferCall,   clearRect,      editAtRandom,  bufferCall,   showRect};
    ASSERT_EQ(KsOpen("MetaDevice", &d), -1);
    struct Closer {
        ~Closer() { KsClose(); }
    } closer;
    KsCamera* camera = viewingCamera();
    RandomEdits edits;
    gEdits = &edits;
    edits.drawn = KsCreateScene();
    KsScene* other = KsCreateScene();
    edits.scenes = {edits.drawn, other, KsGetDefaultScene()};
    // Hierarchies of a root, a child and a grandchild in each scene, some in precomputed order.
    for (KsScene* scene : edits.scenes) {
        for (int32_t i = 0; i < 3; ++i) {
            KsClump* chain[3];
            for (int32_t k = 0; k < 3; ++k) {
                const double x = -3 + 2 * i, y = -1.5 + k;
                chain[k] = (i + k) % 2 == 0 ? ksBoxClump(x, y, -8, x + 1, y + 0.8, -7)
                                            : ksQuadBoxClump(x, y, -8, x + 1, y + 0.8, -7);
                KsBuildClumpOrder(chain[k]);
                edits.clumps.push_back(chain[k]);
            }
            KsAddChildClump(chain[1], chain[2]);
            KsAddChildClump(chain[0], chain[1]);
            if (scene != KsGetDefaultScene()) KsAddClumpToScene(scene, chain[0]);
        }
    }
    expectNoCode();

    gEditsLeft = 0;
    gTriangles = 0;
    EXPECT_NE(frame(camera, edits.drawn), nullptr);
    const int32_t triangles = gTriangles;
    const std::vector<const KsClump*> drawnClumps = clumpsOf(edits.drawn);
    ASSERT_EQ(drawnClumps.size(), 9u);
    ASSERT_GE(triangles, 9 * 2);   // a face of each box at least
    for (int32_t f = 0; f < 300; ++f) {
        gEditsLeft = 4;
        gTriangles = 0;
        ASSERT_NE(frame(camera, edits.drawn), nullptr) << "frame " << f;
        expectNoCode();
        ASSERT_EQ(gTriangles, triangles) << "frame " << f;
        ASSERT_EQ(clumpsOf(edits.drawn), drawnClumps) << "frame " << f;
        for (KsScene* scene : edits.scenes) ASSERT_EQ(KsSceneChecker(scene).run(), "") << "frame " << f;
    }
    EXPECT_GT(edits.refused, 100);
    EXPECT_GT(edits.made, 100);
    // Every clump is still in one of the scenes, which all draw.
    size_t total = 0;
    for (KsScene* scene : edits.scenes) {
        total += clumpsOf(scene).size();
        EXPECT_NE(frame(camera, scene), nullptr);
    }
    EXPECT_EQ(total, edits.clumps.size());
    // Between frames the drawn scene takes the same edits.
    KsClump* root = const_cast<KsClump*>(drawnClumps.front());
    EXPECT_EQ(KsSetClumpHints(root, KS_HINT_CONTAINER), root);
    EXPECT_NE(KsAddChildClump(edits.clumps.back(), KsGetClumpRoot(root)), nullptr);
    expectNoCode();
    EXPECT_NE(frame(camera, edits.drawn), nullptr);
    EXPECT_EQ(KsDestroyScene(edits.drawn), 1);
    EXPECT_EQ(KsDestroyScene(other), 1);
    expectNoCode();
    gEdits = nullptr;
}

struct MisuseCase {
    const char* name;
    void (*run)();
};

const MisuseCase kCases[] = {
    {"ClumpIteratorSkipsDestroyedChildren", iteratorSkipsClumpsDestroyedBeforeTheirTurn},
    {"TextureDestroyedWhileInUse", polygonsLetGoOfADestroyedTexture},
    {"StackMaterialDestroyed", stackMaterialsAreNotDestroyedAsFreeStanding},
    {"DeviceRasterDestroyed", deviceRasterIsNotDestroyedAsAnImage},
    {"OverlayCallbackDestroysItsCamera", overlayCallbackDestroysTheCameraBeingUpdated},
    {"CameraRasterOrBackdropDestroyed", cameraImagesInUseAreNotDestroyed},
    {"SecondOpen", secondOpenIsRefused},
    {"DeviceCallsWithoutOpen", deviceCallsWithoutAnOpenLibrary},
    {"NullDeviceQueryWithoutWord", nullDeviceQueryNeedsAnAnswerWord},
    {"OversizedCamera", camerasTooLargeForTheArithmeticAreRefused},
    {"TextureOfAnotherDepth", textureDepthMustBeTheDisplays},
    {"MetaCallbackEditsDrawnClump", metaDeviceCallbackCannotEditTheClumpBeingDrawn},
    {"StackDictionaryDestroyed", stackDictionariesAreNotDestroyedDirectly},
};

class Misuse : public ::testing::TestWithParam<MisuseCase> {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { KsGetAndClearError(); }
};

TEST_P(Misuse, RefusedOrSurvivedThenCorrectUseWorks) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Cases, Misuse, ::testing::ValuesIn(kCases),
                         [](const auto& info) { return std::string(info.param.name); });

// Iterations whose callbacks destroy items still to come, or close the library.
const MisuseCase kIterationCases[] = {
    {"LightsDestroyedBeforeTheirTurn", lightIteratorsSkipLightsDestroyedBeforeTheirTurn},
    {"OverlaysDestroyedBeforeTheirTurn", overlayIteratorsSkipOverlaysDestroyedBeforeTheirTurn},
    {"PolygonsDestroyedBeforeTheirTurn", polygonIteratorsSkipPolygonsDestroyedBeforeTheirTurn},
    {"HierarchySiblingOrRootDestroyed", hierarchyIteratorsSkipClumpsDestroyedBeforeTheirTurn},
    {"FindDestroysTheClumpItTests", findSkipsTheClumpItsTestDestroyed},
    {"CloseFromIteratorCallback", closeFromIteratorCallbacks},
};

using IterationMisuse = Misuse;

TEST_P(IterationMisuse, RefusedOrSurvivedThenCorrectUseWorks) { GetParam().run(); }

INSTANTIATE_TEST_SUITE_P(Cases, IterationMisuse, ::testing::ValuesIn(kIterationCases),
                         [](const auto& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------------------
// One clump drawn on its own: the clump and its ancestors are protected, nothing below it
//------------------------------------------------------------------------------------------
// KsRenderClump draws the middle clump of a hierarchy grandparent > parent > drawn > child >
// grandchild, all in the default scene, which is not being rendered; another root of that
// scene stands beside them. The first triangle of the drawing makes one edit. An edit to the
// clump drawn or one of its ancestors is refused with KS_E_INTERNAL and works once the drawing
// is over; an edit to a clump below it, or to one beside it, is made at once. Either way the
// drawing completes with the triangles of a drawing without the edit.

enum class Kin { Grandparent, Parent, Drawn, Child, Grandchild, Beside };

struct Kindred {
    KsClump* clump[6] = {};
    KsClump* operator[](Kin k) const { return clump[static_cast<int>(k)]; }
};

struct KinEdit {
    const char* name;
    Kin subject;
    bool (*edit)(const Kindred&, KsClump*);   // true when the edit was made
    bool refused;                             // while the clump is drawn
};

bool hintsSet(const Kindred&, KsClump* k) { return KsSetClumpHints(k, KS_HINT_CONTAINER) == k; }
bool takenFromItsParent(const Kindred&, KsClump* k) { return KsRemoveChildClump(k) == k; }
bool givenTheBesideClump(const Kindred& f, KsClump* k) { return KsAddChildClump(k, f[Kin::Beside]) == k; }
bool destroyed(const Kindred&, KsClump* k) { return KsDestroyClump(k) == -1; }

// Ancestors last among each edit's cases: with the rule turned the wrong way round, a destroyed
// ancestor would take the clump drawn with it.
const KinEdit kKinEdits[] = {
    {"DrawnHintsSet", Kin::Drawn, hintsSet, true},
    {"ChildHintsSet", Kin::Child, hintsSet, false},
    {"GrandchildHintsSet", Kin::Grandchild, hintsSet, false},
    {"BesideHintsSet", Kin::Beside, hintsSet, false},
    {"ParentHintsSet", Kin::Parent, hintsSet, true},
    {"GrandparentHintsSet", Kin::Grandparent, hintsSet, true},
    {"ChildTakenFromTheDrawn", Kin::Child, takenFromItsParent, false},
    {"GrandchildTakenFromTheChild", Kin::Grandchild, takenFromItsParent, false},
    {"DrawnTakenFromItsParent", Kin::Drawn, takenFromItsParent, true},
    {"ParentTakenFromTheGrandparent", Kin::Parent, takenFromItsParent, true},
    {"ChildGivenAChild", Kin::Child, givenTheBesideClump, false},
    {"DrawnGivenAChild", Kin::Drawn, givenTheBesideClump, true},
    {"GrandparentGivenAChild", Kin::Grandparent, givenTheBesideClump, true},
    {"ChildDestroyed", Kin::Child, destroyed, false},
    {"GrandchildDestroyed", Kin::Grandchild, destroyed, false},
    {"DrawnDestroyed", Kin::Drawn, destroyed, true},
    {"ParentDestroyed", Kin::Parent, destroyed, true},
    {"GrandparentDestroyed", Kin::Grandparent, destroyed, true},
};

Kindred gKin;
const KinEdit* gKinEdit = nullptr;      // made at the next triangle, then cleared
bool gKinEditMade = false;
int32_t gKinEditCode = 0;

void editKin(KsMetaTriangle*) {
    ++gTriangles;
    if (const KinEdit* e = gKinEdit; e != nullptr) {
        gKinEdit = nullptr;
        gKinEditMade = e->edit(gKin, gKin[e->subject]);
        gKinEditCode = KsGetAndClearError();
    }
}

class ClumpDrawnAlone : public ::testing::TestWithParam<KinEdit> {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override { KsGetAndClearError(); }
};

TEST_P(ClumpDrawnAlone, ProtectsItselfAndItsAncestorsOnly) {
    const KinEdit& e = GetParam();
    KsMetaDescriptor d{32,         createBuffer, describeBuffer, destroyBuffer, colorToPixel, pixelToColor,
                       shadeIndex, bufferCall,   clearRect,      editKin,       bufferCall,   showRect};
    ASSERT_EQ(KsOpen("MetaDevice", &d), -1);
    struct Closer {
        ~Closer() { KsClose(); }
    } closer;
    KsCamera* camera = viewingCamera();
    gKin = Kindred{};
    for (int i = 0; i < 6; ++i) {   // side by side, only the drawn one in view
        gKin.clump[i] = i == static_cast<int>(Kin::Drawn) ? boxInView() : ksQuadBoxClump(3 * i, 8, -5, 3 * i + 1, 9, -4);
    }
    for (int i = 0; i + 1 < 5; ++i) ASSERT_EQ(KsAddChildClump(gKin.clump[i], gKin.clump[i + 1]), gKin.clump[i]);
    KsClump* const drawn = gKin[Kin::Drawn];
    auto draw = [&] {
        gTriangles = 0;
        KsBeginCameraUpdate(camera);
        EXPECT_EQ(KsRenderClump(drawn), drawn);
        KsEndCameraUpdate(camera);
        return gTriangles;
    };
    gKinEdit = nullptr;
    const int32_t triangles = draw();
    ASSERT_GT(triangles, 1);
    expectNoCode();

    gKinEdit = &e;
    gKinEditMade = false;
    gKinEditCode = -1;
    EXPECT_EQ(draw(), triangles);
    EXPECT_EQ(gKinEdit, nullptr);
    expectNoCode();
    EXPECT_EQ(gKinEditMade, !e.refused);
    EXPECT_EQ(gKinEditCode, e.refused ? KS_E_INTERNAL : 0);
    if (e.refused) {
        EXPECT_TRUE(e.edit(gKin, gKin[e.subject]));   // the drawing is over
        expectNoCode();
    }
}

INSTANTIATE_TEST_SUITE_P(Edits, ClumpDrawnAlone, ::testing::ValuesIn(kKinEdits),
                         [](const auto& info) { return std::string(info.param.name); });

//------------------------------------------------------------------------------------------
// Walks nested in walks: an item destroyed at the innermost is skipped by every walk under way
//------------------------------------------------------------------------------------------
// Each walk's first call starts the next walk in; the innermost walk's first call destroys an
// item that one or more of the walks hold ahead of them (the one before the last of one walk's
// snapshot: a hierarchy walk ends with its root). Every walk, the outer ones too, then hands
// its callback exactly what a plain walk made beforehand did: its first item, and every later
// one that was not destroyed. It answers success.

struct Nest {
    KsScene* scene = nullptr;   // four roots, the second with three children, and four lights
    KsClump* first = nullptr;   // the first root: six quads and three overlays
    KsClump* parent = nullptr;  // the second root
};

Nest gNest;
std::vector<const void*> gNestSeen[3];   // the items each depth's walk handed over
std::set<const void*> gNestGone;         // destroyed by the innermost call
int32_t gNestDepth = 0;                  // the depth of the walk whose callback runs
int32_t gNestLevels = 0;                 // walks in the nest; 0 while walks are listed alone
void (*gNestDestroy)() = nullptr;        // what the innermost first call does

struct NestLevel {
    const char* what;
    bool (*run)();               // one walk of its kind with the nesting callback
    void (*destroy)(const void*);
};

const NestLevel* gNestLevel[3] = {};

template <class T>
T* nestedVisit(T* item) {
    const int32_t depth = gNestDepth;
    EXPECT_EQ(gNestGone.count(item), 0u) << "depth " << depth << " was handed a destroyed item";
    gNestSeen[depth].push_back(item);
    if (gNestSeen[depth].size() == 1 && gNestLevels > 0) {   // the walk's first call
        if (depth + 1 < gNestLevels) {
            gNestDepth = depth + 1;
            EXPECT_TRUE(gNestLevel[depth + 1]->run()) << gNestLevel[depth + 1]->what;
            gNestDepth = depth;
        } else {
            gNestDestroy();
        }
    }
    return item;
}

void destroyClumpAndBelow(const void* item) {
    auto* c = static_cast<KsClump*>(const_cast<void*>(item));
    std::vector<const KsClump*> tree{c};
    for (size_t i = 0; i < tree.size(); ++i)
        for (const KsClump* k = tree[i]->firstChild; k != nullptr; k = k->nextSibling) tree.push_back(k);
    gNestGone.insert(tree.begin(), tree.end());
    EXPECT_EQ(KsDestroyClump(c), -1);
}

template <class T, int32_t (*destroy)(T*)>
void destroyOne(const void* item) {
    gNestGone.insert(item);
    EXPECT_EQ(destroy(static_cast<T*>(const_cast<void*>(item))), -1);
}

const NestLevel kSceneClumps{"scene clumps",
                             [] { return KsForAllClumpsInScene(gNest.scene, nestedVisit<KsClump>) == gNest.scene; },
                             destroyClumpAndBelow};
const NestLevel kSceneLights{"scene lights",
                             [] { return KsForAllLightsInScene(gNest.scene, nestedVisit<KsLight>) == gNest.scene; },
                             destroyOne<KsLight, KsDestroyLight>};
const NestLevel kPolygons{"polygons",
                          [] { return KsForAllClumpPolygons(gNest.first, nestedVisit<KsPolygon>) == gNest.first; },
                          destroyOne<KsPolygon, KsDestroyPolygon>};
const NestLevel kOverlays{"overlays",
                          [] { return KsForAllClumpOverlays(gNest.first, nestedVisit<KsOverlay>) == gNest.first; },
                          destroyOne<KsOverlay, KsDestroyOverlay>};
const NestLevel kHierarchy{"hierarchy",
                           [] { return KsForAllClumpsInHierarchy(gNest.parent, nestedVisit<KsClump>) == gNest.parent; },
                           destroyClumpAndBelow};
const NestLevel kTextures{"textures", [] { return KsForAllTextures(nestedVisit<KsTexture>) != 0; },
                          destroyOne<KsTexture, KsDestroyTexture>};

struct NestCase {
    const char* name;
    const NestLevel* levels[3];   // outermost first; null past the innermost
    int32_t victimOf;             // the depth whose item before the last is destroyed
    int32_t holders;              // how many of the walks hold it ahead of them
};

const NestCase kNestCases[] = {
    {"SceneClumpsInSceneClumps", {&kSceneClumps, &kSceneClumps}, 0, 2},
    {"SceneClumpsInSceneClumpsInSceneClumps", {&kSceneClumps, &kSceneClumps, &kSceneClumps}, 0, 3},
    {"LightsInSceneClumps", {&kSceneClumps, &kSceneLights}, 0, 1},
    {"SceneClumpsInLights", {&kSceneLights, &kSceneClumps}, 0, 1},
    {"OverlaysInPolygonsInSceneClumps", {&kSceneClumps, &kPolygons, &kOverlays}, 0, 1},
    {"PolygonsInHierarchy", {&kHierarchy, &kPolygons}, 0, 1},
    {"SceneClumpsInHierarchy", {&kHierarchy, &kSceneClumps}, 0, 2},   // the scene walk has the children too
    {"TexturesInPolygons", {&kPolygons, &kTextures}, 0, 1},
    {"OverlaysInTextures", {&kTextures, &kOverlays}, 0, 1},
    {"LightsInOverlaysInLights", {&kSceneLights, &kOverlays, &kSceneLights}, 2, 2},
};

class NestedWalks : public ::testing::TestWithParam<NestCase> {
protected:
    void SetUp() override { KsGetAndClearError(); }
    void TearDown() override {
        gNestLevels = 0;
        gNestDestroy = nullptr;
        gNestGone.clear();   // their addresses are free for the next case's items
        gNest = Nest{};
        KsGetAndClearError();
    }
};

TEST_P(NestedWalks, SkipTheItemDestroyedInnermost) {
    const NestCase& c = GetParam();
    OpenLibrary library;
    gNest.scene = KsCreateScene();
    for (int32_t i = 0; i < 4; ++i) {
        KsClump* root = ksQuadBoxClump(2 * i, 0, -5, 2 * i + 1, 1, -4);
        KsAddClumpToScene(gNest.scene, root);
        if (i == 0) gNest.first = root;
        if (i == 1) gNest.parent = root;
        KsAddLightToScene(gNest.scene, KsCreateLight(KS_POINT_LIGHT, 0, i * KS_FIXED_ONE, 0, KS_FIXED_ONE));
        const std::string name = "nest" + std::to_string(i);
        ASSERT_NE(KsAddTextureToDictionary(ks::textureStack().dictionaries[0], name.c_str(), texture(8)), nullptr);
    }
    for (int32_t i = 0; i < 3; ++i) {
        KsAddOverlayToClump(gNest.first, KsCreateOverlay(KS_OVERLAY_VIEWPORT, 0, i, i, 4, 4, noDrawing));
        KsAddChildClump(gNest.parent, ksQuadBoxClump(2, 2 * i, -9, 3, 2 * i + 1, -8));
    }
    expectNoCode();

    int32_t levels = 0;
    while (levels < 3 && c.levels[levels] != nullptr) ++levels;
    std::vector<const void*> listed[3];   // each walk made alone
    gNestLevels = 0;
    for (int32_t d = 0; d < levels; ++d) {
        gNestSeen[d].clear();
        gNestDepth = d;
        ASSERT_TRUE(c.levels[d]->run()) << c.levels[d]->what;
        listed[d] = gNestSeen[d];
        ASSERT_GE(listed[d].size(), 3u) << c.levels[d]->what;
    }

    static const void* victim;
    static const NestLevel* victimLevel;
    victim = listed[c.victimOf][listed[c.victimOf].size() - 2];
    victimLevel = c.levels[c.victimOf];
    gNestDestroy = [] { victimLevel->destroy(victim); };
    gNestGone.clear();
    for (int32_t d = 0; d < levels; ++d) {
        gNestLevel[d] = c.levels[d];
        gNestSeen[d].clear();
    }
    gNestLevels = levels;
    gNestDepth = 0;
    EXPECT_TRUE(c.levels[0]->run());
    expectNoCode();
    EXPECT_EQ(gNestGone.count(victim), 1u);
    int32_t holders = 0;   // walks that held the victim
    for (int32_t d = 0; d < levels; ++d) {
        std::vector<const void*> expected{listed[d][0]};   // seen before anything was destroyed
        for (size_t i = 1; i < listed[d].size(); ++i)
            if (gNestGone.count(listed[d][i]) == 0) expected.push_back(listed[d][i]);
        holders += expected.size() < listed[d].size() ? 1 : 0;
        EXPECT_EQ(gNestSeen[d], expected) << "depth " << d << ", " << c.levels[d]->what;
    }
    EXPECT_EQ(holders, c.holders);
    EXPECT_EQ(KsDestroyScene(gNest.scene), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, NestedWalks, ::testing::ValuesIn(kNestCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
