// raster/solid.h: the triangle workers of the untextured solids. Worker (polygon, n) fills the
// triangle (v[0], v[n], v[n + 1]); the polygon entries in raster/fillers.h fan with them.
#ifndef KESTRINE_RASTER_SOLID_H
#define KESTRINE_RASTER_SOLID_H

#include "kestrine.h"

void KsFillTriangleFacet8(KsPolygon* p, int32_t n);
void KsFillTriangleFacetZ8(KsPolygon* p, int32_t n);
void KsFillTriangleVertex8(KsPolygon* p, int32_t n);
void KsFillTriangleVertexZ8(KsPolygon* p, int32_t n);
void KsFillTriangleFacetTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleFacetTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleVertexTranslucent8(KsPolygon* p, int32_t n);
void KsFillTriangleVertexTranslucentZ8(KsPolygon* p, int32_t n);
void KsFillTriangleFacet16(KsPolygon* p, int32_t n);
void KsFillTriangleFacetZ16(KsPolygon* p, int32_t n);
void KsFillTriangleVertex16(KsPolygon* p, int32_t n);
void KsFillTriangleVertexZ16(KsPolygon* p, int32_t n);
void KsFillTriangleFacetTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleFacetTranslucentZ16(KsPolygon* p, int32_t n);
void KsFillTriangleVertexTranslucent16(KsPolygon* p, int32_t n);
void KsFillTriangleVertexTranslucentZ16(KsPolygon* p, int32_t n);

#endif
