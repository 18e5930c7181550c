// core/clump.h: clump internals for the library's own modules: the record's creation, the
// hierarchy links, the world-matrix recomputation, and the polygon lists (attach, detach,
// snapshots) that every geometry edit goes through.
#ifndef KESTRINE_CORE_CLUMP_H
#define KESTRINE_CORE_CLUMP_H

#include "kestrine.h"

KsClump* KsAllocClump(int32_t polygonCapacity);            // no vertex array; null on failure
void KsClumpWorldBounds(KsClump* clump, KsVector* min, KsVector* max);   // without an update
KsClump* KsClumpAppendChild(KsClump* parent, KsClump* child);   // list links only
KsClump* KsClumpRemoveFirstChild(KsClump* parent);         // null for no children
KsClump* KsClumpRemoveLastChild(KsClump* parent);          // null for no children
KsClump* KsClumpUnlinkChild(KsClump* parent, KsClump* child);
int32_t KsClumpSetParentLink(KsClump* clump, KsClump* parent);   // -1; 0 when the scene refuses
void KsClumpClearParentLink(KsClump* clump);
KsClump* KsClumpTagEquals(KsClump* clump, intptr_t tag);   // the clump when its tag matches
KsPolygon* KsMatchPolygonTag(KsPolygon* polygon, intptr_t tag);

int32_t KsAttachPolygon(KsClump* clump, KsPolygon* polygon);   // -1; 0 and not attached on failure
KsPolygon* KsDetachPolygon(KsPolygon* polygon);
void KsClumpPolygonsChangedHook(KsClump* clump, KsPolygon* polygon);
KsPtrArray* KsSnapshotClumpPolygons(KsClump* clump);       // whole polygons once each; null on failure
int32_t KsClumpAppendVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z);   // index; 0 on failure
KsPolygon* KsClumpAppendPolygon(KsClump* clump, int32_t count, int32_t indices[]);
KsClump* KsTransformClumpVertices(KsClump* clump, const KsMatrix* m);
void KsFreeClump(KsClump* clump);

namespace ks {

bool bulkBuildActive();                 // while set, attaching defers references and decomposition
bool giveEditableHint(KsClump* clump);  // adds KS_HINT_EDITABLE when missing; false on failure
void releaseClumpOrder(KsClump* clump); // drops the precomputed polygon order, if any
bool clumpBeingFreed(const KsClump* clump);
// The clump's inverse world matrix, recomputed first when the world matrix changed (which
// clears its changed flag). The world matrix itself is not brought up to date here.
const KsMatrix& refreshInverseWorld(KsClump* clump);

}  // namespace ks

#endif
