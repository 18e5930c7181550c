// core/vertex.cpp: vertex arrays and vertices. An array keeps the clump's bounding box in its
// first eight slots and the user vertices after them, all in one block that moves when it
// grows. Each vertex lists the whole polygons that use it; its normal and surface bytes are
// averaged from them. Also the public operations on one vertex of a clump: position, normal,
// moves (which refresh the polygons using the vertex) and the screen position of the last
// projection.
#include "core/vertex.h"

#include <algorithm>
#include <cstdlib>
#include <functional>

#include "core/axis_align.h"
#include "core/clump.h"
#include "core/draw_scope.h"
#include "core/device.h"
#include "core/fixed.h"
#include "core/material.h"
#include "core/memory.h"
#include "core/polygon.h"
#include "core/projection.h"
#include "core/ptr_array.h"

namespace {

constexpr int32_t kDefaultUserCapacity = 16;
constexpr KsFixed kEmptyMin = 0x7fffffff;    // an empty box: every minimum above every maximum
constexpr KsFixed kEmptyMax = static_cast<KsFixed>(0x80000001);
constexpr int32_t kFirstRefCapacity = 6;
constexpr int32_t kMaxRefs = INT16_MAX;      // the reference counters are 16-bit
constexpr uint32_t kNearBits = 0x30;         // clip flags: the box crosses the near plane

int64_t gReferenceSteps = 0;                 // reference-list entries searched or averaged

// Corner slot i holds the maximum x when bit 0 is set, the minimum y when bit 1 is set and the
// minimum z when bit 2 is set; the other coordinates hold the opposite extreme.
bool holdsMinimum(int32_t corner, int axis) {
    const bool bit = (corner >> axis & 1) != 0;
    return axis == 0 ? !bit : bit;
}

KsFixed* coordinates(KsVertex& v) { return &v.x; }   // x, y, z are consecutive

size_t arrayBytes(int32_t capacity) {
    return offsetof(KsVertexArray, vertices) + static_cast<size_t>(capacity) * sizeof(KsVertex);
}

int32_t userCount(const KsVertexArray* a) { return a->count - KS_CORNER_COUNT; }

// Re-points every polygon of the owning clump into the grown array: whole polygons on the draw
// list directly, and each decomposed polygon once, through the last triangle of its chain.
void remapClumpPolygons(KsClump* clump, KsVertexArray* grown) {
    const KsPtrArray* list = clump->renderPolygons;
    if (list == nullptr) return;
    for (int32_t i = 0; i < list->count; ++i) {
        auto* p = static_cast<KsPolygon*>(list->items[i]);
        if (p->parent == p) {
            KsRemapPolygonVertices(p, grown);
        } else if (p->nextTriangle == nullptr) {
            KsRemapPolygonVertices(p->parent, grown);
        }
    }
}

// Replaces a full owned array by one half as large again, moving the vertices and their
// reference lists. False when the new array cannot be made.
bool growArray(KsVertexArray* array) {
    KsClump* clump = array->owner;
    const int64_t wanted = int64_t{array->count} + array->count / 2;
    if (wanted > INT32_MAX - KS_CORNER_COUNT) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return false;
    }
    KsVertexArray* grown = KsCreateVertexArray(static_cast<int32_t>(wanted));
    if (grown == nullptr) return false;
    if (KsVertexArrayAppend(grown, array) == 0) {
        KsDestroyVertexArray(grown);
        return false;
    }
    for (int32_t slot = KS_CORNER_COUNT; slot < array->count; ++slot) {
        grown->vertices[slot] = array->vertices[slot];   // the reference list moves along
        array->vertices[slot].polygonRefs = nullptr;
        array->vertices[slot].polygonRefCount = 0;
        array->vertices[slot].polygonRefCapacity = 0;
    }
    remapClumpPolygons(clump, grown);
    array->owner = nullptr;
    KsDestroyVertexArray(array);
    clump->vertices = grown;
    grown->owner = clump;
    return true;
}

KsVertex* checkedVertex(KsClump* clump, int32_t index, bool cornersAllowed) {
    KsVertexArray* a = clump->vertices;
    const int32_t lowest = cornersAllowed ? 1 - KS_CORNER_COUNT : 1;
    if (index < lowest || index > userCount(a)) {
        KsSetError(KS_E_BAD_VERTEX_INDEX);
        return nullptr;
    }
    return KsVertexFromIndex(a, index);
}

void forgetProjection(KsClump* clump) {
    clump->lightStamp = 0;
    clump->projCamera = nullptr;
    clump->projCameraStamp = 0;
}

// What a move does to a polygon using a moved vertex: a polygon that must be cut again
// leaves the draw list, its geometry (and its triangles') is recomputed, then it goes back.
bool refreshMovedPolygon(KsClump* clump, KsPolygon* p) {
    const bool putBack = KsRemovePolygonFromDrawList(p) != 0;
    for (KsPolygon* q = p; q != nullptr; q = q->nextTriangle) ks::refreshPolygonGeometry(q);
    return !putBack || KsAddPolygonToDrawList(clump, p) != 0;
}

void storePosition(KsVertex* v, const KsVector& position) {
    v->x = position.x;
    v->y = position.y;
    v->z = position.z;
}

}  // namespace

namespace ks {

uint32_t packTexel(KsFixed c) {
    return (static_cast<uint32_t>((int64_t{c} * 126) >> 8) & 0x7FFFu) + 0x100u;
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Arrays
//------------------------------------------------------------------------------------------

KsVertexArray* KsCreateVertexArray(int32_t userCapacity) {
    if (userCapacity <= 0) userCapacity = kDefaultUserCapacity;
    if (userCapacity > INT32_MAX - KS_CORNER_COUNT) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return nullptr;
    }
    const int32_t capacity = userCapacity + KS_CORNER_COUNT;
    auto* a = static_cast<KsVertexArray*>(ks::allocateZeroed(arrayBytes(capacity)));
    if (a == nullptr) return nullptr;
    a->capacity = capacity;
    a->count = KS_CORNER_COUNT;
    for (int32_t corner = 0; corner < KS_CORNER_COUNT; ++corner) {
        KsFixed* xyz = coordinates(a->vertices[corner]);
        for (int axis = 0; axis < 3; ++axis) {
            xyz[axis] = holdsMinimum(corner, axis) ? kEmptyMin : kEmptyMax;
        }
    }
    for (int32_t slot = KS_CORNER_COUNT; slot < capacity; ++slot) a->vertices[slot].uv = ks::kDefaultUV;
    return a;
}

void KsDestroyVertexArray(KsVertexArray* array) {
    if (array == nullptr || array->owner != nullptr) return;
    for (int32_t slot = KS_CORNER_COUNT; slot < array->count; ++slot) {
        ks::release(array->vertices[slot].polygonRefs);
    }
    ks::release(array);
}

KsVertex* KsVertexFromIndex(KsVertexArray* array, int32_t index) {
    return &array->vertices[index + KS_CORNER_COUNT - 1];
}

int32_t KsVertexIndex(const KsVertexArray* array, const KsVertex* vertex) {
    return static_cast<int32_t>(vertex - array->vertices) - (KS_CORNER_COUNT - 1);
}

void KsExtendVertexBounds(KsVertexArray* array, const KsFixed position[3]) {
    for (int32_t corner = 0; corner < KS_CORNER_COUNT; ++corner) {
        KsFixed* xyz = coordinates(array->vertices[corner]);
        for (int axis = 0; axis < 3; ++axis) {
            if (holdsMinimum(corner, axis) ? xyz[axis] > position[axis] : xyz[axis] < position[axis]) {
                xyz[axis] = position[axis];
            }
        }
    }
}

// Only an array with an owner can grow (its clump takes the new block); a full free-standing
// array refuses the vertex, since its holder would keep the old block.
int32_t KsVertexArrayAdd(KsVertexArray* array, KsFixed x, KsFixed y, KsFixed z) {
    if (array->count == array->capacity) {
        if (array->owner == nullptr) {
            KsSetError(KS_E_OUT_OF_MEMORY);
            return 0;
        }
        KsClump* clump = array->owner;
        if (!growArray(array)) return 0;
        array = clump->vertices;
    }
    KsVertex& v = array->vertices[array->count++];
    v.flags = ks::bulkBuildActive() ? KS_VERTEX_DEFERRED : 0;
    v.x = x;
    v.y = y;
    v.z = z;
    const KsFixed position[3] = {x, y, z};
    KsExtendVertexBounds(array, position);
    if (array->owner != nullptr) {
        array->owner->projCamera = nullptr;
        array->owner->projCameraStamp = 0;
    }
    return userCount(array);
}

// The source's corners widen the destination's box; an empty source has no box to add.
int32_t KsVertexArrayAppend(KsVertexArray* destination, const KsVertexArray* source) {
    const int32_t n = userCount(source);
    if (destination->capacity - destination->count < n) return 0;
    const int32_t first = userCount(destination) + 1;
    for (int32_t i = 0; i < n; ++i) {
        const KsVertex& s = source->vertices[KS_CORNER_COUNT + i];
        KsVertex& d = destination->vertices[destination->count++];
        d.x = s.x;
        d.y = s.y;
        d.z = s.z;
        d.uv = s.uv;
        d.flags = s.flags;
        if ((s.flags & KS_VERTEX_HAS_NORMAL) != 0) std::copy(s.normal, s.normal + 3, d.normal);
    }
    if (n > 0) {
        for (int32_t corner = 0; corner < KS_CORNER_COUNT; ++corner) {
            const KsVertex& c = source->vertices[corner];
            const KsFixed position[3] = {c.x, c.y, c.z};
            KsExtendVertexBounds(destination, position);
        }
    }
    return first;
}

int32_t KsRemapPolygonVertices(KsPolygon* polygon, KsVertexArray* array) {
    const KsVertex* old = polygon->clump->vertices->vertices;
    for (KsPolygon* p = polygon; p != nullptr; p = p->nextTriangle) {
        for (int32_t i = 0; i < p->vertexCount; ++i) {
            p->vertices[i] = array->vertices + (p->vertices[i] - old);
        }
    }
    return -1;
}

//------------------------------------------------------------------------------------------
// Polygon references, normals and surface bytes
//------------------------------------------------------------------------------------------

// The list grows by half (from 6); the 16-bit counters cap it at 32767 references.
int32_t KsAddVertexPolygonRef(KsVertex* vertex, KsPolygon* polygon) {
    if (vertex->polygonRefCount >= vertex->polygonRefCapacity) {
        int32_t capacity = vertex->polygonRefCapacity;
        if (capacity == 0 && vertex->polygonRefs != nullptr) {
            KsSetError(KS_E_BAD_REFERENCE_LIST);
            return 0;
        }
        if (capacity >= kMaxRefs) {
            KsSetError(KS_E_OUT_OF_MEMORY);
            return 0;
        }
        capacity = capacity == 0 ? kFirstRefCapacity : std::min(kMaxRefs, capacity + (capacity + 1) / 2);
        void* refs = vertex->polygonRefs == nullptr
                         ? ks::allocateZeroed(static_cast<size_t>(capacity) * sizeof(KsPolygon*))
                         : ks::reallocate(vertex->polygonRefs, static_cast<size_t>(capacity) * sizeof(KsPolygon*));
        if (refs == nullptr) return 0;
        vertex->polygonRefs = static_cast<KsPolygon**>(refs);
        vertex->polygonRefCapacity = static_cast<int16_t>(capacity);
    }
    vertex->polygonRefs[vertex->polygonRefCount] = polygon;
    ++vertex->polygonRefCount;
    KsComputeVertexNormal(vertex);
    KsComputeVertexSurface(vertex);
    return 1;
}

void KsRemoveVertexPolygonRef(KsVertex* vertex, KsPolygon* polygon) {
    for (int32_t i = 0; i < vertex->polygonRefCount; ++i) {
        ++gReferenceSteps;
        if (vertex->polygonRefs[i] != polygon) continue;
        vertex->polygonRefs[i] = vertex->polygonRefs[vertex->polygonRefCount - 1];
        --vertex->polygonRefCount;
        KsComputeVertexNormal(vertex);
        KsComputeVertexSurface(vertex);
        return;
    }
}

// The mean of the polygons' normals. When they nearly cancel out (every component of the sum
// within 1/256) the first polygon's normal is taken instead. The sum is kept in 64 bits, as
// thousands of polygons may share a vertex.
void KsComputeVertexNormal(KsVertex* vertex) {
    if ((vertex->flags & (KS_VERTEX_DEFERRED | KS_VERTEX_HAS_NORMAL)) != 0) return;
    const int32_t n = vertex->polygonRefCount;
    if (n == 0) {
        std::fill(vertex->normal, vertex->normal + 3, int16_t{0});
        return;
    }
    int64_t sum[3] = {0, 0, 0};
    gReferenceSteps += n;
    for (int32_t i = 0; i < n; ++i) {
        for (int axis = 0; axis < 3; ++axis) sum[axis] += int64_t{vertex->polygonRefs[i]->normal[axis]} * 4;
    }
    const bool cancels = std::all_of(sum, sum + 3, [](int64_t c) { return c >= -256 && c <= 256; });
    if (cancels) {
        std::copy(vertex->polygonRefs[0]->normal, vertex->polygonRefs[0]->normal + 3, vertex->normal);
        return;
    }
    while (std::any_of(sum, sum + 3, [](int64_t c) { return c > INT32_MAX / 2 || c < -(INT32_MAX / 2); })) {
        for (int64_t& c : sum) c >>= 1;
    }
    KsVector total{static_cast<KsFixed>(sum[0]), static_cast<KsFixed>(sum[1]), static_cast<KsFixed>(sum[2])};
    KsVector unit;
    ks::normalizeVector(&unit, &total);   // also after the close (a polygon destroyed late)
    vertex->normal[0] = static_cast<int16_t>(unit.x >> 2);
    vertex->normal[1] = static_cast<int16_t>(unit.y >> 2);
    vertex->normal[2] = static_cast<int16_t>(unit.z >> 2);
}

void KsComputeVertexSurface(KsVertex* vertex) {
    if ((vertex->flags & KS_VERTEX_DEFERRED) != 0) return;
    const int32_t n = vertex->polygonRefCount;
    uint32_t ambient = 0, diffuse = 0, specular = 0;
    gReferenceSteps += n;
    for (int32_t i = 0; i < n; ++i) {
        const KsMaterial& m = vertex->polygonRefs[i]->material;
        ambient += m.ambient;
        diffuse += m.diffuse;
        specular += m.specular;
    }
    vertex->ambient = static_cast<uint8_t>(n == 0 ? 0 : ambient / static_cast<uint32_t>(n));
    vertex->diffuse = static_cast<uint8_t>(n == 0 ? 0 : diffuse / static_cast<uint32_t>(n));
    vertex->specular = static_cast<uint8_t>(n == 0 ? 0 : specular / static_cast<uint32_t>(n));
}

//------------------------------------------------------------------------------------------
// Refreshing a polygon after a move
//------------------------------------------------------------------------------------------

// A polygon of more than three vertices is always cut into triangles here: the device's
// vertex limit is held at 3 while it is decomposed.
int32_t KsAddPolygonToDrawList(KsClump* clump, KsPolygon* polygon) {
    bool ok = true;
    if (polygon->vertexCount > 3) {
        const int32_t limit = KsDevice.maxPolygonVertices;
        KsDevice.maxPolygonVertices = 3;
        ok = ks::decomposePolygon(polygon);
        KsDevice.maxPolygonVertices = limit;
    }
    if (ok && polygon->nextTriangle != nullptr) {
        KsPtrArray* decomposed = KsAppendPtr(clump->decomposedPolygons, polygon);
        ok = decomposed != nullptr;
        if (ok) {
            clump->decomposedPolygons = decomposed;
            KsCopyMaterial(&polygon->material, &polygon->material);   // down the new chain
        }
    }
    for (KsPolygon* p = polygon->nextTriangle != nullptr ? polygon->nextTriangle : polygon;
         ok && p != nullptr; p = p->nextTriangle) {
        p->clump = clump;
        KsPtrArray* list = KsAppendPtr(clump->renderPolygons, p);
        ok = list != nullptr;
        if (ok) clump->renderPolygons = list;
    }
    if (ok) return -1;
    KsDetachPolygon(polygon);
    return 0;
}

int32_t KsRemovePolygonFromDrawList(KsPolygon* polygon) {
    KsClump* clump = polygon->clump;
    if (clump == nullptr || polygon->vertexCount <= 3 || polygon->nextTriangle != nullptr) return 0;
    KsRemovePtrOrdered(clump->renderPolygons, polygon);
    return 1;
}

//------------------------------------------------------------------------------------------
// Public operations on the vertices of a clump
//------------------------------------------------------------------------------------------

KsVector* KsGetVertexPosition(KsClump* clump, int32_t index, KsVector* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    const KsVertex* v = checkedVertex(clump, index, true);
    if (v == nullptr) return nullptr;
    *out = KsVector{v->x, v->y, v->z};
    return out;
}

KsVector* KsGetVertexNormal(KsClump* clump, int32_t index, KsVector* out) {
    if (clump == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    const KsVertex* v = checkedVertex(clump, index, false);
    if (v == nullptr) return nullptr;
    *out = KsVector{KsFixed{v->normal[0]} * 4, KsFixed{v->normal[1]} * 4, KsFixed{v->normal[2]} * 4};
    return out;
}

KsClump* KsSetVertexNormal(KsClump* clump, int32_t index, const KsVector* normal) {
    if (clump == nullptr || normal == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsVertex* v = checkedVertex(clump, index, false);
    if (v == nullptr) return nullptr;
    KsVector unit;
    ks::normalizeVector(&unit, normal);
    if (unit.x == 0 && unit.y == 0 && unit.z == 0) {
        KsSetError(KS_E_ZERO_VECTOR);
        return nullptr;
    }
    v->normal[0] = static_cast<int16_t>(unit.x >> 2);
    v->normal[1] = static_cast<int16_t>(unit.y >> 2);
    v->normal[2] = static_cast<int16_t>(unit.z >> 2);
    v->flags |= KS_VERTEX_HAS_NORMAL;
    clump->lightStamp = 0;
    return clump;
}

KsClump* KsResetVertexNormal(KsClump* clump, int32_t index) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsVertex* v = checkedVertex(clump, index, false);
    if (v == nullptr) return nullptr;
    v->flags &= static_cast<uint8_t>(~KS_VERTEX_HAS_NORMAL);
    KsComputeVertexNormal(v);
    clump->lightStamp = 0;
    return clump;
}

KsClump* KsSetVertexPosition(KsClump* clump, int32_t index, const KsVector* position) {
    if (clump == nullptr || position == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsVertex* v = checkedVertex(clump, index, true);
    if (v == nullptr) return nullptr;
    // The references are copied first: refreshing a polygon may change the vertex's list.
    const int32_t n = v->polygonRefCount;
    KsPolygon** refs = nullptr;
    if (n > 0) {
        refs = static_cast<KsPolygon**>(ks::allocate(static_cast<size_t>(n) * sizeof(KsPolygon*)));
        if (refs == nullptr) return nullptr;
        std::copy(v->polygonRefs, v->polygonRefs + n, refs);
    }
    if (!ks::giveEditableHint(clump)) {
        ks::release(refs);
        return nullptr;
    }
    storePosition(v, *position);
    bool ok = true;
    for (int32_t i = n - 1; ok && i >= 0; --i) ok = refreshMovedPolygon(clump, refs[i]);
    ks::release(refs);
    if (!ok) return nullptr;
    KsComputeVertexNormal(v);
    KsComputeVertexSurface(v);
    const KsFixed xyz[3] = {position->x, position->y, position->z};
    KsExtendVertexBounds(clump->vertices, xyz);
    forgetProjection(clump);
    return clump;
}

// Each polygon using any of the moved vertices is refreshed once, in the order in which the
// vertices (last to first) list them; a sorted copy of that list tells which were done.
KsClump* KsSetVertexPositions(KsClump* clump, const int32_t* indices, const KsVector* positions,
                              int32_t count) {
    if (clump == nullptr || indices == nullptr || positions == nullptr || count <= 0) {
        KsSetError(KS_E_BAD_VERTEX_INDEX);
        return nullptr;
    }
    KsVertexArray* a = clump->vertices;
    int64_t total = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        if (indices[i] < 1 - KS_CORNER_COUNT || indices[i] > userCount(a)) {
            KsSetError(KS_E_BAD_VERTEX_INDEX);
            return nullptr;
        }
        total += KsVertexFromIndex(a, indices[i])->polygonRefCount;
    }
    const auto bytes = static_cast<size_t>(total) * sizeof(KsPolygon*);
    KsPolygon** list = nullptr;
    KsPolygon** done = nullptr;
    if (total > 0) {
        list = static_cast<KsPolygon**>(ks::allocate(bytes));
        done = list == nullptr ? nullptr : static_cast<KsPolygon**>(ks::allocate(bytes));
        if (done == nullptr) {
            ks::release(list);
            return nullptr;
        }
    }
    if (!ks::giveEditableHint(clump)) {
        ks::release(list);
        ks::release(done);
        return nullptr;
    }
    size_t listed = 0;
    for (int32_t i = count - 1; i >= 0; --i) {
        KsVertex* v = KsVertexFromIndex(a, indices[i]);
        storePosition(v, positions[i]);
        std::copy(v->polygonRefs, v->polygonRefs + v->polygonRefCount, list + listed);
        listed += static_cast<size_t>(v->polygonRefCount);
    }
    // `done` holds the polygons refreshed so far, kept sorted.
    size_t doneCount = 0;
    bool ok = true;
    for (size_t i = 0; ok && i < listed; ++i) {
        KsPolygon* p = list[i];
        KsPolygon** at = std::lower_bound(done, done + doneCount, p, std::less<KsPolygon*>());
        if (at != done + doneCount && *at == p) continue;
        std::copy_backward(at, done + doneCount, done + doneCount + 1);
        *at = p;
        ++doneCount;
        ok = refreshMovedPolygon(clump, p);
    }
    ks::release(list);
    ks::release(done);
    if (!ok) return nullptr;
    for (int32_t i = count - 1; i >= 0; --i) {
        KsVertex* v = KsVertexFromIndex(a, indices[i]);
        KsComputeVertexNormal(v);
        KsComputeVertexSurface(v);
        const KsFixed xyz[3] = {v->x, v->y, v->z};
        KsExtendVertexBounds(a, xyz);
    }
    forgetProjection(clump);
    return clump;
}

// Where the last render put a vertex, in whole viewport pixels. While the clump's box crossed
// the near plane the vertex holds camera-space x and y, which are divided by depth here.
int32_t KsGetVertexScreenPosition(KsClump* clump, int32_t index, int32_t* x, int32_t* y) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    const KsVertex* v = checkedVertex(clump, index, true);
    if (v == nullptr) return 0;
    const KsCamera* camera = KsCurrentCamera;
    if (camera == nullptr || clump->clipFlags == -1) return 0;
    int32_t px, py;
    if ((static_cast<uint32_t>(clump->clipFlags) & kNearBits) != 0) {
        if (v->cz <= camera->nearClip) return 0;
        KsFixed qx, qy;
        ks::screenFromCamera(v->sx, v->sy, v->cz, false, qx, qy);
        px = qx / 65536 + camera->viewportWidth / 2;
        py = qy / 65536 + camera->viewportHeight / 2;
    } else {
        px = v->sx >> 16;
        py = v->sy >> 16;
    }
    if (x != nullptr) *x = px;
    if (y != nullptr) *y = py;
    return -1;
}

// Projects one vertex through a camera now, without disturbing what the last render left in
// the vertex: its screen fields are put back before returning.
int32_t KsProjectClumpVertex(KsClump* clump, int32_t index, KsCamera* camera, int32_t* x,
                             int32_t* y, int32_t* visible) {
    if (clump == nullptr || camera == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (ks::refuseWhileDrawing()) return 0;   // the alignment save area is the drawing's
    KsVertex* v = checkedVertex(clump, index, true);
    if (v == nullptr) return 0;
    KsUpdateClumpWorldMatrix(clump);
    KsUpdateCameraMatrix(camera);
    const bool aligned = clump->axisAlignment != KS_ALIGN_NONE;
    if (aligned) {
        KsSaveClumpMatrix(clump);
        KsApplyClumpAxisAlignment(clump, camera);
    }
    const KsVertex saved = *v;
    const bool parallel = camera->projection == KS_PROJECTION_PARALLEL;
    // The clump-to-camera translation in 64 bits, as drawing uses it, so a far clump's vertex
    // lands where the clump is drawn.
    ks::projectPoints(v, 1, ks::clumpToCamera(clump->world, *camera), camera->viewportWidth * 32768,
                      camera->viewportHeight * 32768, parallel ? KS_PROJECT_PARALLEL : KS_PROJECT_PERSPECTIVE,
                      parallel);
    if (aligned) KsRestoreClumpMatrix(clump);
    const int32_t px = v->sx >> 16, py = v->sy >> 16;
    const bool seen = px >= 0 && py >= 0 && px < camera->viewportWidth &&
                      py < camera->viewportHeight && v->cz >= camera->nearClip;
    v->sx = saved.sx;
    v->sy = saved.sy;
    v->depth = saved.depth;
    v->cz = saved.cz;
    if (seen) {
        if (x != nullptr) *x = px;
        if (y != nullptr) *y = py;
    }
    if (visible != nullptr) *visible = seen ? 1 : 0;
    return 1;
}

int64_t ks::vertexReferenceSteps() { return gReferenceSteps; }
