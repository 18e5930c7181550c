// core/scene.cpp: scenes. Owns the default scene, which lives from library open to close.
// A scene holds its clumps' sorting tree (scene_tree.cpp), the lists of its switched-off and
// switched-on lights and the light stamp that tells clumps when to relight. Rendering and
// picking bring the tree up to date and walk its draw order (draw_order.cpp).
#include "core/scene.h"

#include <algorithm>
#include <span>
#include <vector>

#include "core/clump.h"
#include "core/clump_draw.h"
#include "core/draw_scope.h"
#include "core/device.h"
#include "core/draw_order.h"
#include "core/errors.h"
#include "core/iteration.h"
#include "core/memory.h"
#include "core/scene_tree.h"

namespace {

KsScene* gDefaultScene = nullptr;
std::vector<KsScene*> gScenes;   // every scene created and not yet freed, the default one too

constexpr int32_t kInitialLightStamp = 999999;

template <class T>
T* refuseNull() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

KsLight** lightList(KsScene* scene, const KsLight* light) {
    return light->state == KS_LIGHT_ON ? &scene->lightsOn : &scene->lightsOff;
}

bool unlinkFromList(KsLight** list, KsLight* light) {
    for (KsLight** link = list; *link != nullptr; link = &(*link)->next) {
        if (*link == light) {
            *link = light->next;
            light->next = nullptr;
            return true;
        }
    }
    return false;
}

int32_t listLength(const KsLight* light) {
    int32_t n = 0;
    for (; light != nullptr; light = light->next) ++n;
    return n;
}

// How many entries of the pending array are clumps waiting to join the tree. While a render
// or pick walks the scene, the array holds its draw list instead: the tree's own leaves.
int32_t waitingCount(const KsScene* scene) {
    return ks::sceneBeingDrawn(scene) ? 0 : scene->pendingCount;
}

// The snapshot of a scene's clumps, counted rather than trusted to nodeCount: tree order,
// then the pending array, then the unbounded list. Null with the count 0 for an empty scene.
KsClump** snapshotClumps(const KsScene* scene, int32_t* count) {
    const int32_t pending = waitingCount(scene);
    int32_t n = KsCollectTreeClumps(nullptr, 0, scene->root) + pending;
    for (const KsSceneNode* node = scene->unbounded; node != nullptr; node = node->chain) ++n;
    *count = n;
    if (n == 0) return nullptr;
    auto* items = static_cast<KsClump**>(ks::allocate(sizeof(KsClump*) * static_cast<size_t>(n)));
    if (items == nullptr) return nullptr;
    int32_t i = KsCollectTreeClumps(items, 0, scene->root);
    for (int32_t p = 0; p < pending; ++p) items[i++] = scene->pending[p]->clump;
    for (const KsSceneNode* node = scene->unbounded; node != nullptr; node = node->chain) items[i++] = node->clump;
    return items;
}

// The function may destroy any clump, the one it is given with its descendants, which may
// still be waiting in the snapshot, or the whole scene: a clump freed before its turn is
// skipped. The scene itself is not read again once the snapshot is taken.
template <class Visit>
KsScene* forAllClumps(KsScene* scene, bool haveFn, const Visit& visit) {
    if (scene == nullptr || !haveFn) return refuseNull<KsScene>();
    int32_t count;
    KsClump** items = snapshotClumps(scene, &count);
    if (count == 0) return scene;
    if (items == nullptr) return nullptr;
    const bool ok = ks::runSnapshot(std::span<KsClump*>(items, static_cast<size_t>(count)), visit);
    ks::release(items);
    return ok ? scene : nullptr;
}

// The function may destroy any light, or the scene with all of them (closing the library
// destroys the default scene): a light freed before its turn is skipped.
template <class Visit>
KsScene* forAllLights(KsScene* scene, bool haveFn, const Visit& visit) {
    if (scene == nullptr || !haveFn) return refuseNull<KsScene>();
    const int32_t count = listLength(scene->lightsOff) + listLength(scene->lightsOn);
    if (count == 0) return scene;
    auto* items = static_cast<KsLight**>(ks::allocate(sizeof(KsLight*) * static_cast<size_t>(count)));
    if (items == nullptr) return nullptr;
    int32_t i = 0;
    for (KsLight* l = scene->lightsOff; l != nullptr; l = l->next) items[i++] = l;
    for (KsLight* l = scene->lightsOn; l != nullptr; l = l->next) items[i++] = l;
    const bool ok = ks::runSnapshot(std::span<KsLight*>(items, static_cast<size_t>(count)), visit);
    ks::release(items);
    return ok ? scene : nullptr;
}

KsScene* forAllClumpsWithData(KsScene* scene, KsClumpCallbackWithData fn, intptr_t data) {
    return forAllClumps(scene, fn != nullptr, [&](KsClump* c) { fn(c, data); });
}

KsScene* forAllLightsWithData(KsScene* scene, KsLightCallbackWithData fn, intptr_t data) {
    return forAllLights(scene, fn != nullptr, [&](KsLight* l) { fn(l, data); });
}

}  // namespace

namespace ks {

bool addClumpHierarchy(KsScene* scene, KsClump* clump) {
    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) {
        if (!addClumpHierarchy(scene, child)) return false;
    }
    return KsAddClumpNode(scene, clump) != nullptr;
}

// The clumps are gathered before fn runs on any of them, scene by scene.
void forEveryClump(void (*fn)(KsClump* clump, void* data), void* data) {
    std::vector<KsClump*> clumps;
    for (const KsScene* scene : gScenes) {
        clumps.resize(static_cast<size_t>(KsCollectTreeClumps(nullptr, 0, scene->root)));
        KsCollectTreeClumps(clumps.data(), 0, scene->root);
        for (int32_t p = 0; p < waitingCount(scene); ++p) {
            if (scene->pending[p]->type == KS_NODE_LEAF) clumps.push_back(scene->pending[p]->clump);
        }
        for (const KsSceneNode* node = scene->unbounded; node != nullptr; node = node->chain) clumps.push_back(node->clump);
        for (KsClump* c : clumps) fn(c, data);
    }
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Creation and destruction
//------------------------------------------------------------------------------------------

KsScene* KsCreateScene(void) {
    auto* scene = ks::allocateRecord<KsScene>();
    if (scene == nullptr) return nullptr;
    scene->pending = static_cast<KsSceneNode**>(ks::allocate(sizeof(KsSceneNode*)));
    if (scene->pending == nullptr) {
        ks::release(scene);
        return nullptr;
    }
    scene->lightStamp = kInitialLightStamp;
    gScenes.push_back(scene);
    return scene;
}

int32_t KsDestroyScene(KsScene* scene) {
    if (scene == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (scene == gDefaultScene) {
        KsSetError(KS_E_DEFAULT_SCENE);
        return 0;
    }
    if (ks::refuseSceneEdit(scene)) return 0;
    KsFreeScene(scene);
    return 1;
}

// The lights are destroyed from the heads of their lists, which needs no snapshot and so
// cannot fail for want of memory.
KsScene* KsFreeScene(KsScene* scene) {
    gScenes.erase(std::remove(gScenes.begin(), gScenes.end(), scene), gScenes.end());
    while (scene->lightsOff != nullptr || scene->lightsOn != nullptr) {
        KsDestroyLight(scene->lightsOff != nullptr ? scene->lightsOff : scene->lightsOn);
    }
    scene->root = KsDismantleSceneTree(scene, scene->root);
    while (scene->pendingCount > 0) KsDestroySceneLeaf(scene->pending[--scene->pendingCount]);
    while (KsSceneNode* node = scene->unbounded) {
        scene->unbounded = node->chain;
        KsDestroySceneLeaf(node);
    }
    ks::release(scene->pending);
    ks::release(scene);
    return nullptr;
}

// The clump no longer points at its node, so freeing it leaves the node alone.
void KsDestroySceneLeaf(KsSceneNode* node) {
    if (node->type != KS_NODE_LEAF) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        KsFreeSceneNode(node);
        return;
    }
    KsClump* clump = node->clump;
    clump->sceneNode = nullptr;
    KsFreeClump(clump);
    KsFreeSceneNode(node);
}

int32_t KsOpenDefaultScene(void) {
    KsCloseDefaultScene();
    gDefaultScene = KsCreateScene();
    return gDefaultScene != nullptr ? -1 : 0;
}

void KsCloseDefaultScene(void) {
    if (gDefaultScene == nullptr) return;
    KsFreeScene(gDefaultScene);
    gDefaultScene = nullptr;
}

KsScene* KsGetDefaultScene(void) { return gDefaultScene; }

//------------------------------------------------------------------------------------------
// Clumps
//------------------------------------------------------------------------------------------

KsScene* KsGetClumpScene(const KsClump* clump) {
    if (clump == nullptr) return refuseNull<KsScene>();
    return clump->sceneNode != nullptr ? clump->sceneNode->scene : nullptr;
}

KsScene* KsAddClumpToScene(KsScene* scene, KsClump* clump) {
    if (scene == nullptr || clump == nullptr) return refuseNull<KsScene>();
    if (clump->parent != nullptr) {
        KsSetError(KS_E_CLUMP_HAS_PARENT);
        return nullptr;
    }
    if (ks::refuseClumpEdit(clump) || ks::refuseSceneEdit(scene)) return nullptr;
    return ks::addClumpHierarchy(scene, clump) ? scene : nullptr;
}

// Each node moves straight into the default scene, which takes it out of this one; a node
// that cannot move stays where it was.
KsClump* KsRemoveClumpFromScene(KsClump* clump) {
    if (clump == nullptr) return refuseNull<KsClump>();
    if (KsGetClumpScene(clump) == gDefaultScene) {
        KsSetError(KS_E_DEFAULT_SCENE);
        return nullptr;
    }
    if (clump->parent != nullptr) {
        KsSetError(KS_E_CLUMP_HAS_PARENT);
        return nullptr;
    }
    if (gDefaultScene == nullptr) return refuseNull<KsClump>();
    if (ks::refuseClumpEdit(clump) || ks::refuseSceneEdit(gDefaultScene)) return nullptr;
    return ks::addClumpHierarchy(gDefaultScene, clump) ? clump : nullptr;
}

int32_t KsGetSceneClumpCount(const KsScene* scene) {
    if (scene == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    int32_t count = KsCollectTreeClumps(nullptr, 0, scene->root);
    for (int32_t i = 0; i < waitingCount(scene); ++i) {
        if (scene->pending[i]->type == KS_NODE_LEAF) ++count;
    }
    return count;
}

//------------------------------------------------------------------------------------------
// Lights
//------------------------------------------------------------------------------------------

KsScene* KsGetLightScene(const KsLight* light) {
    if (light == nullptr) return refuseNull<KsScene>();
    return light->scene;
}

KsScene* KsAddLightToScene(KsScene* scene, KsLight* light) {
    if (scene == nullptr || light == nullptr) return refuseNull<KsScene>();
    KsUnlinkLightFromScene(light);
    light->scene = scene;
    KsLight** list = lightList(scene, light);
    light->next = *list;
    *list = light;
    if (light->state == KS_LIGHT_ON) KsBumpSceneLightStamp(scene);
    return scene;
}

KsLight* KsRemoveLightFromScene(KsLight* light) {
    if (light == nullptr) return refuseNull<KsLight>();
    if (light->scene == gDefaultScene) {
        KsSetError(KS_E_DEFAULT_SCENE);
        return nullptr;
    }
    if (gDefaultScene == nullptr) return refuseNull<KsLight>();
    KsUnlinkLightFromScene(light);
    KsAddLightToScene(gDefaultScene, light);
    return light;
}

void KsRelinkLight(KsLight* light) {
    KsScene* scene = light->scene;
    if (scene == nullptr) return;
    KsLight** from = light->state == KS_LIGHT_ON ? &scene->lightsOff : &scene->lightsOn;
    if (unlinkFromList(from, light)) {
        KsLight** to = lightList(scene, light);
        light->next = *to;
        *to = light;
    }
    KsBumpSceneLightStamp(scene);
}

void KsUnlinkLightFromScene(KsLight* light) {
    KsScene* scene = light->scene;
    if (scene == nullptr) return;
    unlinkFromList(lightList(scene, light), light);
    if (light->state == KS_LIGHT_ON) KsBumpSceneLightStamp(scene);
    light->scene = nullptr;
}

void KsBumpSceneLightStamp(KsScene* scene) {
    scene->lightStamp = static_cast<int32_t>(static_cast<uint32_t>(scene->lightStamp) + 1u);
}

KsLight* KsGetClumpSceneLights(const KsClump* clump) {
    if (clump == nullptr) return refuseNull<KsLight>();
    const KsScene* scene = KsGetClumpScene(clump);
    return scene != nullptr ? scene->lightsOn : nullptr;
}

int32_t KsGetClumpSceneLightStamp(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return kInitialLightStamp;
    }
    const KsScene* scene = KsGetClumpScene(clump);
    return scene != nullptr ? scene->lightStamp : kInitialLightStamp;
}

int32_t KsGetSceneLightCount(const KsScene* scene) {
    if (scene == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    return listLength(scene->lightsOff) + listLength(scene->lightsOn);
}

//------------------------------------------------------------------------------------------
// Data, rendering and picking
//------------------------------------------------------------------------------------------

intptr_t KsGetSceneData(const KsScene* scene) {
    if (scene == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return scene->userData;
}

KsScene* KsSetSceneData(KsScene* scene, intptr_t data) {
    if (scene == nullptr) return refuseNull<KsScene>();
    scene->userData = data;
    return scene;
}

// Into the current camera, back to front. Without a scene or outside a camera update there
// is nothing to render into: refused, rather than read through a null pointer.
KsScene* KsRenderScene(KsScene* scene) {
    if (scene == nullptr) return refuseNull<KsScene>();
    if (ks::refuseWhileDrawing()) return nullptr;
    if (scene->nodeCount == 0) return scene;
    KsCamera* camera = KsCurrentCamera;
    if (camera == nullptr) return refuseNull<KsScene>();
    if (ks::refuseDrawInto(camera)) return nullptr;
    KsUpdateCameraMatrix(camera);
    if (KsRebuildSceneTree(scene) == 0) return nullptr;
    const ks::DrawingScope drawing(scene, nullptr, camera);
    ks::setRenderCamera(camera);
    KsBuildDrawOrder(scene->root);
    const bool drawn = ks::renderDrawList(scene);
    scene->pendingCount = 0;
    KsClearDepthDrawFlag();
    ks::setRenderCamera(nullptr);
    return drawn ? scene : nullptr;
}

KsPickResult* KsPickScene(KsScene* scene, int32_t x, int32_t y, KsCamera* camera, KsPickResult* result) {
    if (ks::refuseWhileDrawing()) return nullptr;   // before the render camera changes
    ks::setRenderCamera(camera);
    ks::setPickPoint(x, y);
    if (scene == nullptr || camera == nullptr || result == nullptr) return refuseNull<KsPickResult>();
    result->found = 0;
    if (scene->nodeCount == 0) return result;
    if (!ks::requireDevice()) return nullptr;   // the pick sets the device up for the camera
    if (KsRebuildSceneTree(scene) == 0) return nullptr;
    KsCamera* saved = KsCurrentCamera;
    bool picked = false;
    {
        const ks::DrawingScope picking(scene, nullptr, camera);
        KsCurrentCamera = camera;
        KsDevice.beginUpdate(camera);
        KsUpdateCameraMatrix(camera);
        KsBuildDrawOrder(scene->root);
        picked = ks::pickDrawList(scene, result);
        scene->pendingCount = 0;
        KsClearDepthDrawFlag();
    }
    // Once the pick is over, the camera whose update was open gets the device back.
    KsCurrentCamera = saved;
    if (saved != nullptr) KsDevice.beginUpdate(saved);
    ks::setRenderCamera(nullptr);
    return picked ? result : nullptr;
}

//------------------------------------------------------------------------------------------
// Iterators
//------------------------------------------------------------------------------------------

KsScene* KsForAllClumpsInScene(KsScene* scene, KsClumpCallback fn) {
    return forAllClumps(scene, fn != nullptr, [&](KsClump* c) { fn(c); });
}
KsScene* KsForAllClumpsInSceneWithArg(KsScene* s, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllClumpsWithData(s, fn, d);
}
KsScene* KsForAllClumpsInSceneWithArg2(KsScene* s, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllClumpsWithData(s, fn, d);
}
KsScene* KsForAllClumpsInSceneWithValue(KsScene* s, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllClumpsWithData(s, fn, d);
}
KsScene* KsForAllClumpsInSceneWithData(KsScene* s, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllClumpsWithData(s, fn, d);
}

KsScene* KsForAllLightsInScene(KsScene* scene, KsLightCallback fn) {
    return forAllLights(scene, fn != nullptr, [&](KsLight* l) { fn(l); });
}
KsScene* KsForAllLightsInSceneWithArg(KsScene* s, KsLightCallbackWithData fn, intptr_t d) {
    return forAllLightsWithData(s, fn, d);
}
KsScene* KsForAllLightsInSceneWithArg2(KsScene* s, KsLightCallbackWithData fn, intptr_t d) {
    return forAllLightsWithData(s, fn, d);
}
KsScene* KsForAllLightsInSceneWithValue(KsScene* s, KsLightCallbackWithData fn, intptr_t d) {
    return forAllLightsWithData(s, fn, d);
}
KsScene* KsForAllLightsInSceneWithData(KsScene* s, KsLightCallbackWithData fn, intptr_t d) {
    return forAllLightsWithData(s, fn, d);
}
