// raster/textured.cpp: textured solids. Until they are built, each slot's entry draws nothing
// (a routine of its own per slot, so materials still tell their sampling apart).
#include "raster/fillers.h"

void KsDrawTexturedPolygonFacet8(KsPolygon*) {}
void KsDrawTexturedPolygonFacetZ8(KsPolygon*) {}
void KsDrawTexturedPolygonVertex8(KsPolygon*) {}
void KsDrawTexturedPolygonVertexZ8(KsPolygon*) {}
void KsDrawTexturedPolygonFacetTranslucent8(KsPolygon*) {}
void KsDrawTexturedPolygonFacetTranslucentZ8(KsPolygon*) {}
void KsDrawTexturedPolygonVertexTranslucent8(KsPolygon*) {}
void KsDrawTexturedPolygonVertexTranslucentZ8(KsPolygon*) {}
void KsDrawTexturedPolygonFacet16(KsPolygon*) {}
void KsDrawTexturedPolygonFacetZ16(KsPolygon*) {}
void KsDrawTexturedPolygonVertex16(KsPolygon*) {}
void KsDrawTexturedPolygonVertexZ16(KsPolygon*) {}
void KsDrawTexturedPolygonFacetTranslucent16(KsPolygon*) {}
void KsDrawTexturedPolygonFacetTranslucentZ16(KsPolygon*) {}
void KsDrawTexturedPolygonVertexTranslucent16(KsPolygon*) {}
void KsDrawTexturedPolygonVertexTranslucentZ16(KsPolygon*) {}
