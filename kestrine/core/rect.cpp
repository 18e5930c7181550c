// core/rect.cpp: half-open screen rectangles and rectangle sets. A set is a singly linked list
// of pairwise disjoint, non-empty members; adding and subtracting keep it so without ever
// storing a pixel twice. The set operations recurse along the list (sets stay small). Edges
// are computed in 64 bits so that extreme coordinates cannot overflow.
#include "core/memory.h"
#include "kestrine.h"

namespace {

inline int64_t rightOf(const KsRect& r) { return int64_t{r.x} + r.width; }
inline int64_t bottomOf(const KsRect& r) { return int64_t{r.y} + r.height; }
inline bool isEmpty(const KsRect& r) { return r.width <= 0 || r.height <= 0; }

KsRectNode* newNode(const KsRect& r, KsRectNode* next) {
    auto* node = ks::allocateRecord<KsRectNode>();
    if (node == nullptr) return nullptr;
    node->next = next;
    node->rect = r;
    return node;
}

}  // namespace

// Tests in order; the first that holds decides. Rectangles that only share an edge line are
// disjoint; equal rectangles count as b inside a.
int32_t KsClassifyRectOverlap(const KsRect* a, const KsRect* b) {
    if (rightOf(*b) <= a->x || bottomOf(*b) <= a->y || rightOf(*a) <= b->x || bottomOf(*a) <= b->y)
        return KS_RECT_DISJOINT;
    if (b->x >= a->x && rightOf(*b) <= rightOf(*a) && b->y >= a->y && bottomOf(*b) <= bottomOf(*a))
        return KS_RECT_INSIDE;
    if (b->x <= a->x && rightOf(*b) >= rightOf(*a) && b->y <= a->y && bottomOf(*b) >= bottomOf(*a))
        return KS_RECT_CONTAINS;
    return KS_RECT_PARTIAL;
}

// The pieces of b outside a: the rows above and below a across b's full width, then the
// columns left and right of a within the rows a covers. Meant for overlapping a and b.
int32_t KsSplitRectOutside(const KsRect* a, const KsRect* b, KsRect out[4]) {
    KsRect c = *b;
    int32_t n = 0;
    if (c.y < a->y) {
        const int32_t h = static_cast<int32_t>(int64_t{a->y} - c.y);
        out[n++] = KsRect{c.x, c.y, c.width, h};
        c.height -= h;
        c.y = a->y;
    }
    if (bottomOf(c) > bottomOf(*a)) {
        const int32_t h = static_cast<int32_t>(bottomOf(c) - bottomOf(*a));
        out[n++] = KsRect{c.x, static_cast<int32_t>(bottomOf(*a)), c.width, h};
        c.height -= h;
    }
    if (c.x < a->x) {
        const int32_t w = static_cast<int32_t>(int64_t{a->x} - c.x);
        out[n++] = KsRect{c.x, c.y, w, c.height};
        c.width -= w;
        c.x = a->x;
    }
    if (rightOf(c) > rightOf(*a)) {
        const int32_t w = static_cast<int32_t>(rightOf(c) - rightOf(*a));
        out[n++] = KsRect{static_cast<int32_t>(rightOf(*a)), c.y, w, c.height};
    }
    return n;
}

// A node that cannot be made leaves r (or a piece of it) out and raises KS_E_OUT_OF_MEMORY;
// the empty set is only met at the end of the list, so no member is lost.
KsRectNode* KsAddRectToSet(KsRectNode* set, const KsRect* r) {
    if (isEmpty(*r)) return set;
    if (set == nullptr) return newNode(*r, nullptr);
    KsRectNode* const n = set;
    switch (KsClassifyRectOverlap(&n->rect, r)) {
        case KS_RECT_DISJOINT:
            n->next = KsAddRectToSet(n->next, r);
            return n;
        case KS_RECT_INSIDE:
            return n;
        case KS_RECT_CONTAINS: {
            KsRectNode* const next = n->next;
            ks::release(n);
            return KsAddRectToSet(next, r);
        }
        default: {
            KsRect pieces[4];
            const int32_t count = KsSplitRectOutside(&n->rect, r, pieces);
            if (count == 3) {
                // The member then sticks out of r on one side only: shrink it to that piece
                // and store r whole, which keeps the set smaller than three pieces would.
                KsRect rest[4];
                KsSplitRectOutside(r, &n->rect, rest);
                n->rect = rest[0];
                n->next = KsAddRectToSet(n->next, r);
                return n;
            }
            for (int32_t i = 0; i < count; ++i) n->next = KsAddRectToSet(n->next, &pieces[i]);
            return n;
        }
    }
}

KsRectNode* KsSubtractRectFromSet(KsRectNode* set, const KsRect* r) {
    if (set == nullptr) return nullptr;
    if (isEmpty(*r)) return set;
    KsRectNode* const n = set;
    const int32_t overlap = KsClassifyRectOverlap(&n->rect, r);
    switch (overlap) {
        case KS_RECT_DISJOINT:
            n->next = KsSubtractRectFromSet(n->next, r);
            return n;
        case KS_RECT_CONTAINS: {
            KsRectNode* const next = n->next;
            ks::release(n);
            return KsSubtractRectFromSet(next, r);
        }
        default: {
            KsRect pieces[4];
            const int32_t count = KsSplitRectOutside(r, &n->rect, pieces);
            if (count == 0) {   // r equals the member
                KsRectNode* const next = n->next;
                ks::release(n);
                return next;
            }
            n->rect = pieces[0];
            for (int32_t i = 1; i < count; ++i) n->next = KsAddRectToSet(n->next, &pieces[i]);
            // r inside a member meets no other member, since the members are disjoint.
            if (overlap == KS_RECT_PARTIAL) n->next = KsSubtractRectFromSet(n->next, r);
            return n;
        }
    }
}

// Inclusive edges, so an empty rectangle still contributes its corner.
KsRect* KsUnionRect(const KsRect* a, const KsRect* b, KsRect* out) {
    const int64_t x = a->x < b->x ? a->x : b->x;
    const int64_t y = a->y < b->y ? a->y : b->y;
    const int64_t ar = rightOf(*a) - 1, br = rightOf(*b) - 1;
    const int64_t ab = bottomOf(*a) - 1, bb = bottomOf(*b) - 1;
    const int64_t right = ar > br ? ar : br;
    const int64_t bottom = ab > bb ? ab : bb;
    *out = KsRect{static_cast<int32_t>(x), static_cast<int32_t>(y),
                  static_cast<int32_t>(right - x + 1), static_cast<int32_t>(bottom - y + 1)};
    return out;
}

KsRectNode* KsFreeRectSet(KsRectNode* set) {
    while (set != nullptr) {
        KsRectNode* const next = set->next;
        ks::release(set);
        set = next;
    }
    return nullptr;
}
