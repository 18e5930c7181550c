// core/draw_order.h: the scene draw order, for the scene module. After a scene's tree is
// brought up to date, KsBuildDrawOrder walks it from the render camera's eye into the draw
// list (the scene's pending array), back to front, and marks screen regions of clumps that
// must share the z-buffer. The scene render then draws the list from its first entry and
// the scene pick walks it from its last.
#ifndef KESTRINE_CORE_DRAW_ORDER_H
#define KESTRINE_CORE_DRAW_ORDER_H

#include "kestrine.h"

KsSceneNode* KsBuildDrawOrder(KsSceneNode* node);                        // the node
int32_t KsAccumulateNodeExtent(KsSceneNode* head, KsSceneNode* leaf);    // 1 visible, 0 not
int32_t KsRenderSceneLeaf(KsSceneNode* entry);                           // 1; 0 for a non-leaf
KsPickResult* KsPickSceneLeaf(KsSceneNode* entry, KsPickResult* result); // null for a non-leaf
void KsStartNodeRegion(KsSceneNode* node);
void KsFreeNodeRegion(KsSceneNode* node);

namespace ks {

void setRenderCamera(KsCamera* camera);          // whose position is the eye of the walk
void setPickPoint(int32_t x, int32_t y);
bool renderDrawList(KsScene* scene);             // every entry in order; false when one failed or
                                                 // a clump holds a pair of an earlier device (75)
bool pickDrawList(KsScene* scene, KsPickResult* result);   // back to front; false when one failed

}  // namespace ks

#endif
