// core/polygon.h: creating polygons and their geometry, for the library's own modules.
#ifndef KESTRINE_CORE_POLYGON_H
#define KESTRINE_CORE_POLYGON_H

#include "kestrine.h"

constexpr int32_t KS_MAX_POLYGON_VERTICES = 256;

// A new whole polygon on user vertices 1..n of the array (repeated neighbours dropped), taking
// the current material; null without an error when fewer than 3 vertices remain.
KsPolygon* KsCreatePolygon(int32_t count, KsVertexArray* array, int32_t indices[]);
KsPolygon* KsCreateTriangle(KsVertex* const vertices[3], const KsVector* normal);   // null: out of memory
int32_t KsRemoveRepeatedIndices(int32_t indices[], int32_t count);                // the new count
void KsInitPolygon(KsPolygon* polygon, const KsVector* centroid, const KsVector* normal);
KsFixed KsPolygonCentroidNormal(const KsPolygon* polygon, KsVector* centroid, KsVector* normal);  // twice the area
KsFixed KsUpdatePolygonNormal(KsPolygon* polygon);
KsPolygon* KsUnsharePolygonVertices(KsPolygon* polygon);   // 0 on failure
KsFixed KsGetPolygonWorldPlane(KsPolygon* polygon, int32_t plane[4]);   // unit normal, -distance

namespace ks {

// Recomputes and stores the polygon's centroid and unit normal.
void refreshPolygonGeometry(KsPolygon* polygon);

// Cuts a polygon into a chain of triangles where the device needs it (KsDecomposePolygon);
// always succeeds.
bool decomposePolygon(KsPolygon* polygon);

}  // namespace ks

#endif
