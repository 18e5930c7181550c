// core/draw_order.cpp: the scene draw order. Owns the walk state: the render camera (whose
// position is the eye), the pick point, the open screen region, the overlap nesting count
// and the child1 count, all zero or none between walks.
//
// The walk puts the side of every split that faces away from the eye first, containers before
// what is chained under them. Runs of entries the tree could not order (cluster members, and
// everything below the second child of a split that overlapped in a rebuild) become screen
// regions: the region's first entry (its head) collects the screen rectangles and depths of
// every member, its last entry points back at the head, and the members are drawn through
// the z-buffer after it is cleared under the region.
#include "core/draw_order.h"

#include <algorithm>

#include "core/axis_align.h"
#include "core/clump_draw.h"
#include "core/device.h"
#include "core/material.h"
#include "core/pick.h"

namespace {

KsCamera* gRenderCamera = nullptr;
int32_t gPickX = 0, gPickY = 0;
KsSceneNode* gOpenRegion = nullptr;
int32_t gOverlapNesting = 0;   // overlapping splits being walked
int32_t gChild1Count = 0;      // overlapping splits whose second child encloses the walk

constexpr int32_t kSecondChild = 1;   // traversal: the second child is being walked
constexpr int32_t kChainWalked = 2;   // traversal: the split's chain has been walked
constexpr uint8_t kHeadBits = KS_NODE_REGION_MEMBER | KS_NODE_REGION_OPEN;

//------------------------------------------------------------------------------------------
// The walk
//------------------------------------------------------------------------------------------

// The list has one slot per clump of the scene and the walk meets each leaf once.
void append(KsSceneNode* leaf) {
    KsScene* scene = leaf->scene;
    if (scene->pendingCount >= scene->nodeCount) {
        KsSetError(KS_E_INTERNAL);
        return;
    }
    scene->pending[scene->pendingCount++] = leaf;
}

// The region's last entry points at its head; a region of one entry is dropped, so that
// entry is drawn like any other.
void closeRegion() {
    KsSceneNode* head = gOpenRegion;
    gOpenRegion = nullptr;
    const KsScene* scene = head->scene;
    KsSceneNode* last = scene->pendingCount > 0 ? scene->pending[scene->pendingCount - 1] : nullptr;
    if (last == nullptr || last == head) {
        KsFreeNodeRegion(head);
        return;
    }
    last->regionHead = head;
    last->flags |= KS_NODE_REGION_CLOSE;
}

void walk(KsSceneNode* node);

void walkChild(KsSceneNode* split, KsSceneNode* child, bool overlapping) {
    const bool counted = overlapping && child == split->split.child1;
    if (counted) ++gChild1Count;
    walk(child);
    if (counted) --gChild1Count;
}

// The side away from the eye first. A container split's chain is normally walked from the
// last leaf of its second branch; when that leaf could not do it (it lies in a cluster, or
// it was off screen inside a region), the chain is walked here, so it is never lost.
void walkSplit(KsSceneNode* s) {
    KsSceneSplit& split = s->split;
    split.traversal = 0;
    const KsVector& eye = gRenderCamera->position;
    const int64_t dot = (int64_t{split.plane.normal[0]} * eye.x + int64_t{split.plane.normal[1]} * eye.y +
                         int64_t{split.plane.normal[2]} * eye.z) >> 16;
    const int64_t side = dot + ((int64_t{split.plane.offset1} + split.plane.offset2) >> 1);
    const bool overlapping = (s->flags & KS_NODE_OVERLAPS) != 0;
    if (overlapping) ++gOverlapNesting;
    KsSceneNode* first = side < 0 ? split.child0 : split.child1;
    KsSceneNode* second = side < 0 ? split.child1 : split.child0;
    walkChild(s, first, overlapping);
    split.traversal |= kSecondChild;
    walkChild(s, second, overlapping);
    if (s->chain != nullptr && (split.traversal & kChainWalked) == 0) {
        split.traversal |= kChainWalked;
        walk(s->chain);
    }
    if (overlapping && --gOverlapNesting == 0 && gOpenRegion != nullptr) closeRegion();
}

void walkCluster(KsSceneNode* c) {
    for (int32_t i = 0; i < c->cluster.memberCount; ++i) walk(c->cluster.members[i]);
    if (gOverlapNesting == 0 && gOpenRegion != nullptr) closeRegion();
}

// Splits between the leaf and the root that are walking their second child, and whose
// chain encloses none of this walk, walk their chains when their last leaf is reached.
void walkEnclosingChains(KsSceneNode* leaf) {
    KsSceneNode* child = leaf;
    for (KsSceneNode* p = leaf->parent; p != nullptr && p->type == KS_NODE_SPLIT &&
                                        (p->split.traversal & kSecondChild) != 0;
         p = p->parent) {
        if (p->chain != nullptr) {
            if (p->chain == child) return;
            p->split.traversal |= kChainWalked;
            walk(p->chain);
        }
        child = p;
    }
}

void walkLeaf(KsSceneNode* leaf) {
    const bool container = (leaf->flags & KS_NODE_CONTAINER) != 0;
    leaf->flags &= static_cast<uint8_t>(~(KS_NODE_REGION_OPEN | KS_NODE_REGION_CLOSE));
    if (gChild1Count > 0) {
        leaf->flags |= KS_NODE_REGION_MEMBER;
    } else {
        leaf->flags &= static_cast<uint8_t>(~KS_NODE_REGION_MEMBER);
    }
    bool visible = true;
    if (gOpenRegion == nullptr) {
        if ((leaf->flags & (KS_NODE_OVERLAPS | KS_NODE_REGION_MEMBER)) != 0) {
            KsStartNodeRegion(leaf);
            gOpenRegion = leaf;
            visible = KsAccumulateNodeExtent(leaf, leaf) != 0;
            if (!visible) {
                gOpenRegion = nullptr;
                leaf->flags &= static_cast<uint8_t>(~kHeadBits);
            }
        }
    } else {
        visible = KsAccumulateNodeExtent(gOpenRegion, leaf) != 0;
    }
    if (!visible) {
        // Left out of the list; what is chained under it is not.
        if (container && leaf->chain != nullptr) walk(leaf->chain);
        return;
    }
    if (container) append(leaf);
    walkEnclosingChains(leaf);
    if (container) {
        if (leaf->chain != nullptr) walk(leaf->chain);
        return;
    }
    append(leaf);
}

void walk(KsSceneNode* node) {
    switch (node->type) {
        case KS_NODE_SPLIT: walkSplit(node); break;
        case KS_NODE_CLUSTER: walkCluster(node); break;
        case KS_NODE_LEAF: walkLeaf(node); break;
        default: KsSetError(KS_E_BAD_NODE_TYPE); break;
    }
}

// True, with KS_E_UNEXPECTED_VALUE, when a clump of the draw list holds a render pair chosen
// under an earlier device: the whole render is refused before anything is drawn. Only clumps
// whose summary is due are looked at: every clump is made due when a device is installed, and
// a summary that finds a pair of an earlier device stays due.
bool refuseEarlierDevice(const KsScene* scene) {
    for (int32_t i = 0; i < scene->pendingCount; ++i) {
        const KsSceneNode* e = scene->pending[i];
        if (e->type == KS_NODE_LEAF && e->clump->renderSelect != 0 && !ks::summarizeClump(e->clump)) return true;
    }
    return false;
}

// Rectangle sets of regions whose heads were not drawn.
void releaseRegions(KsScene* scene, int32_t from) {
    for (int32_t i = from; i < scene->pendingCount; ++i) {
        KsSceneNode* e = scene->pending[i];
        if ((e->flags & KS_NODE_REGION_OPEN) != 0) KsFreeNodeRegion(e);
        e->flags &= static_cast<uint8_t>(~KS_NODE_REGION_CLOSE);
    }
}

}  // namespace

namespace ks {

void setRenderCamera(KsCamera* camera) { gRenderCamera = camera; }

void setPickPoint(int32_t x, int32_t y) {
    gPickX = x;
    gPickY = y;
}

// A failed entry ends the drawing; the regions after it are released all the same.
bool renderDrawList(KsScene* scene) {
    if (refuseEarlierDevice(scene)) {
        releaseRegions(scene, 0);
        return false;
    }
    for (int32_t i = 0; i < scene->pendingCount; ++i) {
        if (KsRenderSceneLeaf(scene->pending[i]) == 0) {
            releaseRegions(scene, i);
            return false;
        }
    }
    return true;
}

// From the front: the first hit outside regions ends the search; inside a region every
// member is tried and the nearest hit wins, and the region's hit ends the search once the
// walk has passed the region's head. The walk always reaches the first entry, so that every
// region's rectangle set is released.
bool pickDrawList(KsScene* scene, KsPickResult* result) {
    bool done = false, failed = false;
    int32_t inRegion = 0;
    KsSceneNode* head = nullptr;
    auto leaveRegion = [&] {
        if (inRegion > 0 && result->found != 0) done = true;
        inRegion = 0;
        head = nullptr;
        KsClearDepthDrawFlag();
    };
    for (int32_t i = scene->pendingCount - 1; i >= 0; --i) {
        KsSceneNode* e = scene->pending[i];
        if ((e->flags & KS_NODE_REGION_CLOSE) != 0) {
            ++inRegion;
            head = e->regionHead;
            if (!done && !failed) {
                KsClearZBufferRectSet(head->region);
                KsSetDepthRange(head->regionNear, head->regionFar);
                KsSetDepthDrawFlag();
            }
            KsFreeNodeRegion(head);
            e->flags &= static_cast<uint8_t>(~KS_NODE_REGION_CLOSE);
        }
        if (!done && !failed) {
            KsPickResult local{};
            if (KsPickSceneLeaf(e, &local) == nullptr) {
                failed = true;
            } else if (local.found != 0) {
                *result = local;
                if (inRegion == 0) done = true;
            }
        }
        if (e == head || (e->flags & (KS_NODE_OVERLAPS | KS_NODE_REGION_MEMBER)) == 0) leaveRegion();
    }
    return !failed;
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Operations
//------------------------------------------------------------------------------------------

KsSceneNode* KsBuildDrawOrder(KsSceneNode* node) {
    if (node == nullptr) return nullptr;
    walk(node);
    // A region can stay open only behind an overlap mark that outlived its split; it ends
    // with the walk, so no walk starts with a region open.
    if (gOpenRegion != nullptr) closeRegion();
    gOverlapNesting = 0;
    gChild1Count = 0;
    return node;
}

int32_t KsAccumulateNodeExtent(KsSceneNode* head, KsSceneNode* leaf) {
    if (leaf->type != KS_NODE_LEAF) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return 0;
    }
    KsClump* clump = leaf->clump;
    KsMatrix m;
    KsRect rect;
    KsFixed nearDepth, farDepth;
    const int32_t flags = KsClumpScreenExtent(clump, &m, gRenderCamera, &rect, &nearDepth, &farDepth);
    if (clump->axisAlignment != KS_ALIGN_NONE) KsRestoreClumpMatrix(clump);
    if (flags == -1 || rect.width <= 0 || rect.height <= 0) return 0;
    leaf->flags |= KS_NODE_REGION_MEMBER;
    head->regionNear = std::min(head->regionNear, nearDepth);
    head->regionFar = std::max(head->regionFar, farDepth);
    head->region = KsAddRectToSet(head->region, &rect);
    return 1;
}

int32_t KsRenderSceneLeaf(KsSceneNode* entry) {
    if (entry->type != KS_NODE_LEAF) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return 0;
    }
    if ((entry->flags & KS_NODE_REGION_MEMBER) != 0) {
        if ((entry->flags & KS_NODE_REGION_OPEN) != 0) {
            KsClearZBufferRectSet(entry->region);
            KsSetDepthRange(entry->regionNear, entry->regionFar);
            KsFreeNodeRegion(entry);
            KsSetDepthDrawFlag();
        }
        entry->flags &= static_cast<uint8_t>(~KS_NODE_REGION_CLOSE);
    } else {
        KsClearDepthDrawFlag();
    }
    KsClumpRender(entry->clump);
    return 1;
}

KsPickResult* KsPickSceneLeaf(KsSceneNode* entry, KsPickResult* result) {
    if (entry->type != KS_NODE_LEAF) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return nullptr;
    }
    return KsClumpPickAt(entry->clump, gPickX, gPickY, gRenderCamera, result);
}

void KsStartNodeRegion(KsSceneNode* node) {
    node->regionNear = 0x7fffffff;
    node->regionFar = 1;
    node->region = nullptr;
    node->flags |= KS_NODE_REGION_OPEN;
}

void KsFreeNodeRegion(KsSceneNode* node) {
    node->region = KsFreeRectSet(node->region);
    node->flags &= static_cast<uint8_t>(~kHeadBits);
}
