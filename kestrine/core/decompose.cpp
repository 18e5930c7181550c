// core/decompose.cpp: polygon decomposition. Owns the node buffer, which lives from its first
// use until the library closes and only grows, so cutting a polygon allocates nothing but its
// triangles. A polygon that is planar, convex and within the device's vertex limit is left
// whole; any other polygon of more than three vertices is cut into ears, best ear first.
//
// Nodes leave the ring in two ways: when an ear is cut (its tip goes) and when the ear data of
// a neighbour finds a vertex at the same place as the one before it. A node that left has both
// links cleared, and nothing here reads such a node again.
#include "core/decompose.h"

#include <algorithm>

#include "core/device.h"
#include "core/fixed.h"
#include "core/memory.h"
#include "core/polygon.h"

namespace {

using ks::wrapAdd;
using ks::wrapNeg;

KsDecompositionNode* gNodes = nullptr;   // the node buffer; null while released
int32_t gCapacity = 0;                   // its size in nodes

constexpr KsFixed kPlanarTolerance = 65;      // about 0.001 units off the plane
constexpr KsFixed kConvexTolerance = 655;     // sine of about 0.6 degrees
constexpr KsFixed kConvexCorner = 65;         // a corner this convex cannot lie inside an ear

KsVector position(const KsVertex* v) { return {v->x, v->y, v->z}; }

bool isZero(const KsVector& v) { return v.x == 0 && v.y == 0 && v.z == 0; }

// a . b as a 64-bit 16.16 value, so that nothing wraps for large coordinates.
int64_t dotWide(const int32_t a[3], const KsVertex* v) {
    return (int64_t{a[0]} * v->x + int64_t{a[1]} * v->y + int64_t{a[2]} * v->z) >> 16;
}

void store(int32_t out[3], const KsVector& v) {
    out[0] = v.x;
    out[1] = v.y;
    out[2] = v.z;
}

// unit(proj(from - to)): the direction, with its component along the plane normal removed
// when projecting.
KsVector direction(const KsVertex* from, const KsVertex* to, const KsVector* n, bool project) {
    const KsVector a = position(from), b = position(to);
    KsVector d;
    KsSubVector(&a, &b, &d);
    if (project) KsAddScaledVector(&d, n, wrapNeg(KsFixedDot3(&d, n)), &d);
    ks::normalizeVector(&d, &d);
    return d;
}

void leaveRing(KsDecompositionNode* node) {
    node->prev->next = node->next;
    node->next->prev = node->prev;
    node->next = nullptr;
    node->prev = nullptr;
}

bool ringHasThree(const KsDecompositionNode* node) {
    return node->next != node && node->next->next != node;
}

// Scales an edge function so that it reads 1.0 at the point where it now reads k.
void scaleEdge(int32_t normal[3], int32_t* offset, KsFixed k) {
    if (k <= 0) return;
    const KsFixed inverse = KsFixedDiv(KS_FIXED_ONE, k);
    for (int i = 0; i < 3; ++i) normal[i] = KsFixedMul(normal[i], inverse);
    *offset = KsFixedMul(*offset, inverse);
}

// Whether a reflex vertex of the ring other than the ear's own lies inside the ear of p.
bool earHoldsAnotherVertex(const KsDecompositionNode* p) {
    for (const KsDecompositionNode* q = p->next->next; q->next != p; q = q->next) {
        if (q->convexity > kConvexCorner) continue;
        const KsVertex* v = q->next->vertex;
        const int64_t a = dotWide(p->edgeNormal1, v) + p->offset1;
        const int64_t b = dotWide(p->edgeNormal2, v) + p->offset2;
        if (a >= 0 && a <= KS_FIXED_ONE && b >= 0 && b <= KS_FIXED_ONE && a + b <= KS_FIXED_ONE)
            return true;
    }
    return false;
}

}  // namespace

int32_t KsOpenPolygonDecomposition(void) {
    KsResetDecompositionBuffer();
    return -1;
}

void KsClosePolygonDecomposition(void) { KsResetDecompositionBuffer(); }

int32_t KsResetDecompositionBuffer(void) {
    ks::release(gNodes);
    gNodes = nullptr;
    gCapacity = 0;
    return 0;
}

KsDecompositionNode* KsReserveDecompositionNodes(int32_t n) {
    if (gNodes != nullptr && n <= gCapacity) return gNodes;
    const int32_t wanted = std::max(n, 1);
    void* block = ks::reallocate(gNodes, sizeof(KsDecompositionNode) * static_cast<size_t>(wanted));
    if (block == nullptr) return nullptr;   // the old buffer, if any, stays as it was
    gNodes = static_cast<KsDecompositionNode*>(block);
    gCapacity = wanted;
    return gNodes;
}

KsFixed KsComputeEarData(KsDecompositionNode* node, [[maybe_unused]] KsPolygon* polygon,
                         const KsVector* normal, int32_t project) {
    const bool flat = project != 0;
    KsDecompositionNode* a = node->next;
    KsVector s = direction(node->vertex, a->vertex, normal, flat);
    while (isZero(s) && a != node) {   // a vertex at this one's place adds no corner
        leaveRing(a);
        a = node->next;
        s = direction(node->vertex, a->vertex, normal, flat);
    }
    KsDecompositionNode* b = a->next;
    KsVector r = direction(a->vertex, b->vertex, normal, flat);
    while (isZero(r) && b != a && b != node) {
        leaveRing(b);
        b = a->next;
        r = direction(a->vertex, b->vertex, normal, flat);
    }
    const KsVector t = direction(b->vertex, node->vertex, normal, flat);
    const KsVector pa = position(a->vertex);

    KsVector e1, e2, rt;
    KsCrossVector(&r, normal, &e1);
    node->convexity = KsFixedDot3(&s, &e1);
    node->quality = node->convexity;
    store(node->edgeNormal1, e1);
    node->offset1 = wrapNeg(KsFixedDot3(&e1, &pa));
    const KsVector pp = position(node->vertex);
    scaleEdge(node->edgeNormal1, &node->offset1, wrapAdd(KsFixedDot3(&e1, &pp), node->offset1));

    KsCrossVector(&s, normal, &e2);
    node->quality = std::min(node->quality, KsFixedDot3(&t, &e2));
    store(node->edgeNormal2, e2);
    node->offset2 = wrapNeg(KsFixedDot3(&e2, &pa));
    const KsVector pb = position(b->vertex);
    scaleEdge(node->edgeNormal2, &node->offset2, wrapAdd(KsFixedDot3(&e2, &pb), node->offset2));

    KsCrossVector(&r, &t, &rt);
    node->quality = std::min(node->quality, KsFixedDot3(normal, &rt));
    return node->convexity;
}

KsDecompositionNode* KsFindBestEar(KsDecompositionNode* start) {
    if (start == nullptr || start->next == nullptr) return nullptr;
    KsDecompositionNode* best = nullptr;
    KsDecompositionNode* p = start;
    do {
        // Ties keep the earlier node.
        if (p->convexity >= 0 && (best == nullptr || p->quality > best->quality) &&
            !earHoldsAnotherVertex(p))
            best = p;
        p = p->next;
    } while (p != start);
    return best;
}

KsPolygon* KsTriangleFromEar(const KsDecompositionNode* node, const KsVector* normal) {
    KsVertex* const corners[3] = {node->vertex, node->next->vertex, node->next->next->vertex};
    return KsCreateTriangle(corners, normal);
}

KsPolygon* KsDecomposePolygon(KsPolygon* polygon) {
    if (polygon->vertexCount <= 3) return polygon;
    KsVector centroid, normal;
    KsPolygonCentroidNormal(polygon, &centroid, &normal);
    return ks::decomposeWithPlane(polygon, centroid, normal, KsCreateTriangle);
}

namespace ks {

KsPolygon* decomposeWithPlane(KsPolygon* polygon, const KsVector& centroid,
                              const KsVector& normal, TriangleMaker make) {
    const int32_t n = polygon->vertexCount;
    if (n <= 3) return polygon;
    KsDecompositionNode* nodes = KsReserveDecompositionNodes(n);
    if (nodes == nullptr) return polygon;   // drawn whole; the shortage stays pending

    const int64_t d = -((int64_t{normal.x} * centroid.x + int64_t{normal.y} * centroid.y +
                         int64_t{normal.z} * centroid.z) >> 16);
    const int32_t plane[3] = {normal.x, normal.y, normal.z};
    bool planar = true;
    for (int32_t i = 0; i < n; ++i) {
        KsDecompositionNode& node = nodes[i];
        node.next = &nodes[(i + 1) % n];
        node.prev = &nodes[(i + n - 1) % n];
        node.vertex = polygon->vertices[i];
        const int64_t offPlane = dotWide(plane, node.vertex) + d;
        if (offPlane < -kPlanarTolerance || offPlane > kPlanarTolerance) planar = false;
    }
    const int32_t project = planar ? 0 : 1;
    for (int32_t i = 0; i < n; ++i) {
        if (nodes[i].next != nullptr) KsComputeEarData(&nodes[i], polygon, &normal, project);
    }
    KsDecompositionNode* start = nullptr;   // the last node of the buffer still in the ring
    bool convex = true;
    for (int32_t i = 0; i < n; ++i) {
        if (nodes[i].next == nullptr) continue;
        start = &nodes[i];
        if (nodes[i].convexity < kConvexTolerance) convex = false;
    }
    if (n <= KsDevice.maxPolygonVertices && planar && convex) return polygon;

    // Cut ears until fewer than three nodes are left or no ear remains; a polygon whose ring
    // runs out of ears early keeps the triangles made so far.
    while (start != nullptr && ringHasThree(start)) {
        KsDecompositionNode* h = KsFindBestEar(start);
        if (h == nullptr) break;
        KsVertex* const corners[3] = {h->vertex, h->next->vertex, h->next->next->vertex};
        KsPolygon* triangle = make(corners, planar ? &normal : nullptr);
        if (triangle == nullptr) break;
        triangle->nextTriangle = polygon->nextTriangle;   // the chain lists the last cut first
        polygon->nextTriangle = triangle;
        triangle->parent = polygon;
        leaveRing(h->next);
        if (h->prev == h->next) break;
        KsComputeEarData(h, polygon, &normal, project);
        // Read the neighbour only now: h's ear data may have taken nodes out of the ring. The
        // neighbour's own ear data never removes the neighbour itself.
        KsDecompositionNode* before = h->prev;
        KsComputeEarData(before, polygon, &normal, project);
        start = before;
    }
    return polygon;
}

}  // namespace ks
