// core/rect.cpp: half-open screen rectangles and rectangle sets. A set is a singly linked list
// of pairwise disjoint, non-empty members; adding and subtracting keep it so without ever
// storing a pixel twice. The set operations walk the list with a link pointer instead of
// recursing once per member, so a set of any size costs no stack. Edges are computed in 64
// bits so that extreme coordinates cannot overflow.
#include <algorithm>
#include <climits>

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
// columns left and right of a within the rows a covers. Meant for overlapping a and b; for
// others each cut stops at b's edge, so the pieces always lie inside b. A piece that would
// start beyond the last int32 column or row holds no pixel a rectangle can name and is left out.
int32_t KsSplitRectOutside(const KsRect* a, const KsRect* b, KsRect out[4]) {
    int64_t left = b->x, top = b->y, right = rightOf(*b), bottom = bottomOf(*b);   // what is left of b
    int32_t n = 0;
    const auto piece = [&](int64_t x0, int64_t y0, int64_t x1, int64_t y1) {
        if (x0 >= x1 || y0 >= y1 || x0 > INT32_MAX || y0 > INT32_MAX) return;
        out[n++] = KsRect{static_cast<int32_t>(x0), static_cast<int32_t>(y0), static_cast<int32_t>(x1 - x0),
                          static_cast<int32_t>(y1 - y0)};
    };
    if (top < a->y) {
        const int64_t edge = std::min<int64_t>(a->y, bottom);
        piece(left, top, right, edge);
        top = edge;
    }
    if (bottom > bottomOf(*a)) {
        const int64_t edge = std::max(bottomOf(*a), top);
        piece(left, edge, right, bottom);
        bottom = edge;
    }
    if (left < a->x) {
        const int64_t edge = std::min<int64_t>(a->x, right);
        piece(left, top, edge, bottom);
        left = edge;
    }
    if (right > rightOf(*a)) piece(std::max(rightOf(*a), left), top, right, bottom);
    return n;
}

namespace {

// Rectangles still to be added, each from its own link of the list: the further pieces of a
// partial overlap, added one after the other once the first is in, as a recursion over the
// list would add them. Most adds need a few; those live here, the rest on the heap.
class PendingPieces {
public:
    PendingPieces() = default;
    PendingPieces(const PendingPieces&) = delete;
    PendingPieces& operator=(const PendingPieces&) = delete;
    ~PendingPieces() {
        if (items_ != local_) ks::release(items_);
    }

    // A piece that finds no room is left out, with KS_E_OUT_OF_MEMORY.
    void push(KsRectNode** link, const KsRect& rect) {
        if (count_ == capacity_ && !grow()) return;
        items_[count_++] = Item{link, rect};
    }

    bool pop(KsRectNode**& link, KsRect& rect) {
        if (count_ == 0) return false;
        --count_;
        link = items_[count_].link;
        rect = items_[count_].rect;
        return true;
    }

private:
    struct Item {
        KsRectNode** link;
        KsRect rect;
    };

    bool grow() {
        const size_t capacity = capacity_ * 2;
        Item* items = items_ == local_ ? static_cast<Item*>(ks::allocate(sizeof(Item) * capacity))
                                       : static_cast<Item*>(ks::reallocate(items_, sizeof(Item) * capacity));
        if (items == nullptr) return false;
        if (items_ == local_) std::copy(local_, local_ + count_, items);
        items_ = items;
        capacity_ = capacity;
        return true;
    }

    Item local_[16];
    Item* items_ = local_;
    size_t count_ = 0;
    size_t capacity_ = 16;
};

// Adds r to the list from *link on. A link stays valid while it waits: only members after it
// are released, and those are walked (and their own pieces added) before it comes back.
void addFrom(KsRectNode** link, KsRect r) {
    PendingPieces pending;
    do {
        while (!isEmpty(r)) {
            KsRectNode* const n = *link;
            if (n == nullptr) {   // the end: a node that cannot be made leaves r out
                *link = newNode(r, nullptr);
                break;
            }
            const int32_t overlap = KsClassifyRectOverlap(&n->rect, &r);
            if (overlap == KS_RECT_INSIDE) break;
            if (overlap == KS_RECT_CONTAINS) {
                *link = n->next;
                ks::release(n);
                continue;
            }
            link = &n->next;
            if (overlap == KS_RECT_DISJOINT) continue;
            KsRect pieces[4];
            const int32_t count = KsSplitRectOutside(&n->rect, &r, pieces);
            KsRect rest[4];
            if (count == 3 && KsSplitRectOutside(&r, &n->rect, rest) == 1) {
                // The member then sticks out of r on one side only: shrink it to that piece
                // and go on with r whole, which keeps the set smaller than three pieces would.
                n->rect = rest[0];
                continue;
            }
            for (int32_t i = count - 1; i >= 1; --i) pending.push(link, pieces[i]);
            r = count > 0 ? pieces[0] : KsRect{};
        }
    } while (pending.pop(link, r));
}

}  // namespace

KsRectNode* KsAddRectToSet(KsRectNode* set, const KsRect* r) {
    addFrom(&set, *r);
    return set;
}

// The pieces of a member that r cuts stay disjoint from every other member, so each is added
// at the end of the list; the walk then goes on through them (they miss r) and the rest.
KsRectNode* KsSubtractRectFromSet(KsRectNode* set, const KsRect* r) {
    if (isEmpty(*r)) return set;
    KsRectNode** link = &set;
    while (KsRectNode* const n = *link) {
        const int32_t overlap = KsClassifyRectOverlap(&n->rect, r);
        if (overlap == KS_RECT_DISJOINT) {
            link = &n->next;
            continue;
        }
        KsRect pieces[4];
        const int32_t count = overlap == KS_RECT_CONTAINS ? 0 : KsSplitRectOutside(r, &n->rect, pieces);
        if (count == 0) {   // r covers the member
            *link = n->next;
            ks::release(n);
        } else {
            n->rect = pieces[0];
            for (int32_t i = 1; i < count; ++i) addFrom(&n->next, pieces[i]);
            link = &n->next;
        }
        // r inside a member meets no other member, since the members are disjoint.
        if (overlap == KS_RECT_INSIDE) break;
    }
    return set;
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
