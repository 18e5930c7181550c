// core/decompose.h: cutting polygons that the device cannot draw whole into triangles. The
// cutting works on a ring of nodes in one library-wide buffer that only grows; the triangles
// are chained under the polygon they came from.
#ifndef KESTRINE_CORE_DECOMPOSE_H
#define KESTRINE_CORE_DECOMPOSE_H

#include "kestrine.h"

struct KsDecompositionNode {
    KsDecompositionNode* next;          // ring links; both null once the node left the ring
    KsDecompositionNode* prev;
    KsVertex* vertex;
    KsFixed convexity;                  // signed sine of the turn at next's vertex (> 0 convex)
    KsFixed quality;                    // smallest signed corner sine of the ear (this, next, next.next)
    int32_t edgeNormal1[3];             // 1.0 at this vertex, 0 on the line through the next two
    int32_t offset1;
    int32_t edgeNormal2[3];             // 1.0 at next.next's vertex, 0 on the line through this and next
    int32_t offset2;
};

int32_t KsOpenPolygonDecomposition(void);        // releases any buffer; -1
void KsClosePolygonDecomposition(void);          // releases the buffer
int32_t KsResetDecompositionBuffer(void);        // as open; 0
// Makes the buffer hold at least n nodes; null with KS_E_OUT_OF_MEMORY (buffer unchanged).
KsDecompositionNode* KsReserveDecompositionNodes(int32_t n);
// Fills the node's ear data for the unit plane normal (in-plane projection when project is
// non-zero); may take nodes that coincide with the ear's corners out of the ring. The convexity.
KsFixed KsComputeEarData(KsDecompositionNode* node, KsPolygon* polygon, const KsVector* normal,
                         int32_t project);
KsDecompositionNode* KsFindBestEar(KsDecompositionNode* start);   // null when no ear is left
// The triangle of a node's ear (KsCreateTriangle); null when out of memory.
KsPolygon* KsTriangleFromEar(const KsDecompositionNode* node, const KsVector* normal);
// Cuts the polygon into a chain of triangles when the device cannot draw it whole; always
// returns the polygon (KS_E_OUT_OF_MEMORY pending when the cutting fell short).
KsPolygon* KsDecomposePolygon(KsPolygon* polygon);

namespace ks {

// Makes one triangle of a decomposition: with a normal, the given unit normal is stored;
// without, the triangle computes its own. Null on failure.
using TriangleMaker = KsPolygon* (*)(KsVertex* const vertices[3], const KsVector* normal);

// KsDecomposePolygon once the polygon's centroid and unit normal are known, with the triangles
// made by `make` (KsCreateTriangle for the library; tests pass their own). Returns the polygon.
KsPolygon* decomposeWithPlane(KsPolygon* polygon, const KsVector& centroid,
                              const KsVector& normal, TriangleMaker make);

}  // namespace ks

#endif
