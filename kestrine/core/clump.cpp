// core/clump.cpp: clumps. Owns the default hints and the polygon-tag search's result word.
// A clump is a node of a model hierarchy with its vertex array, its polygon lists, its
// modelling, joint and world matrices and the caches the screen stage keeps. This file holds
// the record, the hierarchy, the lazy world-matrix update, hints, visibility, the searches and
// iterators, and the polygon lists every geometry edit goes through.
#include "core/clump.h"

#include <algorithm>
#include <span>

#include "core/draw_scope.h"
#include "core/device.h"
#include "core/fixed.h"
#include "core/iteration.h"
#include "core/memory.h"
#include "core/overlay.h"
#include "core/polygon.h"
#include "core/ptr_array.h"
#include "core/scene.h"
#include "core/scene_tree.h"
#include "core/vertex.h"
#include "files/script_state.h"

namespace {

int32_t gDefaultHints = KS_HINT_HS;
KsPolygon* gPolygonTagMatch = nullptr;     // KsMatchPolygonTag's result word
const KsClump* gBeingFreed = nullptr;      // the clump whose polygons are being destroyed

constexpr int32_t kHintBits = 0x7;

KsClump* nullClump() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

//------------------------------------------------------------------------------------------
// Scene membership and overlays. Every clump has a node in its scene's sorting tree; the
// node is queued again whenever the clump's world matrix or container hint changes. Its
// overlays go with it.
//------------------------------------------------------------------------------------------
bool addToDefaultScene(KsClump* c) {
    KsScene* scene = KsGetDefaultScene();
    return scene == nullptr || KsAddClumpNode(scene, c) != nullptr;
}
// A hierarchy already in the parent's scene (all of a hierarchy is in one scene) stays where
// its nodes are: its new parent marks its modelling matrix changed, and the world update
// before the next render or pick re-queues every node of it for insertion. Walking it here
// would cost its whole size at every level of a hierarchy built bottom up, or copied. The
// scene is rebuilt from scratch at its next pass, as when the nodes were taken out and put
// back.
bool addSubtreeToScene(KsClump* clump, KsClump* parent) {
    KsScene* scene = KsGetClumpScene(parent);
    if (scene == nullptr) return true;
    if (KsGetClumpScene(clump) == scene) {
        scene->flags |= KS_SCENE_REBUILD;
        return true;
    }
    return ks::addClumpHierarchy(scene, clump);
}
// While a render or pick walks the scene's draw list (its pending array), no node moves: the
// whole scene is sorted again at its next pass instead, as when a hierarchy moves within it.
void requeueSceneNode(KsClump* c) {
    KsScene* scene = KsGetClumpScene(c);
    if (ks::sceneBeingDrawn(scene)) {
        scene->flags |= KS_SCENE_REBUILD;
        return;
    }
    KsDetachClumpNode(c);
}
void setSceneNodeContainer(KsClump* c, bool container) { KsSetSceneNodeContainer(c, container ? 1 : 0); }
void markSceneNodeBoundsChanged(KsClump* c) { KsMarkNodeBoundsChanged(c->sceneNode); }
void destroySceneNode(KsClump* c) {
    KsDestroySceneNode(c->sceneNode);
    c->sceneNode = nullptr;
}
void destroyOverlays(KsClump* c) { ks::destroyClumpOverlays(c); }

//------------------------------------------------------------------------------------------
// Matrices
//------------------------------------------------------------------------------------------
bool transformsChanged(const KsClump* c) { return c->modelling.changed != 0 || c->joint.changed != 0; }

// modelling changes only its changed mark: the identity flag stays, so the products keep
// their identity shortcuts.
void markModellingChanged(KsClump* c) { c->modelling.changed = 1; }

void updateTree(KsClump* clump) {
    if (transformsChanged(clump)) {
        KsRecomputeClumpWorld(clump);
        return;
    }
    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) updateTree(child);
}

// The polygons' centroids and normals, and the vertices' normals, after the positions were
// carried by `by`. Explicit vertex normals go through the inverse transpose of its 3x3 part,
// so that they stay perpendicular to the surface under any scaling.
void refreshGeometryAfterTransform(KsClump* clump, const KsMatrix* by) {
    for (const KsPtrArray* list : {clump->renderPolygons, clump->decomposedPolygons}) {
        for (int32_t i = 0; i < list->count; ++i) ks::refreshPolygonGeometry(static_cast<KsPolygon*>(list->items[i]));
    }
    KsMatrix inverse;
    KsInvertMatrix(by, &inverse);
    KsVertexArray* a = clump->vertices;
    for (int32_t slot = KS_CORNER_COUNT; slot < a->count; ++slot) {
        KsVertex& v = a->vertices[slot];
        if ((v.flags & KS_VERTEX_HAS_NORMAL) == 0) {
            KsComputeVertexNormal(&v);
            continue;
        }
        const KsVector n{KsFixed{v.normal[0]} * 4, KsFixed{v.normal[1]} * 4, KsFixed{v.normal[2]} * 4};
        KsFixed c[3];
        for (int j = 0; j < 3; ++j) {
            const KsVector row{inverse.m[j][0], inverse.m[j][1], inverse.m[j][2]};
            c[j] = KsFixedDot3(&n, &row);
        }
        KsVector turned{c[0], c[1], c[2]};
        ks::normalizeVector(&turned, &turned);
        v.normal[0] = static_cast<int16_t>(turned.x >> 2);
        v.normal[1] = static_cast<int16_t>(turned.y >> 2);
        v.normal[2] = static_cast<int16_t>(turned.z >> 2);
    }
}

//------------------------------------------------------------------------------------------
// Iteration and search
//------------------------------------------------------------------------------------------

// The clump after c in a walk of root's subtree, parents before children, with depth kept as
// the depth below root; null at the end. Follows the links, so it needs no stack however deep
// the hierarchy is.
template <class Clump>
Clump* nextInSubtree(Clump* c, const KsClump* root, int32_t& depth) {
    if (c->firstChild != nullptr) {
        ++depth;
        return c->firstChild;
    }
    for (; c != root; c = c->parent, --depth) {
        if (c->nextSibling != nullptr) return c->nextSibling;
    }
    return nullptr;
}

KsClump* deepestFirstChild(KsClump* c) {
    while (c->firstChild != nullptr) c = c->firstChild;
    return c;
}

// The clump after c in a walk of root's subtree, children before their parent; null at the end.
KsClump* nextAfterChildren(KsClump* c, const KsClump* root) {
    if (c == root) return nullptr;
    return c->nextSibling != nullptr ? deepestFirstChild(c->nextSibling) : c->parent;
}

// The clumps of a hierarchy as they were when a walk began, so that its callbacks may destroy
// any of them (a later sibling, the root) or close the library. Parents first, each clump's
// depth below the root is kept too, so that a search can pass over a subtree.
struct HierarchySnapshot {
    KsClump** clumps = nullptr;
    int32_t* depths = nullptr;
    size_t count = 0;

    HierarchySnapshot() = default;
    HierarchySnapshot(const HierarchySnapshot&) = delete;
    HierarchySnapshot& operator=(const HierarchySnapshot&) = delete;
    ~HierarchySnapshot() {
        ks::release(clumps);
        ks::release(depths);
    }

    std::span<KsClump*> items() const { return {clumps, count}; }

    // False with KS_E_OUT_OF_MEMORY pending.
    bool takeChildrenFirst(KsClump* root) {
        for (KsClump* c = deepestFirstChild(root); c != nullptr; c = nextAfterChildren(c, root)) ++count;
        if (!allocate(false)) return false;
        size_t i = 0;
        for (KsClump* c = deepestFirstChild(root); c != nullptr; c = nextAfterChildren(c, root)) clumps[i++] = c;
        return true;
    }

    bool takeParentsFirst(KsClump* root) {
        int32_t depth = 0;
        for (KsClump* c = root; c != nullptr; c = nextInSubtree(c, root, depth)) ++count;
        if (!allocate(true)) return false;
        size_t i = 0;
        depth = 0;
        for (KsClump* c = root; c != nullptr; c = nextInSubtree(c, root, depth), ++i) {
            clumps[i] = c;
            depths[i] = depth;
        }
        return true;
    }

private:
    bool allocate(bool withDepths) {
        clumps = static_cast<KsClump**>(ks::allocate(sizeof(KsClump*) * count));
        if (withDepths && clumps != nullptr) depths = static_cast<int32_t*>(ks::allocate(sizeof(int32_t) * count));
        return clumps != nullptr && (!withDepths || depths != nullptr);
    }
};

template <class Call>
KsClump* forAllInHierarchy(KsClump* clump, const Call& call) {
    HierarchySnapshot snapshot;
    if (!snapshot.takeChildrenFirst(clump)) return nullptr;
    return ks::runSnapshot(snapshot.items(), call) ? clump : nullptr;
}

// Each call under the iterator rule on its own: a call that leaves a code pending keeps it
// and its clump's subtree is not searched, while the search goes on after that subtree. A
// clump that fn destroyed is no result, whatever fn returned.
template <class Call>
KsClump* findInHierarchy(KsClump* clump, const Call& call) {
    HierarchySnapshot snapshot;
    if (!snapshot.takeParentsFirst(clump)) return nullptr;
    ks::SnapshotWalk<KsClump> walk(snapshot.items());
    for (size_t i = 0; i < snapshot.count; ++i) {
        KsClump* c = walk.at(i);
        if (c == nullptr) continue;
        bool hit = false;
        const bool ok = ks::guardedCall([&] { hit = call(c) != nullptr; });
        if (hit && snapshot.clumps[i] != nullptr) return c;
        if (!ok)
            while (i + 1 < snapshot.count && snapshot.depths[i + 1] > snapshot.depths[i]) ++i;
    }
    return nullptr;
}

KsClump* forAllWithData(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return forAllInHierarchy(clump, [&](KsClump* c) { fn(c, data); });
}

KsClump* findWithData(KsClump* clump, KsClumpCallbackWithData fn, intptr_t data) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return findInHierarchy(clump, [&](KsClump* c) { return fn(c, data); });
}

// Every polygon of a snapshot through one guarded call each.
template <class Call>
KsClump* forAllPolygons(KsClump* clump, const Call& call) {
    KsPtrArray* snapshot = KsSnapshotClumpPolygons(clump);
    if (snapshot == nullptr) return nullptr;
    const std::span<void*> items(snapshot->items, static_cast<size_t>(snapshot->count));
    const bool ok = ks::runSnapshot(items, [&](void* p) { call(static_cast<KsPolygon*>(p)); });
    KsDestroyPtrArray(snapshot);
    return ok ? clump : nullptr;
}

KsClump* forAllPolygonsWithData(KsClump* clump, KsPolygonCallbackWithData fn, intptr_t data) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return forAllPolygons(clump, [&](KsPolygon* p) { fn(p, data); });
}

KsPolygon* setLightSampling(KsPolygon* p, intptr_t value) {
    return KsSetPolygonLightSampling(p, static_cast<int32_t>(value));
}

KsPolygon* setGeometrySampling(KsPolygon* p, intptr_t value) {
    return KsSetPolygonGeometrySampling(p, static_cast<int32_t>(value));
}

bool appendTo(KsPtrArray*& list, void* item) {
    KsPtrArray* grown = KsAppendPtr(list, item);
    if (grown == nullptr) return false;
    list = grown;
    return true;
}

}  // namespace

namespace ks {

const KsMatrix& refreshInverseWorld(KsClump* clump) {
    if (clump->world.changed != 0) {
        KsInvertMatrixAffine(&clump->world, &clump->inverseWorld);
        clump->world.changed = 0;
    }
    return clump->inverseWorld;
}

bool bulkBuildActive() { return ks::scriptReaderState().bulkBuildFlag != 0; }

bool giveEditableHint(KsClump* clump) {
    if (ks::refuseClumpEdit(clump)) return false;   // not while it is being drawn
    if ((clump->hints & KS_HINT_EDITABLE) != 0) return true;
    return KsAddClumpHints(clump, KS_HINT_EDITABLE) != nullptr;
}

void releaseClumpOrder(KsClump* clump) {
    ks::release(clump->orderGroupCounts);
    ks::release(clump->orderedPolygons);
    clump->orderGroupCounts = nullptr;
    clump->orderedPolygons = nullptr;
}

bool clumpBeingFreed(const KsClump* clump) { return clump == gBeingFreed; }

}  // namespace ks

//------------------------------------------------------------------------------------------
// The record
//------------------------------------------------------------------------------------------

KsClump* KsAllocClump(int32_t polygonCapacity) {
    if (ks::refuseNewClump()) return nullptr;   // it would join the default scene while drawn
    auto* c = ks::allocateRecord<KsClump>();
    if (c == nullptr) return nullptr;
    c->lightSampling = KS_LIGHT_FACET;
    c->geometrySampling = KS_GEOMETRY_SOLID;
    c->renderSelect = -1;
    c->uniformRender = -1;
    c->renderFn = KsDevice.drawSolidFacet;
    c->renderFnZ = KsDevice.drawSolidFacetZ;
    for (KsMatrix* m : {&c->world, &c->inverseWorld, &c->modelling, &c->joint}) KsSetMatrixIdentityUnchecked(m);
    c->axisAlignment = KS_ALIGN_NONE;
    c->visibility = KS_CLUMP_VISIBLE;
    c->decomposedPolygons = KsCreatePtrArray(8);
    c->renderPolygons = c->decomposedPolygons == nullptr ? nullptr : KsCreatePtrArray(polygonCapacity);
    if (c->renderPolygons == nullptr) {
        KsDestroyPtrArray(c->decomposedPolygons);
        ks::release(c);
        return nullptr;
    }
    KsSetClumpOrderHints(c, gDefaultHints);
    if (!addToDefaultScene(c) || KsSetClumpHints(c, gDefaultHints) == nullptr) {
        KsFreeClump(c);
        return nullptr;
    }
    return c;
}

KsClump* KsCreateClump(int32_t vertexCapacity, int32_t polygonCapacity) {
    KsClump* c = KsAllocClump(polygonCapacity);
    if (c == nullptr) return nullptr;
    c->vertices = KsCreateVertexArray(vertexCapacity);
    if (c->vertices == nullptr) {
        KsFreeClump(c);
        return nullptr;
    }
    c->vertices->owner = c;
    return c;
}

// The whole polygons go first: an undecomposed one stands in the draw list itself, a
// decomposed one in the decomposed list (destroying it takes its triangles along). The lists
// are walked directly, since a snapshot could fail for want of memory.
void KsFreeClump(KsClump* clump) {
    ks::forgetItem(clump);
    destroySceneNode(clump);
    const KsClump* outer = gBeingFreed;
    gBeingFreed = clump;
    destroyOverlays(clump);
    ks::releaseClumpOrder(clump);
    if (KsPtrArray* list = clump->renderPolygons) {
        for (int32_t i = 0; i < list->count; ++i) {
            auto* p = static_cast<KsPolygon*>(list->items[i]);
            if (p->parent == p) KsDestroyPolygon(p);
        }
    }
    if (KsPtrArray* list = clump->decomposedPolygons) {
        for (int32_t i = 0; i < list->count; ++i) KsDestroyPolygon(static_cast<KsPolygon*>(list->items[i]));
    }
    gBeingFreed = outer;
    KsDestroyPtrArray(clump->renderPolygons);
    KsDestroyPtrArray(clump->decomposedPolygons);
    if (clump->vertices != nullptr) {
        clump->vertices->owner = nullptr;
        KsDestroyVertexArray(clump->vertices);
    }
    ks::release(clump);
}

int32_t KsDestroyClump(KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::refuseClumpEdit(clump)) return 0;   // not while it or a descendant is being drawn
    KsRemoveChildClump(clump);
    while (clump->firstChild != nullptr) KsDestroyClump(clump->firstChild);
    KsFreeClump(clump);
    return -1;
}

intptr_t KsGetClumpData(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->userData;
}

KsClump* KsSetClumpData(KsClump* clump, intptr_t data) {
    if (clump == nullptr) return nullClump();
    clump->userData = data;
    return clump;
}

int32_t KsGetClumpTag(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->tag;
}

KsClump* KsSetClumpTag(KsClump* clump, int32_t tag) {
    if (clump == nullptr) return nullClump();
    clump->tag = tag;
    return clump;
}

// The value is checked before anything changes (a clump without polygons would otherwise
// take any value); a uniform clump already at the value is left alone.
KsClump* KsSetClumpLightSampling(KsClump* clump, int32_t value) {
    if (clump == nullptr) return nullClump();
    if (value < KS_LIGHT_FACET || value > KS_LIGHT_VERTEX) {
        KsSetError(KS_E_BAD_LIGHT_SAMPLING);
        return nullptr;
    }
    if (clump->uniformRender != 0 && clump->lightSampling == value) return clump;
    clump->lightStamp = 0;
    clump->renderSelect = -1;
    clump->lightSampling = value;
    return forAllPolygonsWithData(clump, setLightSampling, value);
}

int32_t KsGetClumpLightSampling(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->lightSampling;
}

KsClump* KsSetClumpGeometrySampling(KsClump* clump, int32_t value) {
    if (clump == nullptr) return nullClump();
    if (value < KS_GEOMETRY_POINTCLOUD || value > KS_GEOMETRY_SOLID) {
        KsSetError(KS_E_BAD_GEOMETRY_SAMPLING);
        return nullptr;
    }
    if (clump->uniformRender != 0 && clump->geometrySampling == value) return clump;
    clump->lightStamp = 0;
    clump->renderSelect = -1;
    clump->geometrySampling = value;
    return forAllPolygonsWithData(clump, setGeometrySampling, value);
}

int32_t KsGetClumpGeometrySampling(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->geometrySampling;
}

//------------------------------------------------------------------------------------------
// Matrices
//------------------------------------------------------------------------------------------

KsClump* KsTransformClump(KsClump* clump, const KsMatrix* m, int32_t mode) {
    if (clump == nullptr || m == nullptr) return nullClump();
    if (KsTransformMatrix(&clump->modelling, m, mode) == nullptr) return nullptr;
    clump->modelling.changed = 1;
    return clump;
}

KsClump* KsTransformClumpJoint(KsClump* clump, const KsMatrix* m, int32_t mode) {
    if (clump == nullptr || m == nullptr) return nullClump();
    if (KsTransformMatrix(&clump->joint, m, mode) == nullptr) return nullptr;
    clump->joint.changed = 1;
    return clump;
}

KsMatrix* KsGetClumpModellingMatrix(const KsClump* clump, KsMatrix* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    *out = clump->modelling;
    return out;
}

KsMatrix* KsGetClumpJointMatrix(const KsClump* clump, KsMatrix* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    *out = clump->joint;
    return out;
}

KsMatrix* KsGetClumpWorldMatrix(KsClump* clump, KsMatrix* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsUpdateClumpWorldMatrix(clump);
    *out = clump->world;
    return out;
}

KsVector* KsGetClumpOrigin(KsClump* clump, KsVector* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsUpdateClumpWorldMatrix(clump);
    *out = {clump->world.m[3][0], clump->world.m[3][1], clump->world.m[3][2]};
    return out;
}

KsFixed KsGetClumpDistance(KsClump* clump, const KsVector* point) {
    KsVector origin;
    if (point == nullptr || KsGetClumpOrigin(clump, &origin) == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    KsVector d, unit;
    KsSubVector(point, &origin, &d);
    return ks::normalizeVector(&unit, &d);
}

KsClump* KsGetClumpBounds(KsClump* clump, KsVector* min, KsVector* max) {
    if (clump == nullptr || min == nullptr || max == nullptr) return nullClump();
    KsUpdateClumpWorldMatrix(clump);
    KsClumpWorldBounds(clump, min, max);
    return clump;
}

void KsClumpWorldBounds(KsClump* clump, KsVector* min, KsVector* max) {
    for (int32_t corner = 0; corner < KS_CORNER_COUNT; ++corner) {
        const KsVertex& v = clump->vertices->vertices[corner];
        KsVector p{v.x, v.y, v.z};
        KsTransformPoint(&p, &clump->world);
        if (corner == 0) {
            *min = p;
            *max = p;
            continue;
        }
        min->x = std::min(min->x, p.x), max->x = std::max(max->x, p.x);
        min->y = std::min(min->y, p.y), max->y = std::max(max->y, p.y);
        min->z = std::min(min->z, p.z), max->z = std::max(max->z, p.z);
    }
}

// From the topmost ancestor whose own transforms changed, so that a change high up reaches
// every clump below it.
KsClump* KsUpdateClumpWorldMatrix(KsClump* clump) {
    if (clump == nullptr) return nullClump();
    KsClump* from = nullptr;
    for (KsClump* c = clump; c != nullptr; c = c->parent) {
        if (transformsChanged(c)) from = c;
    }
    if (from != nullptr) KsRecomputeClumpWorld(from);
    return clump;
}

KsClump* KsUpdateClumpTree(KsClump* clump) {
    if (clump == nullptr) return nullClump();
    updateTree(clump);
    return clump;
}

// world = joint x modelling x parent's world (the joint acts first); the products skip
// identity factors.
void KsRecomputeClumpWorld(KsClump* clump) {
    KsMatrix local;
    KsMultiplyMatrixUnchecked(&clump->joint, &clump->modelling, &local);
    if (clump->parent != nullptr) {
        KsMultiplyMatrixUnchecked(&local, &clump->parent->world, &clump->world);
    } else if (local.isIdentity == 0) {
        KsCopyMatrixUnchecked(&local, &clump->world);
    } else if (clump->world.isIdentity == 0) {
        KsSetMatrixIdentityUnchecked(&clump->world);
    }
    requeueSceneNode(clump);
    clump->projCamera = nullptr;
    clump->lightStamp = 0;
    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) {
        KsRecomputeClumpWorld(child);
    }
    clump->modelling.changed = 0;
    clump->joint.changed = 0;
}

// Bakes the clump's own transform L = joint x modelling into its vertices and rescales them
// into a unit box about the origin of the clump's space: the vertices are carried by
// L x T(-centre) x S(1 / largest extent), with the box measured after L. Each child keeps its
// place through L post-concatenated onto its modelling. Polygon centroids and normals and the
// vertex normals are recomputed for the new positions.
KsClump* KsNormalizeClump(KsClump* clump) {
    if (clump == nullptr) return nullClump();
    if (ks::refuseClumpEdit(clump)) return nullptr;
    KsMatrix* top = KsPushModelMatrix();
    if (top == nullptr) return nullptr;
    KsMatrix local;
    KsMultiplyMatrixUnchecked(&clump->joint, &clump->modelling, &local);
    for (KsClump* child = clump->firstChild; child != nullptr; child = child->nextSibling) {
        KsTransformMatrixUnchecked(&child->modelling, &local, KS_COMBINE_POSTCONCAT);
    }
    clump->projCamera = nullptr;
    if (clump->vertices->count > KS_CORNER_COUNT) {   // an empty box has nothing to bake
        const KsVertexArray* a = clump->vertices;
        KsVector min{0, 0, 0}, max{0, 0, 0};
        for (int32_t corner = 0; corner < KS_CORNER_COUNT; ++corner) {
            KsVector p{a->vertices[corner].x, a->vertices[corner].y, a->vertices[corner].z};
            KsTransformPoint(&p, &local);
            if (corner == 0) min = max = p;
            min = {std::min(min.x, p.x), std::min(min.y, p.y), std::min(min.z, p.z)};
            max = {std::max(max.x, p.x), std::max(max.y, p.y), std::max(max.z, p.z)};
        }
        // (min + max) x -0.5 as a truncating fixed-point product.
        auto centre = [](KsFixed lo, KsFixed hi) {
            return static_cast<KsFixed>(((int64_t{lo} + hi) * -0x8000) >> 16);
        };
        const int64_t extent =
            std::max({int64_t{max.x} - min.x, int64_t{max.y} - min.y, int64_t{max.z} - min.z});
        KsFixed scale = KS_FIXED_ONE;
        if (extent > INT32_MAX) {
            scale = static_cast<KsFixed>((int64_t{1} << 32) / extent);
        } else if (extent > 0) {
            scale = KsFixedDiv(KS_FIXED_ONE, static_cast<KsFixed>(extent));
        }
        KsTranslateMatrixUnchecked(top, centre(min.x, max.x), centre(min.y, max.y), centre(min.z, max.z),
                                   KS_COMBINE_REPLACE);
        KsScaleMatrixUnchecked(top, scale, scale, scale, KS_COMBINE_POSTCONCAT);
        KsMatrix bake;
        KsMultiplyMatrixUnchecked(&local, top, &bake);
        KsTransformClumpVertices(clump, &bake);
        refreshGeometryAfterTransform(clump, &local);
    }
    KsSetMatrixIdentityUnchecked(&clump->modelling);
    KsSetMatrixIdentityUnchecked(&clump->joint);
    KsPopModelMatrix();
    return clump;
}

//------------------------------------------------------------------------------------------
// Hierarchy
//------------------------------------------------------------------------------------------

KsClump* KsClumpAppendChild(KsClump* parent, KsClump* child) {
    child->prevSibling = parent->lastChild;
    child->nextSibling = nullptr;
    if (parent->lastChild != nullptr) {
        parent->lastChild->nextSibling = child;
    } else {
        parent->firstChild = child;
    }
    parent->lastChild = child;
    return parent;
}

KsClump* KsClumpUnlinkChild(KsClump* parent, KsClump* child) {
    if (child->prevSibling != nullptr) {
        child->prevSibling->nextSibling = child->nextSibling;
    } else {
        parent->firstChild = child->nextSibling;
    }
    if (child->nextSibling != nullptr) {
        child->nextSibling->prevSibling = child->prevSibling;
    } else {
        parent->lastChild = child->prevSibling;
    }
    child->prevSibling = nullptr;
    child->nextSibling = nullptr;
    return child;
}

KsClump* KsClumpRemoveFirstChild(KsClump* parent) {
    return parent->firstChild != nullptr ? KsClumpUnlinkChild(parent, parent->firstChild) : nullptr;
}

KsClump* KsClumpRemoveLastChild(KsClump* parent) {
    return parent->lastChild != nullptr ? KsClumpUnlinkChild(parent, parent->lastChild) : nullptr;
}

int32_t KsClumpSetParentLink(KsClump* clump, KsClump* parent) {
    clump->parent = parent;
    if (!addSubtreeToScene(clump, parent)) return 0;
    markModellingChanged(clump);
    return -1;
}

void KsClumpClearParentLink(KsClump* clump) {
    clump->parent = nullptr;
    markModellingChanged(clump);
}

namespace {

// Whether parent is child itself or one of its descendants. Either walk settles it alone (the
// parent's ancestors, or the child's subtree); they go side by side and the shorter one ends
// it, so a deep parent (a chain built from the top) and a large child (one built from the
// bottom) both cost little.
bool wouldMakeCycle(const KsClump* parent, const KsClump* child) {
    const KsClump* up = parent;
    const KsClump* down = child;
    int32_t depth = 0;
    while (up != nullptr && down != nullptr) {
        if (up == child || down == parent) return true;
        up = up->parent;
        down = nextInSubtree(down, child, depth);
    }
    return false;
}

}  // namespace

// A clump cannot become a child of itself or of one of its descendants: the hierarchy would
// become a cycle that every walk follows forever.
KsClump* KsAddChildClump(KsClump* parent, KsClump* child) {
    if (parent == nullptr || child == nullptr) return nullClump();
    if (wouldMakeCycle(parent, child)) {
        KsSetError(KS_E_CLUMP_HAS_PARENT);
        return nullptr;
    }
    if (ks::refuseClumpEdit(parent) || ks::refuseClumpEdit(child)) return nullptr;
    if (child->parent != nullptr) KsClumpUnlinkChild(child->parent, child);
    KsClumpAppendChild(parent, child);
    if (KsClumpSetParentLink(child, parent) == 0) return nullptr;
    return parent;
}

KsClump* KsRemoveChildClump(KsClump* clump) {
    if (clump == nullptr) return nullClump();
    if (ks::refuseClumpEdit(clump)) return nullptr;
    if (clump->parent != nullptr) KsClumpUnlinkChild(clump->parent, clump);
    KsClumpClearParentLink(clump);
    return clump;
}

KsClump* KsGetClumpParent(const KsClump* clump) { return clump != nullptr ? clump->parent : nullClump(); }
KsClump* KsGetClumpFirstChild(const KsClump* clump) { return clump != nullptr ? clump->firstChild : nullClump(); }
KsClump* KsGetClumpNextSibling(const KsClump* clump) { return clump != nullptr ? clump->nextSibling : nullClump(); }

KsClump* KsGetClumpRoot(KsClump* clump) {
    if (clump == nullptr) return nullClump();
    while (clump->parent != nullptr) clump = clump->parent;
    return clump;
}

int32_t KsGetClumpChildCount(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    int32_t n = 0;
    for (const KsClump* c = clump->firstChild; c != nullptr; c = c->nextSibling) ++n;
    return n;
}

//------------------------------------------------------------------------------------------
// Iteration and search
//------------------------------------------------------------------------------------------

KsClump* KsForAllClumpsInHierarchy(KsClump* clump, KsClumpCallback fn) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return forAllInHierarchy(clump, [&](KsClump* c) { fn(c); });
}

KsClump* KsForAllClumpsInHierarchyWithArg(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpsInHierarchyWithArg2(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpsInHierarchyWithValue(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}
KsClump* KsForAllClumpsInHierarchyWithData(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return forAllWithData(c, fn, d);
}

KsClump* KsFindClumpInHierarchy(KsClump* clump, KsClumpCallback fn) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return findInHierarchy(clump, [&](KsClump* c) { return fn(c); });
}

KsClump* KsFindClumpInHierarchyWithArg(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return findWithData(c, fn, d);
}
KsClump* KsFindClumpInHierarchyWithArg2(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return findWithData(c, fn, d);
}
KsClump* KsFindClumpInHierarchyWithValue(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return findWithData(c, fn, d);
}
KsClump* KsFindClumpInHierarchyWithData(KsClump* c, KsClumpCallbackWithData fn, intptr_t d) {
    return findWithData(c, fn, d);
}

KsClump* KsClumpTagEquals(KsClump* clump, intptr_t tag) {
    return clump->tag == static_cast<int32_t>(tag) ? clump : nullptr;
}

KsClump* KsFindClumpByTag(KsClump* clump, int32_t tag) {
    return KsFindClumpInHierarchyWithArg(clump, KsClumpTagEquals, tag);
}

// Tags compare as 16-bit values.
KsPolygon* KsMatchPolygonTag(KsPolygon* polygon, intptr_t tag) {
    if (polygon->tag == static_cast<int16_t>(tag)) gPolygonTagMatch = polygon;
    return polygon;
}

// The last match in polygon order. The result word is cleared first, so an earlier search's
// match never comes back.
KsPolygon* KsFindClumpPolygonByTag(KsClump* clump, int32_t tag) {
    gPolygonTagMatch = nullptr;
    if (KsForAllClumpPolygonsWithArg(clump, KsMatchPolygonTag, tag) == nullptr) return nullptr;
    return gPolygonTagMatch;
}

//------------------------------------------------------------------------------------------
// Hints and visibility
//------------------------------------------------------------------------------------------

int32_t KsGetDefaultClumpHints(void) { return gDefaultHints; }

int32_t KsSetDefaultClumpHints(int32_t hints) {
    if ((hints & ~kHintBits) != 0) {
        KsSetError(KS_E_BAD_HINTS);
        return 0;
    }
    gDefaultHints = hints;
    return -1;
}

int32_t KsGetClumpHints(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->hints;
}

KsClump* KsSetClumpHints(KsClump* clump, int32_t hints) {
    if (clump == nullptr) return nullClump();
    if ((hints & ~kHintBits) != 0) {
        KsSetError(KS_E_BAD_HINTS);
        return nullptr;
    }
    if (ks::refuseClumpEdit(clump)) return nullptr;   // the order and the scene node are in use
    const bool container = (hints & KS_HINT_CONTAINER) != 0;
    if (container != ((clump->hints & KS_HINT_CONTAINER) != 0)) setSceneNodeContainer(clump, container);
    clump->hints = KsApplyClumpOrderHints(clump, hints);
    return clump;
}

KsClump* KsAddClumpHints(KsClump* clump, int32_t hints) {
    if (clump == nullptr) return nullClump();
    return KsSetClumpHints(clump, clump->hints | hints);
}

KsClump* KsRemoveClumpHints(KsClump* clump, int32_t hints) {
    if (clump == nullptr) return nullClump();
    if ((hints & ~kHintBits) != 0) {
        KsSetError(KS_E_BAD_HINTS);
        return nullptr;
    }
    return KsSetClumpHints(clump, clump->hints & ~hints);
}

KsClump* KsSetClumpVisibility(KsClump* clump, int32_t visibility) {
    if (clump == nullptr) return nullClump();
    if (visibility != KS_CLUMP_HIDDEN && visibility != KS_CLUMP_VISIBLE) {
        KsSetError(KS_E_BAD_ON_OFF);
        return nullptr;
    }
    clump->visibility = visibility;
    return clump;
}

int32_t KsGetClumpVisibility(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->visibility;
}

//------------------------------------------------------------------------------------------
// Polygon lists
//------------------------------------------------------------------------------------------

// Outside a bulk build the polygon is referenced by its vertices and decomposed; what is
// drawn (the polygon, or its triangles) goes on the draw list. A failure leaves the polygon
// wholly detached and the caller's.
int32_t KsAttachPolygon(KsClump* clump, KsPolygon* polygon) {
    const bool bulk = ks::bulkBuildActive();
    polygon->clump = clump;
    polygon->parent = polygon;
    if (!bulk) {
        for (int32_t i = 0; i < polygon->vertexCount; ++i) {
            if (KsAddVertexPolygonRef(polygon->vertices[i], polygon) != 0) continue;
            while (--i >= 0) KsRemoveVertexPolygonRef(polygon->vertices[i], polygon);
            polygon->clump = nullptr;
            return 0;
        }
    }
    ++clump->polygonCount;
    bool ok = bulk || ks::decomposePolygon(polygon);
    if (ok && polygon->nextTriangle != nullptr) {
        ok = appendTo(clump->decomposedPolygons, polygon);
        if (ok) KsCopyMaterial(&polygon->material, &polygon->material);   // down the chain
    }
    KsPolygon* first = polygon->nextTriangle != nullptr ? polygon->nextTriangle : polygon;
    for (KsPolygon* p = first; ok && p != nullptr; p = p->nextTriangle) {
        p->clump = clump;
        ok = appendTo(clump->renderPolygons, p);
        if (ok && !bulk) KsClumpPolygonsChangedHook(clump, p);
    }
    if (ok) return -1;
    KsDetachPolygon(polygon);
    return 0;
}

// Takes a polygon and its triangle chain out of its clump. While the clump is being freed the
// lists and the vertices' references are left as they are: the lists are released right
// after and the vertex array with every reference list, so nothing is searched or recomputed
// for vertices about to go (a vertex shared by thousands of polygons would otherwise be
// searched and averaged again for each of them).
KsPolygon* KsDetachPolygon(KsPolygon* polygon) {
    KsClump* clump = polygon->clump;
    if (clump == nullptr) return polygon;
    const bool whole = polygon->parent == polygon;
    const bool freeing = ks::clumpBeingFreed(clump);
    if (!freeing) {
        if (whole && polygon->nextTriangle != nullptr) KsRemovePtr(clump->decomposedPolygons, polygon);
        KsRemovePtrOrdered(clump->renderPolygons, polygon);
        KsClumpPolygonsChangedHook(clump, polygon);
    }
    KsPolygon* triangle = polygon->nextTriangle;
    polygon->nextTriangle = nullptr;
    while (triangle != nullptr) {
        KsPolygon* next = triangle->nextTriangle;
        triangle->nextTriangle = nullptr;
        KsDetachPolygon(triangle);
        triangle->clump = nullptr;   // no longer the clump's: destroyed with its whole polygon
        KsDestroyPolygon(triangle);
        triangle = next;
    }
    if (whole) {
        if (!freeing) {
            for (int32_t i = 0; i < polygon->vertexCount; ++i) KsRemoveVertexPolygonRef(polygon->vertices[i], polygon);
        }
        --clump->polygonCount;
        polygon->clump = nullptr;
    }
    return polygon;
}

void KsClumpPolygonsChangedHook(KsClump*, KsPolygon*) {}

// Each whole polygon once, in draw-list order; a decomposed polygon stands at the place of
// the last triangle of its chain.
KsPtrArray* KsSnapshotClumpPolygons(KsClump* clump) {
    KsPtrArray* snapshot = KsCreatePtrArray(clump->polygonCount);
    if (snapshot == nullptr) return nullptr;
    const KsPtrArray* list = clump->renderPolygons;
    for (int32_t i = 0; i < list->count; ++i) {
        auto* p = static_cast<KsPolygon*>(list->items[i]);
        KsPolygon* whole = p->parent == p ? p : p->nextTriangle == nullptr ? p->parent : nullptr;
        if (whole != nullptr && !appendTo(snapshot, whole)) {
            KsDestroyPtrArray(snapshot);
            return nullptr;
        }
    }
    if (snapshot->count != clump->polygonCount) {
        KsSetError(KS_E_POLYGON_COUNT_MISMATCH);
        KsDestroyPtrArray(snapshot);
        return nullptr;
    }
    return snapshot;
}

int32_t KsGetClumpPolygonCount(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    return clump->polygonCount;
}

int32_t KsGetClumpVertexCount(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return -1;
    }
    return clump->vertices->count - KS_CORNER_COUNT;
}

KsClump* KsForAllClumpPolygons(KsClump* clump, KsPolygonCallback fn) {
    if (clump == nullptr) return nullClump();
    if (!ks::haveCallback(fn)) return nullptr;
    return forAllPolygons(clump, [&](KsPolygon* p) { fn(p); });
}

KsClump* KsForAllClumpPolygonsWithArg(KsClump* c, KsPolygonCallbackWithData fn, intptr_t d) {
    return forAllPolygonsWithData(c, fn, d);
}
KsClump* KsForAllClumpPolygonsWithArg2(KsClump* c, KsPolygonCallbackWithData fn, intptr_t d) {
    return forAllPolygonsWithData(c, fn, d);
}
KsClump* KsForAllClumpPolygonsWithValue(KsClump* c, KsPolygonCallbackWithData fn, intptr_t d) {
    return forAllPolygonsWithData(c, fn, d);
}
KsClump* KsForAllClumpPolygonsWithData(KsClump* c, KsPolygonCallbackWithData fn, intptr_t d) {
    return forAllPolygonsWithData(c, fn, d);
}

int32_t KsClumpAppendVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z) {
    markSceneNodeBoundsChanged(clump);
    return KsVertexArrayAdd(clump->vertices, x, y, z);
}

int32_t KsAddClumpVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (!ks::giveEditableHint(clump)) return 0;
    const int32_t index = KsClumpAppendVertex(clump, x, y, z);
    if (index != 0) KsVertexFromIndex(clump->vertices, index)->flags &= static_cast<uint8_t>(~KS_VERTEX_DEFERRED);
    return index;
}

KsPolygon* KsClumpAppendPolygon(KsClump* clump, int32_t count, int32_t indices[]) {
    KsPolygon* p = KsCreatePolygon(count, clump->vertices, indices);
    if (p == nullptr) return nullptr;
    if (KsAttachPolygon(clump, p) == 0) {
        KsDestroyPolygon(p);
        return nullptr;
    }
    return p;
}

KsPolygon* KsAddClumpPolygon(KsClump* clump, int32_t count, int32_t* indices) {
    if (clump == nullptr || indices == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (!ks::giveEditableHint(clump)) return nullptr;
    return KsClumpAppendPolygon(clump, count, indices);
}

// Every position, the box corners included; normals, centroids and scene bounds are the
// caller's to refresh.
KsClump* KsTransformClumpVertices(KsClump* clump, const KsMatrix* m) {
    KsVertexArray* a = clump->vertices;
    for (int32_t slot = 0; slot < a->count; ++slot) {
        KsVertex& v = a->vertices[slot];
        KsVector p{v.x, v.y, v.z};
        KsTransformPoint(&p, m);
        v.x = p.x;
        v.y = p.y;
        v.z = p.z;
    }
    clump->projCamera = nullptr;
    return clump;
}
