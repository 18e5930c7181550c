// core/polygon.cpp: polygons. A polygon is one heap block: its own material (the head, so the
// device routine pair is its first word), its geometry, its links (parent, triangle chain,
// clump) and the pointers to its vertices in the clump's array. Creation, centroid and normal,
// destruction, flipping and the polygon forms of the material operations.
#include "core/polygon.h"

#include <algorithm>
#include <cstddef>

#include "core/clump.h"
#include "core/draw_scope.h"
#include "core/decompose.h"
#include "core/fixed.h"
#include "core/iteration.h"
#include "core/memory.h"
#include "core/vertex.h"

namespace {

KsPolygon* allocatePolygon(int32_t count) {
    const size_t bytes = offsetof(KsPolygon, vertices) + static_cast<size_t>(count) * sizeof(KsVertex*);
    auto* p = static_cast<KsPolygon*>(ks::allocateZeroed(bytes));
    if (p != nullptr) p->vertexCount = static_cast<uint16_t>(count);
    return p;
}

int highestBit(uint64_t x) { return 63 - __builtin_clzll(x); }

uint64_t magnitude(int64_t v) { return v < 0 ? static_cast<uint64_t>(-v) : static_cast<uint64_t>(v); }

int16_t storedNormal(KsFixed c) { return static_cast<int16_t>(c >> 2); }

// Mean of the vertex positions: their sum times the fixed-point reciprocal of the count. The
// sum is kept in 64 bits; where it fits in 32 bits this is the plain fixed-point product.
KsFixed centroidAxis(int64_t sum, KsFixed reciprocal) {
    if (sum >= INT32_MIN && sum <= INT32_MAX) return KsFixedMul(static_cast<KsFixed>(sum), reciprocal);
    return static_cast<KsFixed>((sum * reciprocal) >> 16);
}

KsPolygon* nullPolygon() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

}  // namespace

//------------------------------------------------------------------------------------------
// Creation and geometry
//------------------------------------------------------------------------------------------

// Polygons stand on user vertices only: the eight box corners move whenever the box grows and
// keep no polygon references, so indices -7..0 are refused like any other bad index.
KsPolygon* KsCreatePolygon(int32_t count, KsVertexArray* array, int32_t indices[]) {
    count = KsRemoveRepeatedIndices(indices, count);
    if (count < 3) return nullptr;
    if (count > KS_MAX_POLYGON_VERTICES) {
        KsSetError(KS_E_TOO_MANY_VERTICES);
        return nullptr;
    }
    KsPolygon* p = allocatePolygon(count);
    if (p == nullptr) return nullptr;
    const int32_t users = array->count - KS_CORNER_COUNT;
    for (int32_t i = 0; i < count; ++i) {
        if (indices[i] < 1 || indices[i] > users) {
            KsSetError(KS_E_BAD_VERTEX_INDEX);
            ks::release(p);
            return nullptr;
        }
        p->vertices[i] = KsVertexFromIndex(array, indices[i]);
    }
    KsVector centroid, normal;
    KsPolygonCentroidNormal(p, &centroid, &normal);
    KsInitPolygon(p, &centroid, &normal);
    return p;
}

KsPolygon* KsCreateTriangle(KsVertex* const vertices[3], const KsVector* normal) {
    KsPolygon* p = allocatePolygon(3);
    if (p == nullptr) return nullptr;
    std::copy(vertices, vertices + 3, p->vertices);
    KsVector centroid, computed;
    KsPolygonCentroidNormal(p, &centroid, normal == nullptr ? &computed : nullptr);
    KsInitPolygon(p, &centroid, normal == nullptr ? &computed : normal);
    return p;
}

// Runs of equal neighbours collapse to one entry, and a last entry equal to the first is
// dropped: [5, 5, 6, 7, 5] becomes [5, 6, 7], [5, 5] becomes empty.
int32_t KsRemoveRepeatedIndices(int32_t indices[], int32_t count) {
    if (count <= 0) return count;
    for (int32_t i = 1; i < count; ++i) {
        int32_t run = 0;
        while (i + run < count && indices[i + run] == indices[i - 1]) ++run;
        if (run == 0) continue;
        std::copy(indices + i + run, indices + count, indices + i);
        count -= run;
    }
    if (count > 0 && indices[count - 1] == indices[0]) --count;
    return count;
}

void KsInitPolygon(KsPolygon* polygon, const KsVector* centroid, const KsVector* normal) {
    polygon->centroid[0] = centroid->x;
    polygon->centroid[1] = centroid->y;
    polygon->centroid[2] = centroid->z;
    polygon->normal[0] = storedNormal(normal->x);
    polygon->normal[1] = storedNormal(normal->y);
    polygon->normal[2] = storedNormal(normal->z);
    polygon->nextTriangle = nullptr;
    polygon->clump = nullptr;
    polygon->userData = 0;
    polygon->facetColor = 0;
    polygon->material.flags = KS_MATERIAL_POLYGON;
    polygon->parent = polygon;
    const KsMaterial* current = KsCurrentMaterial();
    if (current == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return;
    }
    KsCopyMaterial(current, &polygon->material);
}

// The normal is the normalised sum of the cross products of the edges from vertex 0 (twice
// the area vector). The edges are first scaled by a power of two so that their largest
// component has its top bit at bit 16: the fixed-point products then neither overflow nor
// lose the small polygons. The length returned is scaled back, saturating at the largest
// KsFixed.
KsFixed KsPolygonCentroidNormal(const KsPolygon* polygon, KsVector* centroid, KsVector* normal) {
    const int32_t n = polygon->vertexCount;
    if (centroid != nullptr) {
        int64_t sum[3] = {0, 0, 0};
        for (int32_t i = 0; i < n; ++i) {
            sum[0] += polygon->vertices[i]->x;
            sum[1] += polygon->vertices[i]->y;
            sum[2] += polygon->vertices[i]->z;
        }
        const KsFixed reciprocal = n == 0 ? 0 : KsFixedDiv(KS_FIXED_ONE, n << 16);
        *centroid = {centroidAxis(sum[0], reciprocal), centroidAxis(sum[1], reciprocal),
                     centroidAxis(sum[2], reciprocal)};
    }
    if (normal == nullptr) return -KS_FIXED_ONE;

    int64_t d[KS_MAX_POLYGON_VERTICES][3];
    uint64_t m = 0;
    const KsVertex* v0 = polygon->vertices[0];
    for (int32_t i = 1; i < n; ++i) {
        const KsVertex* v = polygon->vertices[i];
        d[i - 1][0] = int64_t{v->x} - v0->x;
        d[i - 1][1] = int64_t{v->y} - v0->y;
        d[i - 1][2] = int64_t{v->z} - v0->z;
        for (int64_t c : d[i - 1]) m |= magnitude(c);
    }
    const int b = m <= 1 ? 0 : highestBit(m);
    for (int32_t i = 0; i + 1 < n; ++i) {
        for (int64_t& c : d[i]) c = b >= 16 ? c >> (b - 16) : c * (int64_t{1} << (16 - b));
    }
    KsVector sum{0, 0, 0};
    for (int32_t i = 0; i + 2 < n; ++i) {
        const KsVector a{static_cast<KsFixed>(d[i][0]), static_cast<KsFixed>(d[i][1]), static_cast<KsFixed>(d[i][2])};
        const KsVector c{static_cast<KsFixed>(d[i + 1][0]), static_cast<KsFixed>(d[i + 1][1]),
                         static_cast<KsFixed>(d[i + 1][2])};
        KsVector cross;
        KsCrossVector(&a, &c, &cross);
        KsAddVector(&sum, &cross, &sum);
    }
    const int64_t length = ks::normalizeVector(normal, &sum);
    if (b >= 16) {
        const int shift = 2 * (b - 16);
        if (shift >= 31 || length > (int64_t{INT32_MAX} >> shift)) return length == 0 ? 0 : INT32_MAX;
        return static_cast<KsFixed>(length << shift);
    }
    const int shift = 2 * (16 - b);
    return shift >= 32 ? 0 : static_cast<KsFixed>(length >> shift);
}

KsFixed KsUpdatePolygonNormal(KsPolygon* polygon) {
    KsVector normal;
    const KsFixed length = KsPolygonCentroidNormal(polygon, nullptr, &normal);
    polygon->normal[0] = storedNormal(normal.x);
    polygon->normal[1] = storedNormal(normal.y);
    polygon->normal[2] = storedNormal(normal.z);
    return length;
}

// Each vertex is replaced by a fresh copy at the same place. Appending may grow the clump's
// array and move every vertex, so the polygon's pointers are read again after each append.
KsPolygon* KsUnsharePolygonVertices(KsPolygon* polygon) {
    if (polygon == nullptr || polygon->parent != polygon || polygon->clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return polygon;
    }
    KsClump* clump = polygon->clump;
    for (int32_t i = 0; i < polygon->vertexCount; ++i) {
        KsVertex* old = polygon->vertices[i];
        const KsFixed x = old->x, y = old->y, z = old->z;
        KsRemoveVertexPolygonRef(old, polygon);
        const int32_t index = KsClumpAppendVertex(clump, x, y, z);
        if (index == 0) return nullptr;
        KsVertex* fresh = KsVertexFromIndex(clump->vertices, index);
        polygon->vertices[i] = fresh;
        if (KsAddVertexPolygonRef(fresh, polygon) == 0) return nullptr;
    }
    return polygon;
}

// The polygon's plane in world space: its freshly computed unit normal carried by the inverse
// transpose of the clump's world matrix (so that it stays perpendicular under scaling), and
// the centroid carried by the world matrix. plane[3] is minus the normal's dot product with
// that centroid. Returns the length of the last normal computed or normalised.
KsFixed KsGetPolygonWorldPlane(KsPolygon* polygon, int32_t plane[4]) {
    if (polygon == nullptr || plane == nullptr || polygon->clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    KsClump* clump = polygon->clump;
    const KsMatrix& inverse = ks::refreshInverseWorld(clump);
    KsVector normal;
    KsFixed length = KsPolygonCentroidNormal(polygon, nullptr, &normal);
    KsVector centroid{polygon->centroid[0], polygon->centroid[1], polygon->centroid[2]};
    if (clump->world.isIdentity == 0) {
        KsFixed turned[3];
        for (int j = 0; j < 3; ++j) {
            const KsVector row{inverse.m[j][0], inverse.m[j][1], inverse.m[j][2]};
            turned[j] = KsFixedDot3(&normal, &row);
        }
        normal = {turned[0], turned[1], turned[2]};
        length = ks::normalizeVector(&normal, &normal);
        KsTransformPoint(&centroid, &clump->world);
    }
    plane[0] = normal.x;
    plane[1] = normal.y;
    plane[2] = normal.z;
    plane[3] = static_cast<int32_t>(0u - static_cast<uint32_t>(KsFixedDot3(&normal, &centroid)));
    return length;
}

namespace ks {

void refreshPolygonGeometry(KsPolygon* polygon) {
    KsVector centroid, normal;
    KsPolygonCentroidNormal(polygon, &centroid, &normal);
    polygon->centroid[0] = centroid.x;
    polygon->centroid[1] = centroid.y;
    polygon->centroid[2] = centroid.z;
    polygon->normal[0] = storedNormal(normal.x);
    polygon->normal[1] = storedNormal(normal.y);
    polygon->normal[2] = storedNormal(normal.z);
}

bool decomposePolygon(KsPolygon* polygon) {
    KsDecomposePolygon(polygon);   // never fails: a shortage leaves the polygon (partly) whole
    return true;
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Public operations
//------------------------------------------------------------------------------------------

// Destroying a whole polygon of a clump is an edit of the clump's geometry: the clump gets the
// Editable hint first, which releases any precomputed order that still lists the polygon.
int32_t KsDestroyPolygon(KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    // A triangle of a decomposed polygon still listed by its clump goes with its whole polygon,
    // never alone: freeing it here would leave the clump drawing it.
    if (polygon->parent != polygon && polygon->clump != nullptr) {
        KsSetError(KS_E_INTERNAL);
        return 0;
    }
    if (polygon->parent == polygon) {
        KsClump* clump = polygon->clump;
        if (clump != nullptr && !ks::clumpBeingFreed(clump)) {
            if (ks::refuseClumpEdit(clump)) return 0;   // not while it is being drawn
            ks::giveEditableHint(clump);
            ks::releaseClumpOrder(clump);
        }
        KsDetachPolygon(polygon);
    }
    ks::forgetItem(polygon);
    ks::release(polygon);
    return -1;
}

int32_t KsGetPolygonTag(const KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return polygon->tag;
}

KsPolygon* KsSetPolygonTag(KsPolygon* polygon, int32_t tag) {
    if (polygon == nullptr) return nullPolygon();
    polygon->tag = static_cast<int16_t>(tag);
    return polygon;
}

intptr_t KsGetPolygonData(const KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return polygon->userData;
}

KsPolygon* KsSetPolygonData(KsPolygon* polygon, intptr_t data) {
    if (polygon == nullptr) return nullPolygon();
    polygon->userData = data;
    return polygon;
}

KsClump* KsGetPolygonClump(const KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    return polygon->clump;
}

int32_t KsGetPolygonVertexCount(const KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return polygon->vertexCount;
}

// The indices are positions in the clump's array, so the polygon must be attached.
int32_t KsGetPolygonIndices(const KsPolygon* polygon, int32_t* out) {
    if (polygon == nullptr || out == nullptr || polygon->clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    for (int32_t i = 0; i < polygon->vertexCount; ++i) {
        out[i] = KsVertexIndex(polygon->clump->vertices, polygon->vertices[i]);
    }
    return polygon->vertexCount;
}

KsVector* KsGetPolygonCentroid(const KsPolygon* polygon, KsVector* out) {
    if (polygon == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    *out = {polygon->centroid[0], polygon->centroid[1], polygon->centroid[2]};
    return out;
}

KsVector* KsGetPolygonNormal(const KsPolygon* polygon, KsVector* out) {
    if (polygon == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    *out = {KsFixed{polygon->normal[0]} * 4, KsFixed{polygon->normal[1]} * 4, KsFixed{polygon->normal[2]} * 4};
    return out;
}

// Reverses the vertex order and the normal; the triangles of a decomposition first.
KsPolygon* KsFlipPolygon(KsPolygon* polygon) {
    if (polygon == nullptr) return nullPolygon();
    KsClump* clump = polygon->clump;
    if (clump != nullptr && !ks::giveEditableHint(clump)) return nullptr;
    if (polygon->nextTriangle != nullptr && KsFlipPolygon(polygon->nextTriangle) == nullptr) return nullptr;
    for (int16_t& c : polygon->normal) c = static_cast<int16_t>(-c);
    std::reverse(polygon->vertices, polygon->vertices + polygon->vertexCount);
    if (clump != nullptr && polygon->parent == polygon) {
        for (int32_t i = 0; i < polygon->vertexCount; ++i) KsComputeVertexNormal(polygon->vertices[i]);
        clump->lightStamp = 0;
    }
    return polygon;
}

KsMaterial* KsPolygonMaterial(KsPolygon* polygon) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    return &polygon->material;
}

KsPolygon* KsSetPolygonMaterial(KsPolygon* polygon, const KsMaterial* material) {
    if (polygon == nullptr || material == nullptr) return nullPolygon();
    KsCopyMaterial(material, &polygon->material);
    return polygon;
}

//------------------------------------------------------------------------------------------
// Material operations on the head
//------------------------------------------------------------------------------------------

namespace {

// Runs a material setter on the polygon's head.
template <class Set>
KsPolygon* onHead(KsPolygon* polygon, Set set) {
    if (polygon == nullptr) return nullPolygon();
    return set(&polygon->material) != nullptr ? polygon : nullptr;
}

template <class T, class Get>
T fromHead(const KsPolygon* polygon, Get get) {
    if (polygon == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return T{};
    }
    return get(&polygon->material);
}

}  // namespace

KsPolygon* KsSetPolygonAmbient(KsPolygon* p, KsFixed v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialAmbient(m, v); });
}
KsPolygon* KsSetPolygonDiffuse(KsPolygon* p, KsFixed v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialDiffuse(m, v); });
}
KsPolygon* KsSetPolygonSpecular(KsPolygon* p, KsFixed v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialSpecular(m, v); });
}
KsPolygon* KsSetPolygonSurface(KsPolygon* p, KsFixed ambient, KsFixed diffuse, KsFixed specular) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialSurface(m, ambient, diffuse, specular); });
}
KsPolygon* KsSetPolygonColor(KsPolygon* p, KsFixed red, KsFixed green, KsFixed blue) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialColor(m, red, green, blue); });
}
KsPolygon* KsSetPolygonColorStruct(KsPolygon* p, const KsColor* color) {
    return onHead(p, [&](KsMaterial* m) {
        if (color == nullptr) return KsSetMaterialColorStruct(m, nullptr);
        const KsFixed rgb[3] = {color->red, color->green, color->blue};
        return KsSetMaterialColorStruct(m, rgb);
    });
}
KsPolygon* KsSetPolygonTexture(KsPolygon* p, KsTexture* texture) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialTexture(m, texture); });
}
KsPolygon* KsSetPolygonOpacity(KsPolygon* p, KsFixed v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialOpacity(m, v); });
}
KsPolygon* KsSetPolygonGeometrySampling(KsPolygon* p, int32_t v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialGeometrySampling(m, v); });
}
KsPolygon* KsSetPolygonLightSampling(KsPolygon* p, int32_t v) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialLightSampling(m, v); });
}
KsPolygon* KsSetPolygonTextureModes(KsPolygon* p, int32_t modes) {
    return onHead(p, [&](KsMaterial* m) { return KsSetMaterialTextureModes(m, modes); });
}
KsPolygon* KsAddPolygonTextureModes(KsPolygon* p, int32_t modes) {
    return onHead(p, [&](KsMaterial* m) { return KsAddMaterialTextureModes(m, modes); });
}
KsPolygon* KsRemovePolygonTextureModes(KsPolygon* p, int32_t modes) {
    return onHead(p, [&](KsMaterial* m) { return KsRemoveMaterialTextureModes(m, modes); });
}

KsFixed KsGetPolygonAmbient(const KsPolygon* p) { return fromHead<KsFixed>(p, KsGetMaterialAmbient); }
KsFixed KsGetPolygonDiffuse(const KsPolygon* p) { return fromHead<KsFixed>(p, KsGetMaterialDiffuse); }
KsFixed KsGetPolygonSpecular(const KsPolygon* p) { return fromHead<KsFixed>(p, KsGetMaterialSpecular); }
KsFixed* KsGetPolygonColor(const KsPolygon* p, KsFixed out[3]) {
    return fromHead<KsFixed*>(p, [&](const KsMaterial* m) { return KsGetMaterialColor(m, out); });
}
KsTexture* KsGetPolygonTexture(const KsPolygon* p) { return fromHead<KsTexture*>(p, KsGetMaterialTexture); }
KsFixed KsGetPolygonOpacity(const KsPolygon* p) { return fromHead<KsFixed>(p, KsGetMaterialOpacity); }
int32_t KsGetPolygonGeometrySampling(const KsPolygon* p) {
    return fromHead<int32_t>(p, KsGetMaterialGeometrySampling);
}
int32_t KsGetPolygonLightSampling(const KsPolygon* p) { return fromHead<int32_t>(p, KsGetMaterialLightSampling); }
int32_t KsGetPolygonTextureModes(const KsPolygon* p) { return fromHead<int32_t>(p, KsGetMaterialTextureModes); }
