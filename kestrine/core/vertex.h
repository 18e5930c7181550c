// core/vertex.h: vertex arrays and the vertices' polygon references, for the library's own
// modules. A vertex pointer stays valid only until its array grows: growing moves every
// vertex to a new block and re-points the owning clump's polygons.
#ifndef KESTRINE_CORE_VERTEX_H
#define KESTRINE_CORE_VERTEX_H

#include "kestrine.h"

constexpr int32_t KS_CORNER_COUNT = 8;   // bounding-box corners ahead of the user vertices

KsVertexArray* KsCreateVertexArray(int32_t userCapacity);   // 16 when <= 0; null: out of memory
void KsDestroyVertexArray(KsVertexArray* array);           // nothing for null or an owned array
KsVertex* KsVertexFromIndex(KsVertexArray* array, int32_t index);   // slot index + 7, unchecked
int32_t KsVertexIndex(const KsVertexArray* array, const KsVertex* vertex);   // corners -7..0
void KsExtendVertexBounds(KsVertexArray* array, const KsFixed position[3]);
int32_t KsVertexArrayAdd(KsVertexArray* array, KsFixed x, KsFixed y, KsFixed z);   // index; 0 on failure
int32_t KsVertexArrayAppend(KsVertexArray* destination, const KsVertexArray* source);  // first index; 0: no room
int32_t KsRemapPolygonVertices(KsPolygon* polygon, KsVertexArray* array);   // -1
int32_t KsAddVertexPolygonRef(KsVertex* vertex, KsPolygon* polygon);        // non-zero; 0 on failure
void KsRemoveVertexPolygonRef(KsVertex* vertex, KsPolygon* polygon);
void KsComputeVertexNormal(KsVertex* vertex);
void KsComputeVertexSurface(KsVertex* vertex);
int32_t KsAddPolygonToDrawList(KsClump* clump, KsPolygon* polygon);   // -1; 0 detached on failure
int32_t KsRemovePolygonFromDrawList(KsPolygon* polygon);              // non-zero: put it back after

namespace ks {

// Texture coordinates: a coordinate 0..1.0 becomes an 8.8 texel position 1.0..127.0 of the
// 128 x 128 texture; u goes in the low half of the packed word, v in the high half.
constexpr uint32_t kDefaultUV = 0x3f003f00;   // texel (63.0, 63.0)
uint32_t packTexel(KsFixed c);
inline KsPackedUV packUV(KsFixed u, KsFixed v) { return packTexel(v) << 16 | packTexel(u); }

// Reference-list entries searched or averaged since the start (removing a reference, vertex
// normals and surface bytes). The tests read it to check what destroying polygons costs.
int64_t vertexReferenceSteps();

}  // namespace ks

#endif
