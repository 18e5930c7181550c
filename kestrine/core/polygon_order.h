// core/polygon_order.h: the plane tree behind a clump's precomputed polygon order, and the
// four drawing loops, for the clump drawing and tests.
#ifndef KESTRINE_CORE_POLYGON_ORDER_H
#define KESTRINE_CORE_POLYGON_ORDER_H

#include "kestrine.h"

// One drawn polygon while an order is built.
struct KsPolySortNode {
    KsPolySortNode* behind;             // drawn before this node's plane list
    KsPolySortNode* inFront;            // drawn after it
    KsPolySortNode* nextInPlane;        // the rest of the plane list: no order against its head
    KsFixed normal[3];                  // unit normal
    int32_t distance;                   // normal . centroid
    int32_t sizeKey;                    // twice the polygon's area
    KsPolygon* polygon;
    int32_t groupFlag;                  // 1: drawn through the z-buffer
};

// Working lists of one build: the classification's before- and after-sets, sized from the
// polygon count of the build.
struct KsPolySortScratch {
    KsPolySortNode** before;
    KsPolySortNode** after;
};

KsPolySortNode* KsCreatePolySortNode(KsPolygon* polygon);      // null with KS_E_OUT_OF_MEMORY
int32_t KsComparePolygonPlanes(const KsPolySortNode* a, const KsPolySortNode* b);  // 0, 1, -1, 2, 3
int32_t KsClassifySortNodeList(KsPolySortNode* head, KsPolySortNode* node,
                               KsPolySortScratch* scratch);   // 1, -1 or 3
KsPolySortNode* KsInsertPolySortNode(KsPolySortNode* root, KsPolySortNode* node,
                                     KsPolySortScratch* scratch);   // the root
int32_t KsFlattenPolySortTree(KsPolySortNode* root, KsPolySortNode** out, int32_t n);  // -1; 0 out of memory
bool KsComparePolySortSize(const KsPolySortNode* a, const KsPolySortNode* b);  // a's key larger

void KsDrawOrderedGroupsNearClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                 const int32_t* counts, int32_t firstFlag);
void KsDrawOrderedGroupsNearScreenClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                       const int32_t* counts, int32_t firstFlag);
void KsDrawOrderedGroupsScreenClip(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                                   const int32_t* counts, int32_t firstFlag);
void KsDrawOrderedGroupsDirect(KsPolygonStage draw, KsPolygonStage drawZ, KsPolygon* const* ordered,
                               const int32_t* counts, int32_t firstFlag);

namespace ks {

// 0 list order, 1 precomputed order, 2 list order through the z-buffer.
inline int32_t orderMode(int32_t hints) {
    if ((hints & KS_HINT_HS) == 0) return 0;
    return (hints & KS_HINT_EDITABLE) == 0 ? 1 : 2;
}

}  // namespace ks

#endif
