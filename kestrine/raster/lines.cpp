// raster/lines.cpp: points and lines. Until they are built, each slot's entry draws nothing
// (a routine of its own per slot, so materials still tell their sampling apart).
#include "raster/fillers.h"

void KsDrawPointCloudPolygonFacet8(KsPolygon*) {}
void KsDrawPointCloudPolygonFacetZ8(KsPolygon*) {}
void KsDrawPointCloudPolygonVertex8(KsPolygon*) {}
void KsDrawPointCloudPolygonVertexZ8(KsPolygon*) {}
void KsDrawWireFramePolygonFacet8(KsPolygon*) {}
void KsDrawWireFramePolygonFacetZ8(KsPolygon*) {}
void KsDrawWireFramePolygonVertex8(KsPolygon*) {}
void KsDrawWireFramePolygonVertexZ8(KsPolygon*) {}
void KsDrawPointCloudPolygonFacet16(KsPolygon*) {}
void KsDrawPointCloudPolygonFacetZ16(KsPolygon*) {}
void KsDrawPointCloudPolygonVertex16(KsPolygon*) {}
void KsDrawPointCloudPolygonVertexZ16(KsPolygon*) {}
void KsDrawWireFramePolygonFacet16(KsPolygon*) {}
void KsDrawWireFramePolygonFacetZ16(KsPolygon*) {}
void KsDrawWireFramePolygonVertex16(KsPolygon*) {}
void KsDrawWireFramePolygonVertexZ16(KsPolygon*) {}
