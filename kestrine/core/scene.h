// core/scene.h: scene internals for the library's own modules: freeing a scene, the light
// lists and the light stamp.
#ifndef KESTRINE_CORE_SCENE_H
#define KESTRINE_CORE_SCENE_H

#include "kestrine.h"

KsScene* KsFreeScene(KsScene* scene);              // lights, clumps and the record; null
void KsDestroySceneLeaf(KsSceneNode* node);        // frees the leaf's clump, then the node
void KsRelinkLight(KsLight* light);                // to the list of its new state; bumps
void KsUnlinkLightFromScene(KsLight* light);       // out of its scene's list; bumps if it was on
void KsBumpSceneLightStamp(KsScene* scene);

namespace ks {

// Every descendant (children in order, depth first, each before its parent), then the clump,
// into the scene; false when one could not move (those moved stay moved).
bool addClumpHierarchy(KsScene* scene, KsClump* clump);

// Calls fn for every clump of every scene that exists, the application's scenes included.
void forEveryClump(void (*fn)(KsClump* clump, void* data), void* data);

}  // namespace ks

#endif
