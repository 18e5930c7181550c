// core/scene_tree.cpp: the scenes' sorting trees. Owns the node records and everything that
// moves them: leaf boxes, the separating-plane search, insertion, removal, dismantling and
// the rebuild pass. The draw order (draw_order.cpp) only reads the finished tree.
//
// A scene's nodes live in three places: the tree (root, container chains, cluster member
// arrays), the unbounded list (linked through chain) and the pending array, which has one
// slot per node of the scene. KS_NODE_IN_TREE is set while a node is placed (tree or
// unbounded list) and clear while it is pending, so a node is never queued twice.
#include "core/scene_tree.h"

#include <algorithm>
#include <cstdint>

#include "core/clump.h"
#include "core/fixed.h"
#include "core/memory.h"
#include "core/vertex.h"

namespace {

const KsVector kAxes[3] = {{KS_FIXED_ONE, 0, 0}, {0, KS_FIXED_ONE, 0}, {0, 0, KS_FIXED_ONE}};

constexpr int32_t kSeparationTolerance = -655;   // -0.01: a sliver of interpenetration still separates
constexpr int32_t kUnboundedSize = -KS_FIXED_ONE;

// Box edges and projections are kept within +-INT32_MAX so that every offset can be negated.
int32_t clamp32(int64_t v) {
    return static_cast<int32_t>(std::clamp<int64_t>(v, -INT32_MAX, INT32_MAX));
}

// a . b in 16.16 from exact products (KsFixedDot3 without its wrap). The sum is taken in
// 128 bits: three products at INT32_MIN (2^62 each) pass a signed 64-bit word; shifted, it
// fits one again.
int64_t dot64(const KsVector& a, const KsVector& b) {
    const __int128 sum = static_cast<__int128>(int64_t{a.x} * b.x) + int64_t{a.y} * b.y + int64_t{a.z} * b.z;
    return static_cast<int64_t>(sum >> 16);
}

// A leaf whose clump has a world matrix other than the identity: its box is in model space.
bool hasWorld(const KsSceneNode* node) {
    return node->type == KS_NODE_LEAF && node->clump->world.isIdentity == 0;
}

bool isContainer(const KsSceneNode* node) { return (node->flags & KS_NODE_CONTAINER) != 0; }

int64_t gMembershipSteps = 0;   // nodes joining or leaving scenes, pending slots searched

// Every store of a node into the pending array goes through here, so that the node remembers
// its slot and leaving the array needs no search.
void storePending(KsScene* scene, KsSceneNode* node) {
    node->pendingSlot = scene->pendingCount;
    scene->pending[scene->pendingCount++] = node;
}

// The node's slot in the pending array, or -1. The remembered slot is checked first; the
// array is also sorted and reused as the draw list, which moves nodes without telling them,
// and then the array is searched from the end. A node is in the array once at most.
int32_t findPending(const KsScene* scene, const KsSceneNode* node) {
    ++gMembershipSteps;
    const int32_t slot = node->pendingSlot;
    if (slot >= 0 && slot < scene->pendingCount && scene->pending[slot] == node) return slot;
    for (int32_t i = scene->pendingCount - 1; i >= 0; --i) {
        ++gMembershipSteps;
        if (scene->pending[i] == node) return i;
    }
    return -1;
}

// The one way into the pending array. Its slots match the scene's node count and every node
// is in one place only, so the check never fails while that holds; if it ever did, the node
// is refused rather than written past the array.
bool appendPending(KsScene* scene, KsSceneNode* node) {
    if (scene->pendingCount >= scene->nodeCount) {
        KsSetError(KS_E_INTERNAL);
        return false;
    }
    node->flags &= static_cast<uint8_t>(~KS_NODE_IN_TREE);
    node->parent = nullptr;
    storePending(scene, node);
    return true;
}

// Resizes the pending array to `slots` entries (at least one). A failed shrink keeps the
// larger array and leaves no error behind: the array only has to be big enough.
bool resizePending(KsScene* scene, int32_t slots, bool growing) {
    const size_t bytes = sizeof(KsSceneNode*) * static_cast<size_t>(std::max(slots, 1));
    if (growing) {
        auto* grown = static_cast<KsSceneNode**>(ks::reallocate(scene->pending, bytes));
        if (grown == nullptr) return false;
        scene->pending = grown;
        return true;
    }
    const int32_t saved = KsGetAndClearError();
    if (auto* shrunk = static_cast<KsSceneNode**>(ks::reallocate(scene->pending, bytes))) scene->pending = shrunk;
    KsGetAndClearError();
    if (saved != 0) KsRestoreError(saved);
    return true;
}

void setExtentAndSize(KsSceneNode* node) {
    for (int i = 0; i < 3; ++i) node->extent[i] = clamp32(int64_t{node->box[2 * i + 1]} - node->box[2 * i]);
    KsComputeNodeSize(node);
}

// Widens a cluster's or split's world box by a part's intervals along the world axes.
void widenBox(KsSceneNode* node, const KsSceneNode* part, bool first) {
    for (int i = 0; i < 3; ++i) {
        int32_t lo, hi;
        KsProjectNodeBox(part, &kAxes[i], &lo, &hi);
        node->box[2 * i] = first ? lo : std::min(node->box[2 * i], lo);
        node->box[2 * i + 1] = first ? hi : std::max(node->box[2 * i + 1], hi);
    }
}

void computeClusterBounds(KsSceneNode* cluster) {
    for (int32_t i = 0; i < cluster->cluster.memberCount; ++i) widenBox(cluster, cluster->cluster.members[i], i == 0);
    setExtentAndSize(cluster);
}

void computeSplitBounds(KsSceneNode* split) {
    widenBox(split, split->split.child0, true);
    widenBox(split, split->split.child1, false);
    setExtentAndSize(split);
}

void addToBox(KsSceneNode* node, const KsSceneNode* part) {
    widenBox(node, part, false);
    setExtentAndSize(node);
}

//------------------------------------------------------------------------------------------
// Separating-plane search
//------------------------------------------------------------------------------------------

void refreshInverse(KsSceneNode* node) {
    if (hasWorld(node)) ks::refreshInverseWorld(node->clump);
}

// Whether the centre of b's box lies in a's box (half-open on every axis), in a's space.
bool centreInside(const KsSceneNode* a, const KsSceneNode* b) {
    KsVector c{static_cast<KsFixed>((int64_t{b->box[0]} + b->box[1]) >> 1),
               static_cast<KsFixed>((int64_t{b->box[2]} + b->box[3]) >> 1),
               static_cast<KsFixed>((int64_t{b->box[4]} + b->box[5]) >> 1)};
    if (hasWorld(b)) KsTransformPoint(&c, &b->clump->world);
    if (hasWorld(a)) KsTransformPoint(&c, &a->clump->inverseWorld);
    return a->box[0] <= c.x && c.x < a->box[1] && a->box[2] <= c.y && c.y < a->box[3] &&
           a->box[4] <= c.z && c.z < a->box[5];
}

// Face normal i of a node: column i of the inverse world matrix, or world axis i.
bool faceNormal(const KsSceneNode* node, int i, KsVector* out) {
    if (!hasWorld(node)) {
        *out = kAxes[i];
        return true;
    }
    const KsMatrix& inv = node->clump->inverseWorld;
    const KsVector column{inv.m[0][i], inv.m[1][i], inv.m[2][i]};
    return ks::normalizeVector(out, &column) != 0;
}

// Edge direction i of a node: row i of the world matrix (unit length), or world axis i.
KsVector edgeDirection(const KsSceneNode* node, int i) {
    if (!hasWorld(node)) return kAxes[i];
    const KsMatrix& w = node->clump->world;
    const KsVector row{w.m[i][0], w.m[i][1], w.m[i][2]};
    KsVector unit;
    ks::normalizeVector(&unit, &row);
    return unit;
}

// 3 when a lies above b along n, 1 when below, 0 when the intervals overlap too much.
int32_t trySeparate(const KsVector& n, const KsSceneNode* a, const KsSceneNode* b, KsSplitPlane* plane) {
    int32_t loA, hiA, loB, hiB;
    KsProjectNodeBox(a, &n, &loA, &hiA);
    KsProjectNodeBox(b, &n, &loB, &hiB);
    if (int64_t{loA} - hiB > kSeparationTolerance) {
        *plane = {{n.x, n.y, n.z}, -loA, -hiB};
        return 3;
    }
    if (int64_t{loB} - hiA > kSeparationTolerance) {
        *plane = {{n.x, n.y, n.z}, -loB, -hiA};
        return 1;
    }
    return 0;
}

//------------------------------------------------------------------------------------------
// Insertion
//------------------------------------------------------------------------------------------

void place(KsSceneNode* node, KsSceneNode* parent) {
    node->parent = parent;
    node->flags |= KS_NODE_IN_TREE;
}

// A new split over R and N with the plane found; side 3 puts R above.
KsSceneNode* newSplit(KsSceneNode* r, KsSceneNode* n, const KsSplitPlane& plane, int32_t side) {
    KsSceneNode* s = KsCreateSceneNode(KS_NODE_SPLIT, r->scene, r->parent);
    if (s == nullptr) return nullptr;
    s->split.plane = plane;
    s->split.child0 = side == 3 ? r : n;
    s->split.child1 = side == 3 ? n : r;
    if (isContainer(r) && isContainer(n)) s->flags |= KS_NODE_CONTAINER;
    r->parent = s;
    place(n, s);
    computeSplitBounds(s);
    return s;
}

// N goes under container R's chain. R, or null when nothing changed.
KsSceneNode* containUnder(KsSceneNode* r, KsSceneNode* n) {
    if (r->chain == nullptr) {
        r->chain = n;
        place(n, r);
        return r;
    }
    KsSceneNode* chain = KsInsertNodeAt(r->chain, n);
    if (chain == nullptr) return nullptr;
    r->chain = chain;
    return r;
}

// N joins a leaf R in a new cluster, or a cluster R. The cluster, or null when nothing changed.
KsSceneNode* addToCluster(KsSceneNode* r, KsSceneNode* n) {
    if (r->type == KS_NODE_LEAF) {
        KsSceneNode* c = KsCreateSceneNode(KS_NODE_CLUSTER, r->scene, r->parent);
        if (c == nullptr) return nullptr;
        auto* members = static_cast<KsSceneNode**>(ks::allocate(2 * sizeof(KsSceneNode*)));
        if (members == nullptr) {
            KsFreeSceneNode(c);
            return nullptr;
        }
        members[0] = r;
        members[1] = n;
        c->cluster.members = members;
        c->cluster.memberCount = 2;
        r->parent = c;
        r->flags |= KS_NODE_OVERLAPS;
        place(n, c);
        n->flags |= KS_NODE_OVERLAPS;
        computeClusterBounds(c);
        return c;
    }
    const int32_t count = r->cluster.memberCount;
    auto* grown = static_cast<KsSceneNode**>(
        ks::reallocate(r->cluster.members, sizeof(KsSceneNode*) * static_cast<size_t>(count + 1)));
    if (grown == nullptr) return nullptr;
    grown[count] = n;
    r->cluster.members = grown;
    r->cluster.memberCount = count + 1;
    place(n, r);
    n->flags |= KS_NODE_OVERLAPS;
    computeClusterBounds(r);
    return r;
}

// R a leaf or a cluster.
KsSceneNode* insertAtLeaf(KsSceneNode* r, KsSceneNode* n) {
    KsSplitPlane plane;
    const int32_t side = KsFindSeparatingPlane(&plane, r, n);
    if (side != 2) return newSplit(r, n, plane, side);
    if (isContainer(r)) return containUnder(r, n);
    if (isContainer(n)) {
        n->chain = r;
        place(n, r->parent);
        r->parent = n;
        return n;
    }
    return addToCluster(r, n);
}

// A node straddles split R in a pass that already started from scratch: a plane between R
// as a whole and N, else a container child's chain, else N is forced below child0 and the
// tree is marked for discarding at the next pass.
KsSceneNode* splitOrContain(KsSceneNode* r, KsSceneNode* n) {
    KsSplitPlane plane;
    const int32_t side = KsFindSeparatingPlane(&plane, r, n);
    if (side != 2) return newSplit(r, n, plane, side);
    for (KsSceneNode* child : {r->split.child0, r->split.child1}) {
        if (isContainer(child) && KsFindSeparatingPlane(&plane, child, n) == 2) {
            return containUnder(child, n) != nullptr ? r : nullptr;
        }
    }
    KsSceneNode* below = KsInsertNodeAt(r->split.child0, n);
    if (below == nullptr) return nullptr;
    r->split.child0 = below;
    addToBox(r, n);
    n->flags |= KS_NODE_OVERLAPS;
    r->flags |= KS_NODE_OVERLAPS;
    r->scene->flags |= KS_SCENE_DISCARD;
    return r;
}

KsSceneNode* insertAtSplit(KsSceneNode* r, KsSceneNode* n) {
    const int32_t side = KsClassifyNodeAgainstSplit(n, &r->split.plane);
    if (side == 3 || side == 1) {
        KsSceneNode*& slot = side == 3 ? r->split.child0 : r->split.child1;
        KsSceneNode* result = KsInsertNodeAt(slot, n);
        if (result == nullptr) return nullptr;
        slot = result;
        addToBox(r, n);
        return r;
    }
    if (isContainer(r)) return containUnder(r, n);
    if ((r->scene->flags & KS_SCENE_REBUILT) == 0) {
        r->scene->flags |= KS_SCENE_REBUILD;   // N stays out; the pass restarts from scratch
        return r;
    }
    return splitOrContain(r, n);
}

//------------------------------------------------------------------------------------------
// Removal
//------------------------------------------------------------------------------------------

// Puts `replacement` where `old` hung below `parent` (the root when there is no parent).
bool replaceChild(KsScene* scene, KsSceneNode* parent, KsSceneNode* old, KsSceneNode* replacement) {
    if (parent == nullptr) {
        scene->root = replacement;
    } else if (parent->chain == old) {
        parent->chain = replacement;
    } else if (parent->type == KS_NODE_SPLIT && parent->split.child0 == old) {
        parent->split.child0 = replacement;
    } else if (parent->type == KS_NODE_SPLIT && parent->split.child1 == old) {
        parent->split.child1 = replacement;
    } else {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return false;
    }
    if (replacement != nullptr) replacement->parent = parent;
    return true;
}

// A container's chained nodes go back to the pending array before the container goes.
void dismantleChain(KsScene* scene, KsSceneNode* node) {
    if (node->chain == nullptr) return;
    KsDismantleSceneTree(scene, node->chain);
    node->chain = nullptr;
}

// The sibling takes split P's place; P's own chain is dismantled first, so nothing chained
// under a container split is lost with it.
bool removeFromSplit(KsScene* scene, KsSceneNode* split, KsSceneNode* node) {
    KsSceneNode* sibling = split->split.child0 == node ? split->split.child1 : split->split.child0;
    if (!replaceChild(scene, split->parent, split, sibling)) return false;
    dismantleChain(scene, split);
    KsFreeSceneNode(split);
    return true;
}

// The cluster is dissolved: it leaves its parent and its other members become pending.
bool removeFromCluster(KsScene* scene, KsSceneNode* cluster, KsSceneNode* node) {
    KsSceneNode* parent = cluster->parent;
    const bool left = parent != nullptr && parent->chain != cluster && parent->type == KS_NODE_SPLIT
                          ? removeFromSplit(scene, parent, cluster)
                          : replaceChild(scene, parent, cluster, nullptr);
    if (!left) return false;
    for (int32_t i = 0; i < cluster->cluster.memberCount; ++i) {
        KsSceneNode* member = cluster->cluster.members[i];
        if (member != node) appendPending(scene, member);
    }
    KsFreeSceneNode(cluster);
    return true;
}

template <class Visit>
void forEachTreeLeaf(const KsSceneNode* node, const Visit& visit) {
    if (node == nullptr) return;
    switch (node->type) {
        case KS_NODE_LEAF: visit(node); break;
        case KS_NODE_CLUSTER:
            for (int32_t i = 0; i < node->cluster.memberCount; ++i) forEachTreeLeaf(node->cluster.members[i], visit);
            break;
        case KS_NODE_SPLIT:
            forEachTreeLeaf(node->split.child0, visit);
            forEachTreeLeaf(node->split.child1, visit);
            break;
        default: return;
    }
    forEachTreeLeaf(node->chain, visit);
}

// Gives back the node that was taken from the end of the pending array.
void requeue(KsScene* scene, KsSceneNode* node) {
    node->flags &= static_cast<uint8_t>(~KS_NODE_IN_TREE);
    node->parent = nullptr;
    storePending(scene, node);
}

// Takes the node out of its scene. A moving node keeps the array big enough for its return
// when `shrink` is false (a clump added again to its own scene).
void removeNodeFromScene(KsSceneNode* node, bool shrink) {
    KsScene* scene = node->scene;
    if (scene == nullptr) return;
    if ((node->flags & KS_NODE_UNBOUNDED) != 0) {
        KsUnlinkUnboundedNode(node);
    } else {
        KsDetachNode(node);
    }
    const int32_t slot = findPending(scene, node);
    if (slot >= 0) {   // the last entry moves into the hole
        KsSceneNode* last = scene->pending[--scene->pendingCount];
        scene->pending[slot] = last;
        last->pendingSlot = slot;
    }
    scene->flags |= KS_SCENE_REBUILD;
    scene->nodeCount -= 1;
    if (shrink && scene->nodeCount > 0) resizePending(scene, scene->nodeCount, false);
    node->scene = nullptr;
}

}  // namespace

//------------------------------------------------------------------------------------------
// Nodes and scene membership
//------------------------------------------------------------------------------------------

KsSceneNode* KsCreateSceneNode(int32_t type, KsScene* scene, KsSceneNode* parent) {
    if (type < KS_NODE_LEAF || type > KS_NODE_SPLIT) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return nullptr;
    }
    auto* node = ks::allocateRecord<KsSceneNode>();
    if (node == nullptr) return nullptr;
    node->type = type;
    node->scene = scene;
    node->parent = parent;
    return node;
}

KsSceneNode* KsFreeSceneNode(KsSceneNode* node) {
    if (node == nullptr) return nullptr;
    if (node->type == KS_NODE_CLUSTER) ks::release(node->cluster.members);
    node->type = 0;
    ks::release(node);
    return nullptr;
}

// The new scene's array grows before the node leaves its former scene, so a failure leaves
// the clump where it was.
KsScene* KsAddClumpNode(KsScene* scene, KsClump* clump) {
    KsSceneNode* node = clump->sceneNode;
    const bool created = node == nullptr;
    if (created) {
        node = KsCreateSceneNode(KS_NODE_LEAF, nullptr, nullptr);
        if (node == nullptr) return nullptr;
        node->clump = clump;
        node->flags = KS_NODE_BOUNDS_CHANGED;
    }
    const bool sameScene = node->scene == scene;
    if (!resizePending(scene, scene->nodeCount + (sameScene ? 0 : 1), true)) {
        if (created) KsFreeSceneNode(node);
        return nullptr;
    }
    ++gMembershipSteps;
    clump->sceneNode = node;
    if (node->scene != nullptr) removeNodeFromScene(node, !sameScene);
    node->scene = scene;
    scene->nodeCount += 1;
    storePending(scene, node);
    clump->lightStamp = 0;
    return scene;
}

void KsRemoveNodeFromScene(KsSceneNode* node) { removeNodeFromScene(node, true); }

void KsRemoveClumpNode(KsClump* clump) {
    if (clump->sceneNode != nullptr) KsRemoveNodeFromScene(clump->sceneNode);
}

void KsRemoveClumpTreeNodes(KsClump* clump) {
    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) {
        KsRemoveClumpTreeNodes(child);
    }
    KsRemoveClumpNode(clump);
}

void KsDestroySceneNode(KsSceneNode* node) {
    if (node == nullptr) return;
    KsRemoveNodeFromScene(node);
    KsFreeSceneNode(node);
}

void KsDetachClumpNode(KsClump* clump) {
    KsSceneNode* node = clump->sceneNode;
    if (node == nullptr || node->scene == nullptr) return;
    if ((node->flags & KS_NODE_UNBOUNDED) != 0) {
        KsUnlinkUnboundedNode(node);
    } else {
        KsDetachNode(node);
    }
}

void KsSetSceneNodeContainer(KsClump* clump, int32_t on) {
    KsSceneNode* node = clump->sceneNode;
    if (node == nullptr) return;
    KsDetachClumpNode(clump);
    if (on != 0) {
        node->flags |= KS_NODE_CONTAINER;
    } else {
        node->flags &= static_cast<uint8_t>(~KS_NODE_CONTAINER);
    }
}

void KsMarkNodeBoundsChanged(KsSceneNode* node) {
    if (node != nullptr) node->flags |= KS_NODE_BOUNDS_CHANGED;
}

void KsDetachNode(KsSceneNode* node) {
    if ((node->flags & KS_NODE_IN_TREE) == 0) return;
    KsScene* scene = node->scene;
    if ((node->flags & KS_NODE_UNBOUNDED) != 0) {
        KsUnlinkUnboundedNode(node);
        return;
    }
    dismantleChain(scene, node);
    KsSceneNode* parent = node->parent;
    bool left = false;
    if (parent == nullptr || parent->chain == node) {
        left = replaceChild(scene, parent, node, nullptr);
    } else if (parent->type == KS_NODE_CLUSTER) {
        left = removeFromCluster(scene, parent, node);
    } else if (parent->type == KS_NODE_SPLIT) {
        left = removeFromSplit(scene, parent, node);
    } else {
        KsSetError(KS_E_BAD_NODE_TYPE);
    }
    if (left) appendPending(scene, node);
}

// Only a node that is in the list leaves it; one already pending stays where it is.
void KsUnlinkUnboundedNode(KsSceneNode* node) {
    KsScene* scene = node->scene;
    if (scene == nullptr) {
        KsSetError(KS_E_BAD_NODE_TYPE);
        return;
    }
    if ((node->flags & KS_NODE_IN_TREE) == 0) return;
    for (KsSceneNode** link = &scene->unbounded; *link != nullptr; link = &(*link)->chain) {
        if (*link == node) {
            *link = node->chain;
            node->chain = nullptr;
            appendPending(scene, node);
            return;
        }
    }
}

KsSceneNode* KsDismantleSceneTree(KsScene* scene, KsSceneNode* node) {
    if (node == nullptr) return nullptr;
    dismantleChain(scene, node);
    switch (node->type) {
        case KS_NODE_LEAF:
            appendPending(scene, node);
            break;
        case KS_NODE_CLUSTER:
            for (int32_t i = 0; i < node->cluster.memberCount; ++i) appendPending(scene, node->cluster.members[i]);
            KsFreeSceneNode(node);
            break;
        case KS_NODE_SPLIT:
            KsDismantleSceneTree(scene, node->split.child0);
            KsDismantleSceneTree(scene, node->split.child1);
            KsFreeSceneNode(node);
            break;
        default:
            KsSetError(KS_E_BAD_NODE_TYPE);
            break;
    }
    return nullptr;
}

// The root clumps are collected before any is updated: an update detaches the nodes of the
// clumps it moves, which frees and relinks the very tree nodes a walk would stand on.
int32_t KsUpdateSceneClumps(KsScene* scene) {
    if (scene->nodeCount == 0) return -1;
    auto* roots = static_cast<KsClump**>(ks::allocate(sizeof(KsClump*) * static_cast<size_t>(scene->nodeCount)));
    if (roots == nullptr) return 0;
    int32_t count = 0;
    auto collect = [&](const KsSceneNode* leaf) {
        if (leaf->type == KS_NODE_LEAF && leaf->clump->parent == nullptr && count < scene->nodeCount) {
            roots[count++] = leaf->clump;
        }
    };
    forEachTreeLeaf(scene->root, collect);
    for (int32_t i = 0; i < scene->pendingCount; ++i) collect(scene->pending[i]);
    for (const KsSceneNode* n = scene->unbounded; n != nullptr; n = n->chain) collect(n);
    for (int32_t i = 0; i < count; ++i) KsUpdateClumpTree(roots[i]);
    ks::release(roots);
    return -1;
}

int32_t KsCollectTreeClumps(KsClump** out, int32_t index, const KsSceneNode* node) {
    forEachTreeLeaf(node, [&](const KsSceneNode* leaf) {
        if (out != nullptr) out[index] = leaf->clump;
        ++index;
    });
    return index;
}

bool KsCompareNodeSize(const KsSceneNode* a, const KsSceneNode* b) { return a->size < b->size; }

int32_t KsPointSideOfSplit(const KsVector* point, const KsSplitPlane* plane) {
    const KsVector n{plane->normal[0], plane->normal[1], plane->normal[2]};
    const int64_t mid = (int64_t{plane->offset1} + plane->offset2) >> 1;
    return dot64(n, *point) + mid < 0 ? 1 : 3;
}

//------------------------------------------------------------------------------------------
// Boxes
//------------------------------------------------------------------------------------------

// The box from the vertex array's corner slots: slot 0 holds min x, max y, max z; slot 1
// max x; slot 2 min y; slot 4 min z.
void KsComputeLeafBounds(KsSceneNode* leaf) {
    const KsClump* c = leaf->clump;
    const KsVertexArray* a = c->vertices;
    if (a == nullptr || a->count <= KS_CORNER_COUNT || c->renderPolygons == nullptr ||
        c->renderPolygons->count == 0) {
        leaf->flags |= KS_NODE_UNBOUNDED;
        leaf->size = kUnboundedSize;
        return;
    }
    const KsVertex* v = a->vertices;
    const int32_t box[6] = {v[0].x, v[1].x, v[2].y, v[0].y, v[4].z, v[0].z};
    std::copy(box, box + 6, leaf->box);
    leaf->flags &= static_cast<uint8_t>(~KS_NODE_UNBOUNDED);
    for (int i = 0; i < 3; ++i) leaf->extent[i] = clamp32(int64_t{box[2 * i + 1]} - box[2 * i]);
    if (c->axisAlignment != KS_ALIGN_NONE) {
        // A clump that turns toward the camera may show any side: a cube of its diagonal.
        int64_t squared = 0;
        for (int i = 0; i < 3; ++i) squared += int64_t{leaf->extent[i]} * leaf->extent[i];
        const uint32_t d = KsFixedSqrt(static_cast<uint32_t>(std::min<int64_t>(squared >> 16, UINT32_MAX)));
        const int32_t half = static_cast<int32_t>(d >> 1);
        for (int i = 0; i < 3; ++i) {
            const int64_t centre = (int64_t{box[2 * i]} + box[2 * i + 1]) >> 1;
            leaf->box[2 * i] = clamp32(centre - half);
            leaf->box[2 * i + 1] = clamp32(centre + half);
            leaf->extent[i] = static_cast<int32_t>(d);
        }
    }
    KsComputeNodeSize(leaf);
}

// The squared diagonal, in world space for a leaf with a world matrix. Saturates rather than
// wraps, so a large object never sorts as a small one.
void KsComputeNodeSize(KsSceneNode* node) {
    KsVector e{node->extent[0], node->extent[1], node->extent[2]};
    if (hasWorld(node)) {
        const KsMatrix& w = node->clump->world;
        KsVector turned;
        KsFixed* out[3] = {&turned.x, &turned.y, &turned.z};
        for (int j = 0; j < 3; ++j) {
            const KsVector column{w.m[0][j], w.m[1][j], w.m[2][j]};
            *out[j] = clamp32(dot64(e, column));
        }
        e = turned;
    }
    // Each square is below 2^62, so their sum fits an unsigned 64-bit word (not a signed one).
    auto square = [](KsFixed v) { return static_cast<uint64_t>(int64_t{v} * v); };
    const uint64_t squared = (square(e.x) + square(e.y) + square(e.z)) >> 16;
    node->size = static_cast<int32_t>(std::min<uint64_t>(squared, INT32_MAX));
}

void KsUpdateLeafBounds(KsSceneNode* leaf) {
    if ((leaf->flags & KS_NODE_UNBOUNDED) != 0) return;
    KsComputeLeafBounds(leaf);
}

// The interval of n.p over the node's box in world space.
void KsProjectNodeBox(const KsSceneNode* node, const KsVector* axis, int32_t* lo, int32_t* hi) {
    int64_t t[3] = {axis->x, axis->y, axis->z};
    int64_t low = 0, high = 0;
    if (hasWorld(node)) {
        const KsMatrix& m = node->clump->world;
        for (int i = 0; i < 3; ++i) t[i] = clamp32(dot64({m.m[i][0], m.m[i][1], m.m[i][2]}, *axis));
        low = high = dot64({m.m[3][0], m.m[3][1], m.m[3][2]}, *axis);
    }
    for (int i = 0; i < 3; ++i) {
        const int64_t mn = node->box[2 * i], mx = node->box[2 * i + 1];
        low += (t[i] * (t[i] < 0 ? mx : mn)) >> 16;
        high += (t[i] * (t[i] < 0 ? mn : mx)) >> 16;
    }
    *lo = clamp32(low);
    *hi = clamp32(high);
}

// The first acceptable axis wins: a's face normals, then (when either has a world matrix)
// b's, then the crosses of their edges.
int32_t KsFindSeparatingPlane(KsSplitPlane* plane, KsSceneNode* a, KsSceneNode* b) {
    refreshInverse(a);
    refreshInverse(b);
    if (centreInside(a, b) || centreInside(b, a)) return 2;
    KsVector n;
    for (int i = 0; i < 3; ++i) {
        if (!faceNormal(a, i, &n)) continue;
        if (const int32_t side = trySeparate(n, a, b, plane)) return side;
    }
    if (!hasWorld(a) && !hasWorld(b)) return 2;
    for (int i = 0; i < 3; ++i) {
        if (!faceNormal(b, i, &n)) continue;
        if (const int32_t side = trySeparate(n, a, b, plane)) return side;
    }
    for (int i = 0; i < 3; ++i) {
        const KsVector ea = edgeDirection(a, i);
        for (int j = 0; j < 3; ++j) {
            const KsVector eb = edgeDirection(b, j);
            KsVector cross;
            KsCrossVector(&ea, &eb, &cross);
            if (ks::normalizeVector(&n, &cross) == 0) continue;
            if (const int32_t side = trySeparate(n, a, b, plane)) return side;
        }
    }
    return 2;
}

// May narrow the slab so that a straddling node fits on one side of it.
int32_t KsClassifyNodeAgainstSplit(const KsSceneNode* node, KsSplitPlane* plane) {
    const KsVector n{plane->normal[0], plane->normal[1], plane->normal[2]};
    int32_t lo, hi;
    KsProjectNodeBox(node, &n, &lo, &hi);
    const int64_t a = int64_t{hi} + plane->offset2;
    const int64_t b = int64_t{lo} + plane->offset1;
    if (a < 0) return 1;
    if (b > 0) return 3;
    if (a + b < 0 && hi < -int64_t{plane->offset1}) {
        plane->offset2 = -hi;
        return 1;
    }
    if (a + b >= 0 && lo > -int64_t{plane->offset2}) {
        plane->offset1 = -lo;
        return 3;
    }
    return 2;
}

//------------------------------------------------------------------------------------------
// Insertion and the rebuild pass
//------------------------------------------------------------------------------------------

// On failure nothing below `at` has changed and the node is still unplaced.
KsSceneNode* KsInsertNodeAt(KsSceneNode* at, KsSceneNode* node) {
    switch (at->type) {
        case KS_NODE_SPLIT: return insertAtSplit(at, node);
        case KS_NODE_LEAF:
        case KS_NODE_CLUSTER: return insertAtLeaf(at, node);
        default:
            KsSetError(KS_E_BAD_NODE_TYPE);
            return nullptr;
    }
}

int32_t KsInsertPendingNode(KsScene* scene, KsSceneNode* node) {
    node->parent = nullptr;
    node->flags &= 0x0f;
    node->chain = nullptr;
    if ((node->flags & KS_NODE_UNBOUNDED) != 0) {
        node->chain = scene->unbounded;
        scene->unbounded = node;
        node->flags |= KS_NODE_IN_TREE;
        return -1;
    }
    if (scene->root == nullptr) {
        scene->root = node;
        place(node, nullptr);
        return -1;
    }
    KsSceneNode* root = KsInsertNodeAt(scene->root, node);
    if (root == nullptr) return 0;
    scene->root = root;
    return -1;
}

int32_t KsRebuildSceneTree(KsScene* scene) {
    if (KsUpdateSceneClumps(scene) == 0) return 0;
    if (scene->pendingCount == 0 && (scene->flags & KS_SCENE_REBUILD) == 0) {
        scene->flags &= static_cast<uint8_t>(~(KS_SCENE_REBUILD | KS_SCENE_REBUILT));
        return -1;
    }
    if ((scene->flags & KS_SCENE_REBUILD) != 0 && scene->root != nullptr) {
        scene->root = KsDismantleSceneTree(scene, scene->root);
        scene->flags |= KS_SCENE_REBUILT;
    }
    if (scene->root == nullptr) {
        scene->flags |= KS_SCENE_REBUILT;
    } else if ((scene->flags & KS_SCENE_DISCARD) != 0) {
        scene->root = KsDismantleSceneTree(scene, scene->root);
        scene->flags &= static_cast<uint8_t>(~KS_SCENE_DISCARD);
        scene->flags |= KS_SCENE_REBUILT;
    }
    for (int32_t i = 0; i < scene->pendingCount; ++i) {
        KsSceneNode* node = scene->pending[i];
        if (node->type != KS_NODE_LEAF) {
            KsSetError(KS_E_BAD_NODE_TYPE);
            continue;
        }
        if ((node->flags & KS_NODE_BOUNDS_CHANGED) != 0) {
            KsComputeLeafBounds(node);   // may make an unbounded node bounded again
            node->flags &= static_cast<uint8_t>(~KS_NODE_BOUNDS_CHANGED);
        } else {
            KsUpdateLeafBounds(node);
        }
    }
    std::stable_sort(scene->pending, scene->pending + scene->pendingCount, KsCompareNodeSize);

    // Largest first. A node that straddles a split of the kept tree makes the pass start over
    // once from scratch: the tree's leaves go after it and are inserted before it.
    while (scene->pendingCount > 0) {
        KsSceneNode* node = scene->pending[--scene->pendingCount];
        if (KsInsertPendingNode(scene, node) == 0) {
            requeue(scene, node);
            scene->flags &= static_cast<uint8_t>(~KS_SCENE_REBUILT);
            return 0;
        }
        if ((scene->flags & (KS_SCENE_REBUILD | KS_SCENE_REBUILT)) == KS_SCENE_REBUILD) {
            requeue(scene, node);
            scene->root = KsDismantleSceneTree(scene, scene->root);
            scene->flags |= KS_SCENE_REBUILT;
        }
    }
    scene->flags &= static_cast<uint8_t>(~(KS_SCENE_REBUILD | KS_SCENE_REBUILT));
    return -1;
}

int64_t ks::sceneMembershipSteps() { return gMembershipSteps; }
