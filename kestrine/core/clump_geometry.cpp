// core/clump_geometry.cpp: clump geometry beyond the polygon lists: finishing a bulk build,
// merging another clump's geometry, and deep copies of hierarchies. Copies of polygons find
// their new indices through an offset that the caller leaves in the target clump's user-data
// word for the length of the copy (the word is restored afterwards).
#include "core/clump_geometry.h"

#include "core/clump.h"
#include "core/draw_scope.h"
#include "core/fixed.h"
#include "core/overlay.h"
#include "core/polygon.h"
#include "core/polygon_order.h"
#include "core/ptr_array.h"
#include "core/vertex.h"
#include "files/script_state.h"

namespace {

bool buildOrder(KsClump* clump) { return KsBuildClumpOrder(clump) != 0; }
void copyOrderHints(KsClump* copy, const KsClump* source) { KsCopyClumpOrderHints(copy, source); }
bool cloneOverlays(KsClump* copy, const KsClump* source) { return ks::cloneClumpOverlays(copy, source); }
// Whether a clump drawn in precomputed order has its order: the copy of the hints builds it,
// and only a failed build (out of memory) leaves it missing.
bool orderBuilt(const KsClump* clump) {
    return ks::orderMode(clump->hints) != 1 || clump->orderDeferDepth != 0 || clump->renderPolygons->count == 0 ||
           clump->orderedPolygons != nullptr;
}

// A copy is made in the default scene; it joins its source's scene with its whole tree.
bool moveTreeToSceneOf(KsClump* copy, const KsClump* source) {
    KsScene* scene = KsGetClumpScene(source);
    return scene == nullptr || scene == KsGetClumpScene(copy) || KsAddClumpToScene(scene, copy) != nullptr;
}

// Copies every polygon of source onto target, whose vertices from `first` on match source's.
bool copyPolygons(KsClump* target, KsClump* source, int32_t first) {
    ++target->orderDeferDepth;
    const intptr_t saved = target->userData;
    target->userData = first - 1;
    const bool ok = KsForAllClumpPolygonsWithData(source, KsCopyPolygonToClump,
                                                  reinterpret_cast<intptr_t>(target)) != nullptr;
    target->userData = saved;
    --target->orderDeferDepth;
    return ok;
}

// A normal carried by a transform's 3x3 part, made unit again (a scaled transform would
// otherwise leave it too long, or overflow the 2.14 components).
void carryNormal(const KsVertex& from, const KsMatrix& by, KsVertex& to) {
    KsVector n{KsFixed{from.normal[0]} * 4, KsFixed{from.normal[1]} * 4, KsFixed{from.normal[2]} * 4};
    KsTransformVector(&n, &by);
    ks::normalizeVector(&n, &n);
    to.normal[0] = static_cast<int16_t>(n.x >> 2);
    to.normal[1] = static_cast<int16_t>(n.y >> 2);
    to.normal[2] = static_cast<int16_t>(n.z >> 2);
}

}  // namespace

// A reattach is an attach outside any bulk build, whatever the flag says.
KsPolygon* KsReattachPolygon(KsPolygon* polygon) {
    if (polygon == nullptr || polygon->clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    ks::BulkBuildScope outside(0);
    return KsAttachPolygon(polygon->clump, polygon) != 0 ? polygon : nullptr;
}

// During a bulk build the draw list holds only whole polygons, none of them referenced by
// its vertices or decomposed; each is attached again properly into a new list. A polygon
// that cannot be (a vertex's reference list cannot grow) is left detached by the attach, so
// it is destroyed here and the build reports the failure.
KsClump* KsCompleteClumpBuild(KsClump* clump) {
    KsPtrArray* pending = clump->renderPolygons;
    KsPtrArray* fresh = KsCreatePtrArray(pending->count);
    if (fresh == nullptr) return nullptr;
    clump->polygonCount = 0;
    clump->renderPolygons = fresh;
    bool complete = true;
    for (int32_t i = 0; i < pending->count; ++i) {
        auto* p = static_cast<KsPolygon*>(pending->items[i]);
        if (KsReattachPolygon(p) != nullptr) continue;
        complete = false;
        KsDestroyPolygon(p);
    }
    KsDestroyPtrArray(pending);
    KsVertexArray* array = clump->vertices;
    for (int32_t slot = array->count - 1; slot >= KS_CORNER_COUNT; --slot) {
        KsVertex* v = &array->vertices[slot];
        v->flags &= static_cast<uint8_t>(~KS_VERTEX_DEFERRED);
        KsComputeVertexNormal(v);   // keeps an explicit normal
        KsComputeVertexSurface(v);
    }
    return complete ? clump : nullptr;
}

// The other clump's vertex count is taken once and each of its vertices fetched again by
// index after every add: merging a clump with itself grows the very array being read.
KsClump* KsClumpMergeGeometry(KsClump* clump, KsClump* other) {
    KsUpdateClumpWorldMatrix(other);
    const KsMatrix world = other->world;
    const int32_t count = other->vertices->count - KS_CORNER_COUNT;
    int32_t first = clump->vertices->count - KS_CORNER_COUNT + 1;
    for (int32_t k = 1; k <= count; ++k) {
        const KsVertex* from = KsVertexFromIndex(other->vertices, k);
        KsVector p{from->x, from->y, from->z};
        KsTransformPoint(&p, &world);
        const int32_t index = KsClumpAppendVertex(clump, p.x, p.y, p.z);
        if (index == 0) return nullptr;
        if (k == 1) first = index;
        from = KsVertexFromIndex(other->vertices, k);
        KsVertex* to = KsVertexFromIndex(clump->vertices, index);
        to->uv = from->uv;
        to->flags |= from->flags & KS_VERTEX_HAS_UV;
        if ((from->flags & KS_VERTEX_HAS_NORMAL) != 0) {
            to->flags |= KS_VERTEX_HAS_NORMAL;
            carryNormal(*from, world, *to);
        }
    }
    if (!copyPolygons(clump, other, first)) return nullptr;
    return buildOrder(clump) ? clump : nullptr;
}

KsClump* KsAddClumpGeometry(KsClump* clump, KsClump* other) {
    if (clump == nullptr || other == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (!ks::giveEditableHint(clump)) return nullptr;
    return KsClumpMergeGeometry(clump, other);
}

KsPolygon* KsCopyPolygonToClump(KsPolygon* source, intptr_t target) {
    auto* clump = reinterpret_cast<KsClump*>(target);
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    const int32_t n = KsGetPolygonIndices(source, indices);
    const auto offset = static_cast<int32_t>(clump->userData);
    for (int32_t i = 0; i < n; ++i) indices[i] += offset;
    KsPolygon* copy = KsClumpAppendPolygon(clump, n, indices);
    if (copy == nullptr) return nullptr;
    KsSetPolygonMaterial(copy, &source->material);
    KsSetPolygonData(copy, source->userData);
    KsSetPolygonTag(copy, source->tag);
    return source;
}

KsClump* KsCopyClumpTree(KsClump* clump) {
    KsClump* copy = KsCreateClump(clump->vertices->count - KS_CORNER_COUNT, clump->polygonCount);
    if (copy == nullptr) return nullptr;
    copy->tag = clump->tag;
    copy->modelling = clump->modelling;
    copy->joint = clump->joint;
    copy->world = clump->world;
    // The samplings go through their setters; a light sampling that a render summary widened
    // to both kinds is not a value the setter takes, and is copied as it is.
    bool ok = KsSetClumpGeometrySampling(copy, clump->geometrySampling) != nullptr;
    if (clump->lightSampling == KS_LIGHT_FACET || clump->lightSampling == KS_LIGHT_VERTEX) {
        ok = ok && KsSetClumpLightSampling(copy, clump->lightSampling) != nullptr;
    } else {
        copy->lightSampling = clump->lightSampling;
    }
    copy->userData = clump->userData;
    copy->axisAlignment = clump->axisAlignment;
    copy->visibility = clump->visibility;
    ok = ok && cloneOverlays(copy, clump);
    const int32_t first = ok ? KsVertexArrayAppend(copy->vertices, clump->vertices) : 0;
    ok = ok && first != 0 && copyPolygons(copy, clump, first);
    if (ok) {
        copyOrderHints(copy, clump);
        ok = orderBuilt(copy) && KsSetClumpHints(copy, clump->hints) != nullptr;
    }
    for (KsClump* child = clump->firstChild; ok && child != nullptr; child = child->nextSibling) {
        KsClump* childCopy = KsCopyClumpTree(child);
        ok = childCopy != nullptr && KsAddChildClump(copy, childCopy) != nullptr;
        if (!ok && childCopy != nullptr) KsDestroyClump(childCopy);
    }
    if (ok) return copy;
    KsDestroyClump(copy);
    return nullptr;
}

// A copy that cannot join its source's scene is destroyed: the duplicate either succeeds
// whole or fails.
KsClump* KsDuplicateClumpIntoScene(KsClump* clump) {
    KsClump* copy = KsCopyClumpTree(clump);
    if (copy == nullptr || moveTreeToSceneOf(copy, clump)) return copy;
    KsDestroyClump(copy);
    return nullptr;
}

KsClump* KsDuplicateClump(KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    // The copy joins the default scene and then its source's: neither may be being drawn.
    if (ks::refuseNewClump() || ks::refuseSceneEdit(KsGetClumpScene(clump))) return nullptr;
    return KsDuplicateClumpIntoScene(clump);
}
