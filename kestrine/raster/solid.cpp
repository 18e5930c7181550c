// raster/solid.cpp: untextured solids. Until they are built, each slot's entry draws nothing.
#include "raster/fillers.h"

void KsDrawSolidPolygonFacet8(KsPolygon*) {}
void KsDrawSolidPolygonFacetZ8(KsPolygon*) {}
void KsDrawSolidPolygonVertex8(KsPolygon*) {}
void KsDrawSolidPolygonVertexZ8(KsPolygon*) {}
void KsDrawSolidPolygonFacetTranslucent8(KsPolygon*) {}
void KsDrawSolidPolygonFacetTranslucentZ8(KsPolygon*) {}
void KsDrawSolidPolygonVertexTranslucent8(KsPolygon*) {}
void KsDrawSolidPolygonVertexTranslucentZ8(KsPolygon*) {}
void KsDrawSolidPolygonFacet16(KsPolygon*) {}
void KsDrawSolidPolygonFacetZ16(KsPolygon*) {}
void KsDrawSolidPolygonVertex16(KsPolygon*) {}
void KsDrawSolidPolygonVertexZ16(KsPolygon*) {}
void KsDrawSolidPolygonFacetTranslucent16(KsPolygon*) {}
void KsDrawSolidPolygonFacetTranslucentZ16(KsPolygon*) {}
void KsDrawSolidPolygonVertexTranslucent16(KsPolygon*) {}
void KsDrawSolidPolygonVertexTranslucentZ16(KsPolygon*) {}
