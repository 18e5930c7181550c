// tests/scene_support.h: builders and a structure check for tests of scenes, their sorting
// trees and their draw order.
#ifndef KESTRINE_TESTS_SCENE_SUPPORT_H
#define KESTRINE_TESTS_SCENE_SUPPORT_H

#include <set>
#include <sstream>
#include <string>

#include "core/clump.h"
#include "core/scene_tree.h"
#include "kestrine.h"
#include "test_values.h"

// A closed box from lo to hi: eight corners and twelve triangles facing outward, so that it
// is drawn from any side and its bounding box is exactly the box.
inline KsClump* ksBoxClump(double x0, double y0, double z0, double x1, double y1, double z1) {
    KsClump* c = KsCreateClump(8, 12);
    if (c == nullptr) return nullptr;
    for (int i = 0; i < 8; ++i) {
        KsClumpAppendVertex(c, fx((i & 1) != 0 ? x1 : x0), fx((i & 2) != 0 ? y1 : y0),
                            fx((i & 4) != 0 ? z1 : z0));
    }
    // Vertex k (1-based) is corner k - 1: bit 0 x, bit 1 y, bit 2 z. Each face counter-clockwise
    // seen from outside.
    static const int32_t faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                        {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    for (const auto& f : faces) {
        int32_t t0[3] = {f[0], f[1], f[2]};
        int32_t t1[3] = {f[0], f[2], f[3]};
        KsClumpAppendPolygon(c, 3, t0);
        KsClumpAppendPolygon(c, 3, t1);
    }
    return c;
}

// A box from lo to hi built as an application builds one, through the public calls (which
// give it the Editable hint, so it is drawn in list order): six quads facing outward.
inline KsClump* ksQuadBoxClump(double x0, double y0, double z0, double x1, double y1, double z1) {
    KsClump* c = KsCreateClump(8, 6);
    if (c == nullptr) return nullptr;
    for (int i = 0; i < 8; ++i)
        KsAddClumpVertex(c, fx((i & 1) != 0 ? x1 : x0), fx((i & 2) != 0 ? y1 : y0), fx((i & 4) != 0 ? z1 : z0));
    static const int32_t faces[6][4] = {{1, 3, 4, 2}, {5, 6, 8, 7}, {1, 2, 6, 5},
                                        {3, 7, 8, 4}, {1, 5, 7, 3}, {2, 4, 8, 6}};
    for (const auto& f : faces) {
        int32_t quad[4] = {f[0], f[1], f[2], f[3]};
        KsAddClumpPolygon(c, 4, quad);
    }
    return c;
}

// A clump with no geometry: its node lives in the scene's unbounded list.
inline KsClump* ksEmptyClump() { return KsCreateClump(0, 0); }

// Checks that every node of the scene is in exactly one place (the tree, the unbounded list
// or the pending array), that links agree, and that the count of leaves is the node count.
// Returns an empty string when the scene is sound, else what is wrong.
class KsSceneChecker {
public:
    explicit KsSceneChecker(const KsScene* scene) : s_(scene) {}

    std::string run() {
        walk(s_->root, nullptr);
        int32_t guard = 0;
        for (const KsSceneNode* n = s_->unbounded; n != nullptr && guard <= s_->nodeCount; n = n->chain, ++guard) {
            leaf(n, "unbounded");
            if ((n->flags & (KS_NODE_IN_TREE | KS_NODE_UNBOUNDED)) != (KS_NODE_IN_TREE | KS_NODE_UNBOUNDED))
                fail(n, "unbounded-list node without its flags");
        }
        if (guard > s_->nodeCount) out_ << "unbounded list loops\n";
        if (s_->pendingCount < 0 || s_->pendingCount > s_->nodeCount) out_ << "pending count out of range\n";
        for (int32_t i = 0; i < s_->pendingCount && i < s_->nodeCount; ++i) {
            const KsSceneNode* n = s_->pending[i];
            leaf(n, "pending");
            if ((n->flags & KS_NODE_IN_TREE) != 0) fail(n, "pending node marked placed");
        }
        if (static_cast<int32_t>(leaves_.size()) != s_->nodeCount) {
            out_ << "leaves " << leaves_.size() << " != node count " << s_->nodeCount << "\n";
        }
        return out_.str();
    }

    const std::set<const KsClump*>& clumps() const { return clumps_; }

private:
    void fail(const KsSceneNode* n, const char* what) { out_ << what << " at node " << n << "\n"; }

    void leaf(const KsSceneNode* n, const char* where) {
        if (n->type != KS_NODE_LEAF) {
            fail(n, "non-leaf outside the tree");
            return;
        }
        if (n->scene != s_) fail(n, "leaf of another scene");
        if (n->clump->sceneNode != n) fail(n, "clump does not point at its leaf");
        if (!leaves_.insert(n).second) out_ << "leaf " << n << " seen twice (" << where << ")\n";
        clumps_.insert(n->clump);
    }

    void walk(const KsSceneNode* n, const KsSceneNode* parent) {
        if (n == nullptr) return;
        if (++nodes_ > 4 * s_->nodeCount + 4) {
            out_ << "tree too large: a cycle?\n";
            return;
        }
        if (n->parent != parent) fail(n, "parent link wrong");
        if (n->scene != s_) fail(n, "node of another scene");
        switch (n->type) {
            case KS_NODE_LEAF:
                leaf(n, "tree");
                if ((n->flags & KS_NODE_IN_TREE) == 0) fail(n, "tree leaf not marked placed");
                if ((n->flags & KS_NODE_UNBOUNDED) != 0) fail(n, "unbounded leaf in the tree");
                break;
            case KS_NODE_CLUSTER:
                if (n->cluster.memberCount < 2) fail(n, "cluster of fewer than two");
                for (int32_t i = 0; i < n->cluster.memberCount; ++i) {
                    const KsSceneNode* m = n->cluster.members[i];
                    if (m->type != KS_NODE_LEAF) fail(n, "cluster member not a leaf");
                    walk(m, n);
                }
                break;
            case KS_NODE_SPLIT:
                if (n->split.child0 == nullptr || n->split.child1 == nullptr) {
                    fail(n, "split without two children");
                    return;
                }
                walk(n->split.child0, n);
                walk(n->split.child1, n);
                break;
            default:
                fail(n, "released node in the tree");
                return;
        }
        if (n->chain != nullptr) {
            if ((n->flags & KS_NODE_CONTAINER) == 0) fail(n, "chain under a node that is no container");
            walk(n->chain, n);
        }
    }

    const KsScene* s_;
    std::ostringstream out_;
    std::set<const KsSceneNode*> leaves_;
    std::set<const KsClump*> clumps_;
    int32_t nodes_ = 0;
};

inline std::string ksCheckScene(const KsScene* scene) { return KsSceneChecker(scene).run(); }

#endif
