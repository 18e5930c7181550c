// core/scene_tree.h: the scenes' sorting trees, for the scene, draw-order and clump modules.
// Nodes move between three places of their scene: the tree (root, container chains, cluster
// member arrays), the unbounded list and the pending array. Each operation below keeps every
// node of a scene in exactly one of them.
#ifndef KESTRINE_CORE_SCENE_TREE_H
#define KESTRINE_CORE_SCENE_TREE_H

#include "kestrine.h"

// Nodes and scene membership.
KsSceneNode* KsCreateSceneNode(int32_t type, KsScene* scene, KsSceneNode* parent);  // null if refused
KsSceneNode* KsFreeSceneNode(KsSceneNode* node);          // releases a cluster's array too; null
KsScene* KsAddClumpNode(KsScene* scene, KsClump* clump);   // pending in scene; null: out of memory
void KsRemoveNodeFromScene(KsSceneNode* node);             // out of its scene; asks for a rebuild
void KsRemoveClumpNode(KsClump* clump);
void KsRemoveClumpTreeNodes(KsClump* clump);               // descendants first, then the clump
void KsDestroySceneNode(KsSceneNode* node);                // out of its scene, then released
void KsDetachClumpNode(KsClump* clump);                    // pending again (the clump moved)
void KsSetSceneNodeContainer(KsClump* clump, int32_t on);  // pending again, container flag set
void KsMarkNodeBoundsChanged(KsSceneNode* node);
void KsDetachNode(KsSceneNode* node);                      // out of the tree into the pending array
void KsUnlinkUnboundedNode(KsSceneNode* node);             // out of the unbounded list, pending
KsSceneNode* KsDismantleSceneTree(KsScene* scene, KsSceneNode* node);  // leaves pending; null
int32_t KsRebuildSceneTree(KsScene* scene);                // non-zero; 0 when out of memory
int32_t KsUpdateSceneClumps(KsScene* scene);               // non-zero; 0 when out of memory
int32_t KsCollectTreeClumps(KsClump** out, int32_t index, const KsSceneNode* node);  // next index
bool KsCompareNodeSize(const KsSceneNode* a, const KsSceneNode* b);  // a smaller: sorts first
int32_t KsPointSideOfSplit(const KsVector* point, const KsSplitPlane* plane);  // 1 below mid, else 3

// Boxes, planes and insertion, open to the tests.
void KsComputeLeafBounds(KsSceneNode* leaf);
void KsComputeNodeSize(KsSceneNode* node);
void KsUpdateLeafBounds(KsSceneNode* leaf);                // both, for a node not unbounded
void KsProjectNodeBox(const KsSceneNode* node, const KsVector* axis, int32_t* lo, int32_t* hi);
int32_t KsFindSeparatingPlane(KsSplitPlane* plane, KsSceneNode* a, KsSceneNode* b);  // 3, 1; 2: none
int32_t KsClassifyNodeAgainstSplit(const KsSceneNode* node, KsSplitPlane* plane);    // 1, 3; 2: straddles
KsSceneNode* KsInsertNodeAt(KsSceneNode* at, KsSceneNode* node);  // replaces `at`; null: unchanged
int32_t KsInsertPendingNode(KsScene* scene, KsSceneNode* node);   // non-zero; 0: not placed

namespace ks {

// Work done on scene membership since the start: one step for each node that joins or leaves
// a scene and for each pending slot searched. The tests read it to check that moving,
// building and duplicating hierarchies cost time in proportion to their size.
int64_t sceneMembershipSteps();

}  // namespace ks

#endif
