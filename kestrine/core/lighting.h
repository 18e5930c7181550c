// core/lighting.h: the lighting computation's internals, for tests and the clump drawing.
// KsLightClump (kestrine.h) relights a clump when it moved or its scene's lights changed:
// it takes the switched-on lights of the clump's scene into the clump's model space and
// shades its polygons (facet values) and/or its vertices (luminance).
#ifndef KESTRINE_CORE_LIGHTING_H
#define KESTRINE_CORE_LIGHTING_H

#include "kestrine.h"

void KsSetCurrentLights(KsLight* first, int32_t stamp);           // the lights the next shading uses
void KsTransformLightsToClump(const KsMatrix* inverseWorld);        // clumpDirection, clumpPosition
void KsShadePolygons(KsPolygon* const* polygons, int32_t count);   // facetColor of each
void KsShadeVertices(KsClump* clump);                               // luminance of each user vertex

namespace ks {

const int32_t* specularTable();   // 256 entries, (i / 256)^16 in 16.16; null while closed

}  // namespace ks

#endif
