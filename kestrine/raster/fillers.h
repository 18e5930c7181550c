// raster/fillers.h: the 48 polygon entries the raster driver installs in the render slots,
// 24 for 8-bit and 24 for 16-bit rasters. Each is named after its slot, with Polygon behind
// the geometry word and the depth at the end. Entries draw a screen polygon into the raster
// of the last begin update; they check nothing (the screen stage hands over polygons of at
// least 3 vertices inside the raster).
#ifndef KESTRINE_RASTER_FILLERS_H
#define KESTRINE_RASTER_FILLERS_H

#include "kestrine.h"

// Points and lines (raster/lines.cpp).
void KsDrawPointCloudPolygonFacet8(KsPolygon* p);
void KsDrawPointCloudPolygonFacetZ8(KsPolygon* p);
void KsDrawPointCloudPolygonVertex8(KsPolygon* p);
void KsDrawPointCloudPolygonVertexZ8(KsPolygon* p);
void KsDrawWireFramePolygonFacet8(KsPolygon* p);
void KsDrawWireFramePolygonFacetZ8(KsPolygon* p);
void KsDrawWireFramePolygonVertex8(KsPolygon* p);
void KsDrawWireFramePolygonVertexZ8(KsPolygon* p);
void KsDrawPointCloudPolygonFacet16(KsPolygon* p);
void KsDrawPointCloudPolygonFacetZ16(KsPolygon* p);
void KsDrawPointCloudPolygonVertex16(KsPolygon* p);
void KsDrawPointCloudPolygonVertexZ16(KsPolygon* p);
void KsDrawWireFramePolygonFacet16(KsPolygon* p);
void KsDrawWireFramePolygonFacetZ16(KsPolygon* p);
void KsDrawWireFramePolygonVertex16(KsPolygon* p);
void KsDrawWireFramePolygonVertexZ16(KsPolygon* p);

// Untextured solids (raster/solid.cpp).
void KsDrawSolidPolygonFacet8(KsPolygon* p);
void KsDrawSolidPolygonFacetZ8(KsPolygon* p);
void KsDrawSolidPolygonVertex8(KsPolygon* p);
void KsDrawSolidPolygonVertexZ8(KsPolygon* p);
void KsDrawSolidPolygonFacetTranslucent8(KsPolygon* p);
void KsDrawSolidPolygonFacetTranslucentZ8(KsPolygon* p);
void KsDrawSolidPolygonVertexTranslucent8(KsPolygon* p);
void KsDrawSolidPolygonVertexTranslucentZ8(KsPolygon* p);
void KsDrawSolidPolygonFacet16(KsPolygon* p);
void KsDrawSolidPolygonFacetZ16(KsPolygon* p);
void KsDrawSolidPolygonVertex16(KsPolygon* p);
void KsDrawSolidPolygonVertexZ16(KsPolygon* p);
void KsDrawSolidPolygonFacetTranslucent16(KsPolygon* p);
void KsDrawSolidPolygonFacetTranslucentZ16(KsPolygon* p);
void KsDrawSolidPolygonVertexTranslucent16(KsPolygon* p);
void KsDrawSolidPolygonVertexTranslucentZ16(KsPolygon* p);

// Textured solids (raster/textured.cpp).
void KsDrawTexturedPolygonFacet8(KsPolygon* p);
void KsDrawTexturedPolygonFacetZ8(KsPolygon* p);
void KsDrawTexturedPolygonVertex8(KsPolygon* p);
void KsDrawTexturedPolygonVertexZ8(KsPolygon* p);
void KsDrawTexturedPolygonFacetTranslucent8(KsPolygon* p);
void KsDrawTexturedPolygonFacetTranslucentZ8(KsPolygon* p);
void KsDrawTexturedPolygonVertexTranslucent8(KsPolygon* p);
void KsDrawTexturedPolygonVertexTranslucentZ8(KsPolygon* p);
void KsDrawTexturedPolygonFacet16(KsPolygon* p);
void KsDrawTexturedPolygonFacetZ16(KsPolygon* p);
void KsDrawTexturedPolygonVertex16(KsPolygon* p);
void KsDrawTexturedPolygonVertexZ16(KsPolygon* p);
void KsDrawTexturedPolygonFacetTranslucent16(KsPolygon* p);
void KsDrawTexturedPolygonFacetTranslucentZ16(KsPolygon* p);
void KsDrawTexturedPolygonVertexTranslucent16(KsPolygon* p);
void KsDrawTexturedPolygonVertexTranslucentZ16(KsPolygon* p);

#endif
