// core/polygon_order.cpp: the precomputed polygon order of a clump. Built once when the
// clump's geometry is complete: a tree of the drawn polygons split by their planes, flattened
// into groups that are drawn without the z-buffer where the tree orders them and through it
// where polygons cut each other's planes. Owns nothing between calls: the order arrays belong
// to the clump, the tree lives for one build.
#include "core/polygon_order.h"

#include <algorithm>
#include <initializer_list>

#include "core/clip.h"
#include "core/draw_scope.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/polygon.h"

namespace {

constexpr int32_t kOrderHintBits = KS_HINT_HS | KS_HINT_EDITABLE;
constexpr int32_t kMaxOrderedPolygons = 1000;
constexpr int32_t kPlaneTolerance = 65;       // about 0.001: closer counts as on the plane

// Which side of the node's plane a vertex lies: 1 in front, -1 behind, 0 on it.
int32_t side(const KsPolySortNode& n, const KsVertex& v) {
    const KsVector normal{n.normal[0], n.normal[1], n.normal[2]};
    const KsVector position{v.x, v.y, v.z};
    const int64_t d = int64_t{KsFixedDot3(&normal, &position)} - n.distance;
    return d > kPlaneTolerance ? 1 : d < -kPlaneTolerance ? -1 : 0;
}

// Vertices of the polygon in front of and on the node's plane.
void countSides(const KsPolySortNode& plane, const KsPolygon& p, int32_t& front, int32_t& on) {
    front = on = 0;
    for (int32_t i = 0; i < p.vertexCount; ++i) {
        const int32_t s = side(plane, *p.vertices[i]);
        front += s > 0 ? 1 : 0;
        on += s == 0 ? 1 : 0;
    }
}

bool frontFacing(KsPolygon* p) {
    return KsDevice.isFrontFacing == nullptr || KsDevice.isFrontFacing(p->vertices) != 0;
}

// Calls visit(polygon, member) for every polygon of every group, the member with the z-buffer
// for groups that need it; before(member) runs at the start of each group.
template <class Before, class Visit>
void forEachGroup(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered, const int32_t* counts,
                  int32_t firstFlag, Before before, Visit visit) {
    bool withZ = firstFlag != 0;
    for (; *counts != 0; ++counts, withZ = !withZ) {
        const KsPolygonStage member = withZ ? drawZ : draw;
        before(member);
        for (int32_t i = 0; i < *counts; ++i) visit(*ordered++, member);
    }
}

void releaseNodes(KsPolySortNode** nodes, int32_t n) {
    if (nodes == nullptr) return;
    for (int32_t i = 0; i < n; ++i) ks::release(nodes[i]);
    ks::release(nodes);
}

}  // namespace

//------------------------------------------------------------------------------------------
// The plane tree
//------------------------------------------------------------------------------------------

KsPolySortNode* KsCreatePolySortNode(KsPolygon* polygon) {
    auto* n = ks::allocateRecord<KsPolySortNode>();
    if (n == nullptr) return nullptr;
    KsVector centroid, normal;
    n->sizeKey = KsPolygonCentroidNormal(polygon, &centroid, &normal);
    n->normal[0] = normal.x;
    n->normal[1] = normal.y;
    n->normal[2] = normal.z;
    n->distance = KsFixedDot3(&normal, &centroid);
    n->polygon = polygon;
    return n;
}

// 1: b is drawn after a; -1: before a; 2: they cut each other's planes; 3: either order.
int32_t KsComparePolygonPlanes(const KsPolySortNode* a, const KsPolySortNode* b) {
    if (a->polygon == b->polygon) return 0;
    const int32_t nA = a->polygon->vertexCount, nB = b->polygon->vertexCount;
    int32_t fA, oA, fB, oB;
    countSides(*a, *b->polygon, fA, oA);
    countSides(*b, *a->polygon, fB, oB);
    if (fA == 0 && fB == 0) return 3;
    if (fA + oA == nB && fB + oB == nA) return 3;
    if (fA == 0) return -1;
    if (fA + oA == nB) return 1;
    if (fB == 0) return 1;
    if (fB + oB == nA) return -1;
    return 2;
}

// Where the new node goes against a whole plane list: after it (1), before it (-1) or into it
// (3). The side with less area behind it loses: its conflicting nodes and the new one are
// drawn through the z-buffer.
int32_t KsClassifySortNodeList(KsPolySortNode* head, KsPolySortNode* node, KsPolySortScratch* scratch) {
    int32_t afterCount = 0, beforeCount = 0;
    int64_t sumAfter = 0, sumBefore = 0;
    bool ordered = false;
    for (KsPolySortNode* q = head; q != nullptr; q = q->nextInPlane) {
        switch (KsComparePolygonPlanes(q, node)) {
            case 1:
                scratch->after[afterCount++] = q;
                sumAfter += q->sizeKey;
                ordered = true;
                break;
            case -1:
                scratch->before[beforeCount++] = q;
                sumBefore += q->sizeKey;
                ordered = true;
                break;
            case 2:
                q->groupFlag = 1;
                node->groupFlag = 1;
                ordered = true;
                break;
            default: break;
        }
    }
    if (!ordered) return 3;
    KsPolySortNode** losers = sumAfter < sumBefore ? scratch->after : scratch->before;
    const int32_t loserCount = sumAfter < sumBefore ? afterCount : beforeCount;
    for (int32_t i = 0; i < loserCount; ++i) losers[i]->groupFlag = 1;
    if (loserCount > 0) node->groupFlag = 1;
    return sumAfter < sumBefore ? -1 : 1;
}

KsPolySortNode* KsInsertPolySortNode(KsPolySortNode* root, KsPolySortNode* node, KsPolySortScratch* scratch) {
    if (root == nullptr) return node;
    KsPolySortNode* at = root;
    for (;;) {
        const int32_t where = KsClassifySortNodeList(at, node, scratch);
        if (where == 3) {
            node->nextInPlane = at->nextInPlane;
            at->nextInPlane = node;
            return root;
        }
        KsPolySortNode*& child = where == 1 ? at->inFront : at->behind;
        if (child == nullptr) {
            child = node;
            return root;
        }
        at = child;
    }
}

// In order: behind subtree, plane list, front subtree. Inside a plane list the nodes of the
// group in progress come first, so that the list adds as few group changes as it can.
int32_t KsFlattenPolySortTree(KsPolySortNode* root, KsPolySortNode** out, int32_t n) {
    auto** stack = static_cast<KsPolySortNode**>(ks::allocate(sizeof(KsPolySortNode*) * (n > 0 ? n : 1)));
    if (stack == nullptr) return 0;
    int32_t top = 0, written = 0, flag = root != nullptr ? -1 : 0;
    KsPolySortNode* at = root;
    while (at != nullptr || top > 0) {
        for (; at != nullptr && top < n; at = at->behind) stack[top++] = at;
        KsPolySortNode* node = stack[--top];
        if (flag < 0) flag = node->groupFlag;
        for (const bool sameGroup : {true, false}) {
            for (KsPolySortNode* q = node; q != nullptr && written < n; q = q->nextInPlane) {
                if ((q->groupFlag == flag) == sameGroup) out[written++] = q;
            }
        }
        if (written > 0) flag = out[written - 1]->groupFlag;
        at = node->inFront;
    }
    ks::release(stack);
    return -1;
}

bool KsComparePolySortSize(const KsPolySortNode* a, const KsPolySortNode* b) { return a->sizeKey > b->sizeKey; }

//------------------------------------------------------------------------------------------
// The clump's order
//------------------------------------------------------------------------------------------

// Builds from the drawn polygons whatever the clump's size: the working lists are sized from
// the polygon count. A failure leaves the clump without an order. Every operation below that
// releases or replaces the order is refused while the clump is being drawn (it may be
// walking the order).
int32_t KsBuildPolygonOrder(KsClump* clump) {
    if (ks::refuseClumpEdit(clump)) return 0;
    KsFreeClumpOrder(clump);
    const int32_t n = clump->renderPolygons != nullptr ? clump->renderPolygons->count : 0;
    if (n == 0) return -1;
    const size_t bytes = sizeof(KsPolySortNode*) * static_cast<size_t>(n);
    auto** nodes = static_cast<KsPolySortNode**>(ks::allocateZeroed(bytes));
    auto** flat = static_cast<KsPolySortNode**>(ks::allocate(bytes));
    KsPolySortScratch scratch{static_cast<KsPolySortNode**>(ks::allocate(bytes)),
                              static_cast<KsPolySortNode**>(ks::allocate(bytes))};
    auto* ordered = static_cast<KsPolygon**>(ks::allocate(sizeof(KsPolygon*) * static_cast<size_t>(n)));
    auto* counts = static_cast<int32_t*>(ks::allocate(sizeof(int32_t) * (static_cast<size_t>(n) + 1)));
    bool ok = nodes != nullptr && flat != nullptr && scratch.before != nullptr && scratch.after != nullptr &&
              ordered != nullptr && counts != nullptr;
    for (int32_t i = 0; ok && i < n; ++i) {
        nodes[i] = KsCreatePolySortNode(static_cast<KsPolygon*>(clump->renderPolygons->items[i]));
        ok = nodes[i] != nullptr;
    }
    if (ok) {
        std::stable_sort(nodes, nodes + n, KsComparePolySortSize);
        KsPolySortNode* root = nullptr;
        for (int32_t i = 0; i < n; ++i) root = KsInsertPolySortNode(root, nodes[i], &scratch);
        ok = KsFlattenPolySortTree(root, flat, n) != 0;
    }
    if (ok) {
        int32_t groups = 0;
        counts[0] = 0;
        for (int32_t i = 0; i < n; ++i) {
            ordered[i] = flat[i]->polygon;
            if (i > 0 && flat[i]->groupFlag != flat[i - 1]->groupFlag) counts[++groups] = 0;
            ++counts[groups];
        }
        counts[groups + 1] = 0;
        clump->orderedPolygons = ordered;
        clump->orderGroupCounts = counts;
        clump->orderFirstGroupFlag = flat[0]->groupFlag;
    } else {
        ks::release(ordered);
        ks::release(counts);
    }
    releaseNodes(nodes, n);
    ks::release(flat);
    ks::release(scratch.before);
    ks::release(scratch.after);
    return ok ? -1 : 0;
}

// Releases whatever order arrays the clump holds, in any mode, so that no mode change or
// repeated call can leave one behind.
void KsFreeClumpOrder(KsClump* clump) {
    if (ks::refuseClumpEdit(clump)) return;
    ks::release(clump->orderedPolygons);
    ks::release(clump->orderGroupCounts);
    clump->orderedPolygons = nullptr;
    clump->orderGroupCounts = nullptr;
    clump->orderFirstGroupFlag = 0;
}

// Arrays still held are released rather than dropped.
int32_t KsSetClumpOrderHints(KsClump* clump, int32_t hints) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::refuseClumpEdit(clump)) return 0;
    clump->hints = (clump->hints & KS_HINT_CONTAINER) | (hints & kOrderHintBits);
    if (ks::orderMode(clump->hints) == 1) KsFreeClumpOrder(clump);
    return -1;
}

int32_t KsBuildClumpOrder(KsClump* clump) {
    if (ks::refuseClumpEdit(clump)) return 0;
    if (clump->orderDeferDepth != 0 || ks::orderMode(clump->hints) != 1) return -1;
    return KsBuildPolygonOrder(clump);
}

int32_t KsCopyClumpOrderHints(KsClump* clump, const KsClump* source) {
    if (ks::refuseClumpEdit(clump)) return 0;
    if (ks::orderMode(clump->hints) != ks::orderMode(source->hints)) {
        KsFreeClumpOrder(clump);
        KsSetClumpOrderHints(clump, source->hints);
    }
    clump->orderDeferDepth = source->orderDeferDepth;
    KsBuildClumpOrder(clump);
    return -1;
}

int32_t KsApplyClumpOrderHints(KsClump* clump, int32_t hints) {
    if (ks::refuseClumpEdit(clump)) return clump->hints;
    if (ks::orderMode(hints) == 1 && clump->renderPolygons != nullptr &&
        clump->renderPolygons->count > kMaxOrderedPolygons)
        hints |= KS_HINT_EDITABLE;
    if (ks::orderMode(clump->hints) != ks::orderMode(hints)) {
        KsFreeClumpOrder(clump);
        KsSetClumpOrderHints(clump, hints);
        KsBuildClumpOrder(clump);
    }
    return hints;
}

//------------------------------------------------------------------------------------------
// Drawing in the order
//------------------------------------------------------------------------------------------

void KsDrawOrderedGroupsNearScreenClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                       const int32_t* counts, int32_t firstFlag) {
    forEachGroup(draw, drawZ, ordered, counts, firstFlag,
                 [](KsPolygonStage member) { KsSetPolygonDrawer(member, 0, 0, 0); },
                 [](KsPolygon* p, KsPolygonStage) { KsNearClipPolygon(p); });
}

void KsDrawOrderedGroupsNearClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                 const int32_t* counts, int32_t firstFlag) {
    forEachGroup(draw, drawZ, ordered, counts, firstFlag, [](KsPolygonStage member) { KsSetNearClipNext(member); },
                 [](KsPolygon* p, KsPolygonStage) { KsNearClipPolygon(p); });
}

void KsDrawOrderedGroupsScreenClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                   const int32_t* counts, int32_t firstFlag) {
    forEachGroup(draw, drawZ, ordered, counts, firstFlag,
                 [](KsPolygonStage member) { KsSetPolygonDrawer(member, 0, 0, 0); },
                 [](KsPolygon* p, KsPolygonStage) {
                     if (frontFacing(p)) KsClipPolygon2D(p);
                 });
}

void KsDrawOrderedGroupsDirect(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                               const int32_t* counts, int32_t firstFlag) {
    forEachGroup(draw, drawZ, ordered, counts, firstFlag, [](KsPolygonStage) {},
                 [](KsPolygon* p, KsPolygonStage member) {
                     if (frontFacing(p)) member(p);
                 });
}

// The final drawer decides the pair: the two generic drawers, or the clump's own routines
// when all its polygons share them.
void KsDrawOrderedPolygons(KsPolygonStage stage, KsClump* clump, const int32_t* counts,
                           KsPolygon* const* ordered, int32_t firstFlag) {
    if (counts == nullptr || ordered == nullptr) return;
    KsPolygonStage finalDrawer = stage;
    void (*loop)(KsPolygonStage, KsPolygonStage, KsPolygon* const*, const int32_t*, int32_t) =
        KsDrawOrderedGroupsDirect;
    if (stage == KsNearClipPolygon && KsGetNearClipNext() == KsClipPolygon2D) {
        finalDrawer = KsGetPolygonDrawer();
        loop = KsDrawOrderedGroupsNearScreenClip;
    } else if (stage == KsNearClipPolygon) {
        finalDrawer = KsGetNearClipNext();
        loop = KsDrawOrderedGroupsNearClip;
    } else if (stage == KsClipPolygon2D) {
        finalDrawer = KsGetPolygonDrawer();
        loop = KsDrawOrderedGroupsScreenClip;
    }
    if (finalDrawer == KsDrawPolygon) loop(KsDrawPolygon, KsDrawPolygonZ, ordered, counts, firstFlag);
    else loop(clump->renderFn, clump->renderFnZ, ordered, counts, firstFlag);
}
