// core/clump_geometry.h: the clump geometry operations beyond the polygon lists of
// core/clump.h: finishing a bulk build, merging one clump's geometry into another, and deep
// copies of clump hierarchies.
#ifndef KESTRINE_CORE_CLUMP_GEOMETRY_H
#define KESTRINE_CORE_CLUMP_GEOMETRY_H

#include "kestrine.h"

// Redoes references, decomposition and lists for a polygon counted in its clump; the polygon,
// or null (it is then detached and the caller's).
KsPolygon* KsReattachPolygon(KsPolygon* polygon);
// Finishes a bulk build; null when the new list cannot be made (nothing changed) or when a
// polygon could not be reattached (it is destroyed; the rest of the clump is complete).
KsClump* KsCompleteClumpBuild(KsClump* clump);
// Appends the other clump's vertices (carried by its world matrix) and polygons; null on failure.
KsClump* KsClumpMergeGeometry(KsClump* clump, KsClump* other);
// Polygon callback of the copies: a copy of the polygon on the target clump (passed as the
// data word), its indices offset by the target's user-data word; null when none was made.
KsPolygon* KsCopyPolygonToClump(KsPolygon* source, intptr_t target);
KsClump* KsCopyClumpTree(KsClump* clump);                // deep copy; null on failure
KsClump* KsDuplicateClumpIntoScene(KsClump* clump);      // the copy, in the source's scene

#endif
