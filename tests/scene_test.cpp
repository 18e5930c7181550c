/*
 * Tests the scene layer: each test gets a fresh scene from the fixture and drives it through the
 * public calls, then checks both the returned values and the raw scene fields (node count, pending
 * array, light lists, light stamp). Clumps and lights that are created without a scene start in
 * the default scene, so many tests check both scenes. ksCheckScene from the scene support header
 * walks the tree, the unbounded list and the pending array, and returns an empty string when the
 * structure is sound. Callbacks handed to the library are plain function pointers, so the state
 * they record lives in globals (gIter, gBegun) that each test resets before use.
 */
#include <gtest/gtest.h>

#include <functional>
#include <tuple>
#include <vector>

#include "core/device.h"
#include "core/memory.h"
#include "core/scene.h"
#include "core/scene_tree.h"
#include "kestrine.h"
#include "library_fixture.h"
#include "scene_support.h"

namespace {

class Scene : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        scene = KsCreateScene();
        ASSERT_NE(scene, nullptr);
    }
    // Tests that destroy the scene themselves set it to nullptr, so this skips a second destroy.
    void TearDown() override {
        if (scene != nullptr) KsDestroyScene(scene);
        KsLibraryTest::TearDown();
    }

    // A point light at the origin at full brightness, switched to the given state before any test
    // adds it to a scene.
    KsLight* light(int32_t state) {
        KsLight* l = KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, KS_FIXED_ONE);
        KsSetLightState(l, state);
        return l;
    }

    KsScene* scene = nullptr;
};

TEST_F(Scene, NewScene) {
    EXPECT_EQ(scene->flags, 0);
    EXPECT_EQ(scene->root, nullptr);
    EXPECT_EQ(scene->unbounded, nullptr);
    EXPECT_NE(scene->pending, nullptr);
    EXPECT_EQ(scene->lightsOff, nullptr);
    EXPECT_EQ(scene->lightsOn, nullptr);
    // 999999 is also what KsGetClumpSceneLightStamp returns for a null clump (see LightLists).
    EXPECT_EQ(scene->lightStamp, 999999);
    EXPECT_EQ(scene->pendingCount, 0);
    EXPECT_EQ(scene->nodeCount, 0);
    EXPECT_EQ(KsGetSceneData(scene), 0);
    EXPECT_EQ(KsSetSceneData(scene, -5), scene);
    EXPECT_EQ(KsGetSceneData(scene), -5);
    EXPECT_EQ(KsGetSceneClumpCount(scene), 0);
    EXPECT_EQ(KsGetSceneLightCount(scene), 0);
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Scene, CreationFailures) {
    // Failing at either the first or the second allocation makes creation fail, so building a
    // scene needs at least two allocations. Both are reported as out of memory.
    for (int32_t n : {0, 1}) {
        ks::failAllocationAfter(n);
        EXPECT_EQ(KsCreateScene(), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    }
}

TEST_F(Scene, Destruction) {
    // The default scene refuses destruction; only scenes made by KsCreateScene can go.
    EXPECT_EQ(KsDestroyScene(KsGetDefaultScene()), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_DEFAULT_SCENE);
    EXPECT_EQ(KsDestroyScene(nullptr), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // Lights, clumps with children, an empty clump, a built tree and pending nodes all go.
    KsClump* root = ksBoxClump(0, 0, 0, 1, 1, 1);
    KsAddChildClump(root, ksBoxClump(2, 0, 0, 3, 1, 1));
    KsAddClumpToScene(scene, root);
    KsAddClumpToScene(scene, ksEmptyClump());
    KsAddLightToScene(scene, light(KS_LIGHT_ON));
    KsAddLightToScene(scene, light(KS_LIGHT_OFF));
    // The tree is built first and one more box is added after it, so the scene being destroyed
    // holds placed nodes and pending nodes at once.
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    KsAddClumpToScene(scene, ksBoxClump(5, 5, 5, 6, 6, 6));
    // The default scene's light count is taken before the destroy, to show that the destroyed
    // scene's lights are not sent back to the default scene.
    const int32_t defaultLights = KsGetSceneLightCount(KsGetDefaultScene());
    EXPECT_EQ(KsDestroyScene(scene), 1);
    // Cleared so TearDown does not destroy the scene again.
    scene = nullptr;
    EXPECT_EQ(KsGetSceneLightCount(KsGetDefaultScene()), defaultLights);
    EXPECT_EQ(KsGetError(), 0);
}

// The default scene lives from open to close and takes what is left in it along.
TEST_F(Scene, DefaultSceneLifetime) {
    KsScene* first = KsGetDefaultScene();
    ASSERT_NE(first, nullptr);
    KsClump* c = ksBoxClump(0, 0, 0, 1, 1, 1);
    // A clump created with no scene is placed in the default scene.
    EXPECT_EQ(KsGetClumpScene(c), first);
    KsCreateLight(KS_DIRECTIONAL_LIGHT, 0, -KS_FIXED_ONE, 0, KS_FIXED_ONE);
    // The extra scene is destroyed before the close, because it would not survive the close for
    // TearDown to destroy.
    KsDestroyScene(scene);
    scene = nullptr;
    KsClose();
    EXPECT_EQ(KsGetDefaultScene(), nullptr);
    // -1 is the success value of KsOpen. The reopened library has a new default scene with no
    // clumps and no lights, so the box and light above went with the old one.
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    EXPECT_NE(KsGetDefaultScene(), nullptr);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
    EXPECT_EQ(KsGetSceneLightCount(KsGetDefaultScene()), 0);
}

// A root moves with its hierarchy, children first; a child cannot move on its own.
TEST_F(Scene, MovingClumps) {
    KsClump* root = ksBoxClump(0, 0, 0, 1, 1, 1);
    KsClump* child = ksBoxClump(2, 0, 0, 3, 1, 1);
    KsClump* grandchild = ksBoxClump(4, 0, 0, 5, 1, 1);
    KsAddChildClump(root, child);
    KsAddChildClump(child, grandchild);
    KsScene* def = KsGetDefaultScene();
    // Each clump in the hierarchy has its own node, so three clumps give three nodes.
    EXPECT_EQ(def->nodeCount, 3);

    EXPECT_EQ(KsAddClumpToScene(scene, child), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CLUMP_HAS_PARENT);
    EXPECT_EQ(KsAddClumpToScene(nullptr, root), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    // Moving the root moves all three nodes. They are queued children first: grandchild, child,
    // root.
    EXPECT_EQ(KsAddClumpToScene(scene, root), scene);
    EXPECT_EQ(def->nodeCount, 0);
    ASSERT_EQ(scene->pendingCount, 3);
    EXPECT_EQ(scene->pending[0]->clump, grandchild);
    EXPECT_EQ(scene->pending[1]->clump, child);
    EXPECT_EQ(scene->pending[2]->clump, root);
    for (KsClump* c : {root, child, grandchild}) EXPECT_EQ(KsGetClumpScene(c), scene);
    // The scene the clumps left is marked for rebuild.
    EXPECT_NE(def->flags & KS_SCENE_REBUILD, 0);

    // Adding again to the same scene keeps everything in place.
    EXPECT_EQ(KsAddClumpToScene(scene, root), scene);
    EXPECT_EQ(scene->nodeCount, 3);
    EXPECT_EQ(ksCheckScene(scene), "");

    EXPECT_EQ(KsRemoveClumpFromScene(child), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CLUMP_HAS_PARENT);
    // Removing the root sends the whole hierarchy back to the default scene. Removing it again
    // fails, because the default scene is the one place a clump cannot be removed from.
    EXPECT_EQ(KsRemoveClumpFromScene(root), root);
    EXPECT_EQ(scene->nodeCount, 0);
    for (KsClump* c : {root, child, grandchild}) EXPECT_EQ(KsGetClumpScene(c), def);
    EXPECT_EQ(KsRemoveClumpFromScene(root), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_DEFAULT_SCENE);
    EXPECT_EQ(ksCheckScene(def), "");
    EXPECT_EQ(ksCheckScene(scene), "");
}

// A duplicate joins its source's scene with its whole tree.
TEST_F(Scene, DuplicatesJoinTheSourceScene) {
    KsClump* root = ksBoxClump(0, 0, 0, 1, 1, 1);
    KsAddChildClump(root, ksBoxClump(2, 0, 0, 3, 1, 1));
    KsAddClumpToScene(scene, root);
    KsClump* copy = KsDuplicateClump(root);
    ASSERT_NE(copy, nullptr);
    EXPECT_EQ(KsGetClumpScene(copy), scene);
    EXPECT_EQ(KsGetClumpScene(KsGetClumpFirstChild(copy)), scene);
    // 4 = the two original clumps plus their two copies, all of them in the source scene.
    EXPECT_EQ(scene->nodeCount, 4);
    EXPECT_EQ(KsGetDefaultScene()->nodeCount, 0);
    EXPECT_EQ(ksCheckScene(scene), "");
}

// A move that cannot grow the new scene's array leaves the clump in its former scene.
TEST_F(Scene, FailedMoveLeavesTheClumpWhereItWas) {
    KsClump* c = ksBoxClump(0, 0, 0, 1, 1, 1);
    // The next allocation fails. That is the one that would grow the new scene's pending array.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsAddClumpToScene(scene, c), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_EQ(KsGetClumpScene(c), KsGetDefaultScene());
    EXPECT_EQ(ksCheckScene(KsGetDefaultScene()), "");
    EXPECT_EQ(ksCheckScene(scene), "");
}

// A clump without geometry counts while it waits, not once it is in the unbounded list;
// the iterator visits it either way.
TEST_F(Scene, CountsAndEmptyClumps) {
    KsClump* empty = ksEmptyClump();
    KsAddClumpToScene(scene, empty);
    // While it is pending, the empty clump counts as 1.
    EXPECT_EQ(KsGetSceneClumpCount(scene), 1);
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    // After the rebuild the empty clump sits in the unbounded list, which the count leaves out.
    EXPECT_EQ(KsGetSceneClumpCount(scene), 0);
    std::vector<KsClump*> seen;
    // The callback must be a lambda with no captures so it converts to a function pointer, so it
    // reaches the vector through this static.
    static std::vector<KsClump*>* sink;
    sink = &seen;
    KsForAllClumpsInScene(scene, [](KsClump* c) { sink->push_back(c); return c; });
    ASSERT_EQ(seen.size(), 1u);
    EXPECT_EQ(seen[0], empty);
    EXPECT_EQ(KsGetSceneClumpCount(nullptr), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsGetSceneLightCount(nullptr), -1);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// Stamp changes for the light operations that concern scenes.
TEST_F(Scene, LightStamps) {
    KsScene* def = KsGetDefaultScene();
    KsLight* off = light(KS_LIGHT_OFF);
    KsLight* on = light(KS_LIGHT_ON);
    // Each step runs on the state left by the steps before it. dScene and dDefault are the
    // expected stamp increments for the test scene and for the default scene.
    struct Step { const char* what; void (*run)(KsScene*, KsLight*, KsLight*); int32_t dScene, dDefault; };
    // Adding an on light takes it out of the default scene, so both stamps move. Removing it
    // returns it to the default scene, so later destroying it moves only the default scene's
    // stamp.
    const Step steps[] = {
        {"add an off light", [](KsScene* s, KsLight* off, KsLight*) { KsAddLightToScene(s, off); }, 0, 0},
        {"add an on light", [](KsScene* s, KsLight*, KsLight* on) { KsAddLightToScene(s, on); }, 1, 1},
        {"switch on", [](KsScene*, KsLight* off, KsLight*) { KsSetLightState(off, KS_LIGHT_ON); }, 1, 0},
        {"switch on again", [](KsScene*, KsLight* off, KsLight*) { KsSetLightState(off, KS_LIGHT_ON); }, 0, 0},
        {"switch off", [](KsScene*, KsLight* off, KsLight*) { KsSetLightState(off, KS_LIGHT_OFF); }, 1, 0},
        {"brightness, off", [](KsScene*, KsLight* off, KsLight*) { KsSetLightBrightness(off, 0x8000); }, 0, 0},
        {"brightness, on", [](KsScene*, KsLight*, KsLight* on) { KsSetLightBrightness(on, 0x8000); }, 1, 0},
        {"remove an on light", [](KsScene*, KsLight*, KsLight* on) { KsRemoveLightFromScene(on); }, 1, 1},
        {"remove an off light", [](KsScene*, KsLight* off, KsLight*) { KsRemoveLightFromScene(off); }, 0, 0},
        {"destroy an on light", [](KsScene*, KsLight*, KsLight* on) { KsDestroyLight(on); }, 0, 1},
        {"destroy an off light", [](KsScene*, KsLight* off, KsLight*) { KsDestroyLight(off); }, 0, 0},
    };
    // Stamps are compared as differences from their value before each step, so the starting value
    // does not matter.
    for (const Step& step : steps) {
        const int32_t s0 = scene->lightStamp, d0 = def->lightStamp;
        step.run(scene, off, on);
        EXPECT_EQ(scene->lightStamp - s0, step.dScene) << step.what;
        EXPECT_EQ(def->lightStamp - d0, step.dDefault) << step.what;
    }
    EXPECT_EQ(KsGetError(), 0);
}

TEST_F(Scene, LightLists) {
    KsLight* a = light(KS_LIGHT_ON);
    KsLight* b = light(KS_LIGHT_OFF);
    KsLight* c = light(KS_LIGHT_ON);
    for (KsLight* l : {a, b, c}) KsAddLightToScene(scene, l);
    EXPECT_EQ(KsGetSceneLightCount(scene), 3);
    // Each light list is newest first: c was added after a.
    EXPECT_EQ(scene->lightsOn, c);   // newest first
    EXPECT_EQ(c->next, a);
    EXPECT_EQ(scene->lightsOff, b);
    EXPECT_EQ(KsGetLightScene(a), scene);
    // Switching b on moves it to the head of the on list and leaves the off list empty.
    KsSetLightState(b, KS_LIGHT_ON);
    EXPECT_EQ(scene->lightsOn, b);
    EXPECT_EQ(scene->lightsOff, nullptr);

    KsClump* clump = ksBoxClump(0, 0, 0, 1, 1, 1);
    KsAddClumpToScene(scene, clump);
    // A clump in the scene sees the head of the on list and the scene's current stamp.
    EXPECT_EQ(KsGetClumpSceneLights(clump), b);
    EXPECT_EQ(KsGetClumpSceneLightStamp(clump), scene->lightStamp);
    // Its own stamp is reset to 0, so it is lit again.
    EXPECT_EQ(clump->lightStamp, 0);   // joining a scene relights
    EXPECT_EQ(KsGetClumpSceneLightStamp(nullptr), 999999);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // A fresh light starts in the default scene, and removing from the default scene is refused.
    EXPECT_EQ(KsRemoveLightFromScene(KsCreateLight(KS_POINT_LIGHT, 0, 0, 0, 0)), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_DEFAULT_SCENE);
}

// The iterator rule, for both families and every variant: (error pending before, callback
// raising on the second item) -> (calls made, result, error pending after).
struct IterState {
    int32_t calls = 0;
    int32_t raiseOn = 0;
};
// Shared between the tests and the callbacks, since the callbacks take no captured state.
IterState gIter;

template <class T>
T* countAndMaybeRaise(T* item, intptr_t) {
    if (++gIter.calls == gIter.raiseOn) KsSetError(KS_E_BAD_MODE);
    return item;
}
template <class T>
T* countAndMaybeRaise1(T* item) { return countAndMaybeRaise(item, 0); }

TEST_F(Scene, IteratorErrorRule) {
    for (int i = 0; i < 3; ++i) {
        // Three clumps and three lights, one of them off, so every iterator should make three
        // calls when nothing raises.
        KsAddClumpToScene(scene, ksBoxClump(3 * i, 0, 0, 3 * i + 1, 1, 1));
        KsAddLightToScene(scene, light(i == 1 ? KS_LIGHT_OFF : KS_LIGHT_ON));
    }
    using ClumpIt = KsScene* (*)(KsScene*, KsClumpCallbackWithData, intptr_t);
    using LightIt = KsScene* (*)(KsScene*, KsLightCallbackWithData, intptr_t);
    auto clumps = [](ClumpIt it) {
        return [it](KsScene* s) { return it(s, countAndMaybeRaise<KsClump>, 9); };
    };
    auto lights = [](LightIt it) {
        return [it](KsScene* s) { return it(s, countAndMaybeRaise<KsLight>, 9); };
    };
    std::vector<std::function<KsScene*(KsScene*)>> iterators = {
        [](KsScene* s) { return KsForAllClumpsInScene(s, countAndMaybeRaise1<KsClump>); },
        clumps(KsForAllClumpsInSceneWithArg), clumps(KsForAllClumpsInSceneWithArg2),
        clumps(KsForAllClumpsInSceneWithValue), clumps(KsForAllClumpsInSceneWithData),
        [](KsScene* s) { return KsForAllLightsInScene(s, countAndMaybeRaise1<KsLight>); },
        lights(KsForAllLightsInSceneWithArg), lights(KsForAllLightsInSceneWithArg2),
        lights(KsForAllLightsInSceneWithValue), lights(KsForAllLightsInSceneWithData),
    };
    // A pending error that callbacks do not replace is kept. A raise on the second call stops the
    // walk after two calls, gives a null result, and leaves the callback's error in place of the
    // earlier one.
    struct Case { int32_t before, raiseOn, calls; bool ok; int32_t after; };
    const Case cases[] = {
        {0, 0, 3, true, 0},
        {KS_E_OUT_OF_RANGE, 0, 3, true, KS_E_OUT_OF_RANGE},
        {0, 2, 2, false, KS_E_BAD_MODE},
        {KS_E_OUT_OF_RANGE, 2, 2, false, KS_E_BAD_MODE},
    };
    for (size_t k = 0; k < iterators.size(); ++k) {
        for (const Case& c : cases) {
            KsGetAndClearError();
            if (c.before != 0) KsSetError(c.before);
            gIter = {0, c.raiseOn};
            KsScene* result = iterators[k](scene);
            EXPECT_EQ(gIter.calls, c.calls) << "iterator " << k;
            EXPECT_EQ(result, c.ok ? scene : nullptr) << "iterator " << k;
            EXPECT_EQ(KsGetAndClearError(), c.after) << "iterator " << k;
        }
        // An empty scene: no call, the pending code untouched.
        KsScene* empty = KsCreateScene();
        KsSetError(KS_E_OUT_OF_RANGE);
        // raiseOn of 1 would raise on a first call, so zero calls and the unchanged
        // KS_E_OUT_OF_RANGE show that no callback ran.
        gIter = {0, 1};
        EXPECT_EQ(iterators[k](empty), empty);
        EXPECT_EQ(gIter.calls, 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_RANGE);
        KsDestroyScene(empty);
    }
    EXPECT_EQ(KsForAllClumpsInScene(scene, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsForAllLightsInSceneWithData(nullptr, countAndMaybeRaise<KsLight>, 0), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // A walk over a non-empty scene allocates, so a failed allocation makes it fail with out of
    // memory before any callback runs.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsForAllClumpsInScene(scene, countAndMaybeRaise1<KsClump>), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
}

// The snapshot lets the callback move or destroy the item it is given.
TEST_F(Scene, CallbacksMayMoveOrDestroyTheirItem) {
    for (int i = 0; i < 4; ++i) KsAddClumpToScene(scene, ksBoxClump(3 * i, 0, 0, 3 * i + 1, 1, 1));
    // The tree is rebuilt first, so the walk covers placed nodes, not only pending ones.
    ASSERT_NE(KsRebuildSceneTree(scene), 0);
    for (int i = 0; i < 3; ++i) KsAddLightToScene(scene, light(KS_LIGHT_ON));
    // Each callback takes its own clump out of the scene during the walk, and all four still reach
    // the default scene.
    EXPECT_EQ(KsForAllClumpsInScene(scene, [](KsClump* c) { return KsRemoveClumpFromScene(c); }), scene);
    EXPECT_EQ(scene->nodeCount, 0);
    EXPECT_EQ(KsGetDefaultScene()->nodeCount, 4);
    EXPECT_EQ(KsForAllLightsInScene(scene, [](KsLight* l) { KsDestroyLight(l); return l; }), scene);
    EXPECT_EQ(KsGetSceneLightCount(scene), 0);
    EXPECT_EQ(ksCheckScene(KsGetDefaultScene()), "");
}

// The device's begin-update calls during a pick.
std::vector<KsCamera*> gBegun;
// Installed as the device's begin-update hook, so the test can see which cameras a pick begins.
void recordBegin(KsCamera* camera) { gBegun.push_back(camera); }

// Rendering needs a scene and a current camera; without either it is refused, not crashed.
TEST_F(Scene, RenderRefusals) {
    EXPECT_EQ(KsRenderScene(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // An empty scene is rendered with no current camera and no error.
    EXPECT_EQ(KsRenderScene(scene), scene);   // empty: nothing to do, no camera needed
    EXPECT_EQ(KsGetError(), 0);
    KsAddClumpToScene(scene, ksBoxClump(0, 0, 0, 1, 1, 1));
    ASSERT_EQ(KsCurrentCamera, nullptr);
    // A scene with something in it needs a current camera; without one it is refused as a null
    // argument.
    EXPECT_EQ(KsRenderScene(scene), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);

    KsCamera* camera = KsCreateCamera(64, 64, nullptr);
    KsBeginCameraUpdate(camera);
    EXPECT_EQ(KsRenderScene(scene), scene);
    // A render places every pending node.
    EXPECT_EQ(scene->pendingCount, 0);
    EXPECT_EQ(KsGetError(), 0);
    KsEndCameraUpdate(camera);
    KsDestroyCamera(camera);
}

TEST_F(Scene, PickLeavesTheCurrentCamera) {
    KsCamera* camera = KsCreateCamera(64, 64, nullptr);
    KsCamera* other = KsCreateCamera(32, 32, nullptr);
    KsPickResult result{};
    result.found = 7;
    // A pick on an empty scene still returns the result and resets found to 0.
    EXPECT_EQ(KsPickScene(scene, 1, 1, camera, &result), &result);   // empty scene
    EXPECT_EQ(result.found, 0);
    for (auto args : {std::tuple<KsScene*, KsCamera*, KsPickResult*>{nullptr, camera, &result},
                      {scene, nullptr, &result}, {scene, camera, nullptr}}) {
        EXPECT_EQ(KsPickScene(std::get<0>(args), 1, 1, std::get<1>(args), std::get<2>(args)), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    }

    KsAddClumpToScene(scene, ksBoxClump(-1, -1, -6, 1, 1, -4));
    KsDevice.beginUpdate = recordBegin;
    gBegun.clear();
    result.found = 7;
    // With no current camera, the pick begins an update on its own camera and leaves no camera
    // current afterwards.
    EXPECT_EQ(KsPickScene(scene, 32, 32, camera, &result), &result);
    EXPECT_EQ(KsCurrentCamera, nullptr);
    EXPECT_EQ(gBegun, std::vector<KsCamera*>{camera});

    KsBeginCameraUpdate(other);
    gBegun.clear();
    EXPECT_EQ(KsPickScene(scene, 5, 5, camera, &result), &result);
    EXPECT_EQ(KsCurrentCamera, other);
    // With another camera current, the pick begins its own camera, then begins the other again, so
    // the other is still current.
    EXPECT_EQ(gBegun, (std::vector<KsCamera*>{camera, other}));
    // The pick also leaves nothing pending.
    EXPECT_EQ(scene->pendingCount, 0);
    KsEndCameraUpdate(other);
    KsDestroyCamera(other);
    KsDestroyCamera(camera);
}

}  // namespace
