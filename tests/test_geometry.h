// tests/test_geometry.h: small builders for tests of vertices, polygons and clumps.
#ifndef KESTRINE_TESTS_TEST_GEOMETRY_H
#define KESTRINE_TESTS_TEST_GEOMETRY_H

#include <vector>

#include "core/clump.h"
#include "core/polygon.h"
#include "core/ptr_array.h"
#include "core/vertex.h"
#include "kestrine.h"
#include "test_values.h"

#include <cstdlib>
#include <ostream>

inline bool operator==(const KsVector& a, const KsVector& b) { return a.x == b.x && a.y == b.y && a.z == b.z; }
inline std::ostream& operator<<(std::ostream& os, const KsVector& v) {
    return os << "(" << v.x / 65536.0 << ", " << v.y / 65536.0 << ", " << v.z / 65536.0 << ")";
}

// True when every component lies within `tolerance` raw units of the expected one.
inline bool near(const KsVector& a, const KsVector& b, int32_t tolerance) {
    auto close = [&](KsFixed p, KsFixed q) { return std::llabs(int64_t{p} - q) <= tolerance; };
    return close(a.x, b.x) && close(a.y, b.y) && close(a.z, b.z);
}

inline KsVector vec(double x, double y, double z) { return {fx(x), fx(y), fx(z)}; }

// What the public interface reads back of a clump: a vertex's position, the polygons in list
// order, a polygon's vertex indices.
inline KsVector positionOf(KsClump* c, int32_t index) {
    KsVector p{};
    KsGetVertexPosition(c, index, &p);
    return p;
}
inline std::vector<KsPolygon*> polygonsOf(KsClump* c) {
    KsPtrArray* snapshot = KsSnapshotClumpPolygons(c);
    std::vector<KsPolygon*> out;
    for (int32_t i = 0; i < snapshot->count; ++i) out.push_back(static_cast<KsPolygon*>(snapshot->items[i]));
    KsDestroyPtrArray(snapshot);
    return out;
}
inline std::vector<int32_t> indicesOf(const KsPolygon* p) {
    std::vector<int32_t> out(p->vertexCount);
    KsGetPolygonIndices(p, out.data());
    return out;
}

// A clump holding the given user vertices (1-based in the order given), with the default
// hints: no geometry edit through the public interface has touched it yet.
inline KsClump* ksTestClump(const std::vector<KsVector>& points, int32_t vertexCapacity = 0) {
    KsClump* c = KsCreateClump(vertexCapacity, 0);
    for (const KsVector& p : points) KsClumpAppendVertex(c, p.x, p.y, p.z);
    return c;
}

// A whole polygon on the clump's user vertices, attached.
inline KsPolygon* ksTestPolygon(KsClump* c, std::vector<int32_t> indices) {
    return KsClumpAppendPolygon(c, static_cast<int32_t>(indices.size()), indices.data());
}

// A whole polygon attached with a fan of triangles as its decomposition chain, as the
// decomposition would leave it: (0, 1, 2), (0, 2, 3), ...
inline KsPolygon* ksTestFanPolygon(KsClump* c, std::vector<int32_t> indices) {
    KsPolygon* p = KsCreatePolygon(static_cast<int32_t>(indices.size()), c->vertices, indices.data());
    KsPolygon** link = &p->nextTriangle;
    for (int32_t i = 1; i + 1 < p->vertexCount; ++i) {
        KsVertex* const v[3] = {p->vertices[0], p->vertices[i], p->vertices[i + 1]};
        KsPolygon* t = KsCreateTriangle(v, nullptr);
        t->parent = p;
        *link = t;
        link = &t->nextTriangle;
    }
    if (KsAttachPolygon(c, p) == 0) {
        KsDestroyPolygon(p);
        return nullptr;
    }
    return p;
}

inline std::vector<KsPolygon*> ksChainOf(KsPolygon* p) {
    std::vector<KsPolygon*> chain;
    for (KsPolygon* t = p->nextTriangle; t != nullptr; t = t->nextTriangle) chain.push_back(t);
    return chain;
}

inline std::vector<void*> ksListOf(const KsPtrArray* a) { return {a->items, a->items + a->count}; }

#endif
