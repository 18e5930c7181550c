// files/script_structure.cpp: the statements that give a script its structure and its explicit
// geometry: models, clumps, prototypes, vertices, polygons, includes and prototype instances.
//
// Transforms outside a clump become the clump's modelling matrix; inside it they are baked
// into what it holds. "clumpbegin" keeps the current model matrix in its frame and restarts
// the inside at identity; vertices and queued clumps are carried by the model matrix current
// when they are made; "clumpend" merges the frame's own clump and every queued clump into one
// new clump whose matrices are the frame's.
#include <cstring>

#include "core/clump.h"
#include "core/clump_geometry.h"
#include "core/polygon.h"
#include "core/vertex.h"
#include "files/script_reader.h"
#include "files/tokens.h"


namespace {

// Initial vertex room of the clump each frame starts with for its own geometry; kOwnPolygonRoom
// below is the matching polygon room. Both go only to KsCreateClump in openFrame.
constexpr int32_t kOwnVertexRoom = 256;
constexpr int32_t kOwnPolygonRoom = 8;

KsScriptContext* context() { return KsGetScriptContext(); }
int32_t line() { return context() != nullptr ? context()->lineNumber : 0; }

// Records the code at the current line and returns 0, the failure value of the script functions,
// so callers can write "return fail(...)".
int32_t fail(int32_t code) {
    KsSetError(code, line());
    return 0;
}

// Levels of a hierarchy, the root's included.
int32_t treeDepth(const KsClump* clump) {
    // A leaf gives 1. A root whose child has one child of its own gives 3: the grandchild gives 1,
    // the child 2, and the root 3.
    int32_t deepest = 0;
    for (const KsClump* c = clump->firstChild; c != nullptr; c = c->nextSibling) {
        const int32_t d = treeDepth(c);
        if (d > deepest) deepest = d;
    }
    return deepest + 1;
}

// Clumps, vertices and polygons of a hierarchy, in budget items: what a copy of it makes.
KsPolygon* addPolygonItems(KsPolygon* polygon, intptr_t sum) {
    *reinterpret_cast<int64_t*>(sum) += ks::polygonBudgetItems(polygon->vertexCount);
    // sum is the address of polygonItems' counter, passed through intptr_t. Each polygon adds what
    // its vertex count costs in budget items.
    return polygon;
}

int64_t polygonItems(KsClump* clump) {
    int64_t n = 0;
    KsForAllClumpPolygonsWithData(clump, addPolygonItems, reinterpret_cast<intptr_t>(&n));
    return n;
}

int64_t treeItems(KsClump* clump) {
    // Each clump costs kClumpBudgetItems. Its vertices cost one item each, as KsScriptVertexExt
    // charges, counting only those beyond KS_CORNER_COUNT. For example, a clump holding
    // KS_CORNER_COUNT + 10 vertices adds 10 for its vertices.
    int64_t n = ks::kClumpBudgetItems + (clump->vertices->count - KS_CORNER_COUNT) + polygonItems(clump);
    for (KsClump* c = clump->firstChild; c != nullptr; c = c->nextSibling) n += treeItems(c);
    return n;
}

// Children first; the next sibling is taken before the walk descends.
template <class Visit>
void forTree(KsClump* clump, const Visit& visit) {
    for (KsClump* c = clump->firstChild; c != nullptr;) {
        KsClump* next = c->nextSibling;
        forTree(c, visit);
        c = next;
    }
    // The parent is visited after all its children, so KsScriptClumpEnd completes every child
    // before its parent.
    visit(clump);
}

// Opens a clump frame: "clumpbegin", and "protobegin" inside a model. Each depth is recorded
// just before its push, so the frame's removal undoes exactly the pushes that happened.
int32_t openFrame(KsScriptContext* c) {
    // Cleared only in KsScriptClumpEnd, when the outermost clump of the outermost read ends and
    // its hierarchy is completed.
    ks::scriptReaderState().bulkBuildFlag = 1;
    // True only for a clump opened with neither a model nor another clump open. Only such a clump
    // takes default material, and only it skips copying the current model and joint matrices into
    // its frame.
    const bool topOutsideModel = c->modelOpen == 0 && c->lastFrame == nullptr;
    // The limit is checked before anything is charged or pushed, so this failure leaves nothing to
    // undo.
    if (ks::openClumpFrameCount() >= ks::kMaxClumpNesting) return fail(KS_E_OUT_OF_MEMORY);
    // Each frame is charged one clump here. The merged clump is charged again in
    // KsMergeClumpFrame.
    if (!ks::chargeReadBudget(ks::kClumpBudgetItems)) return 0;
    KsClumpFrame* frame = KsAppendClumpFrame(c);
    if (frame == nullptr) return 0;

    frame->materialStackDepth = KsGetMaterialStackDepth();
    if (KsPushMaterial() == nullptr) return 0;
    if (topOutsideModel) KsSetMaterialDefaults(KsCurrentMaterial());

    // The frame keeps the matrix in force outside the clump. KsMergeClumpFrame gives it to the
    // merged clump with KS_COMBINE_REPLACE.
    if (!topOutsideModel) KsCopyMatrixUnchecked(KsGetModelMatrix(), &frame->modelling);
    frame->modelStackDepth = KsGetModelStackTopIndex();
    KsMatrix* top = KsPushModelMatrix();
    if (top == nullptr) return 0;
    // The fresh top starts at identity, so the clump's vertices are carried only by transforms
    // written inside it.
    KsSetMatrixIdentityUnchecked(top);

    KsMatrixStack* joints = ks::scriptReaderState().jointStack;
    if (!topOutsideModel) KsCopyMatrixUnchecked(ks::jointMatrix(), &frame->joint);
    frame->jointStackDepth = KsGetMatrixStackTopIndex(joints);
    top = KsPushMatrixStack(joints);
    if (top == nullptr) return 0;
    KsSetMatrixIdentityUnchecked(top);

    // The first slot is index 0 and holds the frame's own clump. queue adds later slots for queued
    // clumps, and lastIndex names the last one in use.
    if (KsAddClumpFrameSlot(frame) < 0) return 0;
    KsClump* own = KsCreateClump(kOwnVertexRoom, kOwnPolygonRoom);
    if (own == nullptr) return 0;
    frame->clumps[0] = own;
    // Deferred while the clump is being built. KsFinishScriptClump takes this back before it
    // builds the clump's order.
    ++own->orderDeferDepth;
    // -1 is success for the script functions. statement() turns any nonzero result into
    // KS_STATEMENT_CONTINUE.
    return -1;
}

KsPolygon* setMaterialOf(KsPolygon* polygon, intptr_t material) {
    // The material pointer travels as intptr_t from KsApplyMaterialToClump, through the polygon
    // walk.
    return KsSetPolygonMaterial(polygon, reinterpret_cast<const KsMaterial*>(material));
}

int32_t queue(KsClump* clump, bool withCurrentMaterial) {
    KsClumpFrame* frame = ks::currentFrame();
    if (frame == nullptr) return fail(KS_E_OUTSIDE_CLUMP);
    if (clump == nullptr) return fail(KS_E_NULL_ARGUMENT);
    // The queued hierarchy hangs below the clump being built: together they must stay within
    // the nesting limit, or every later walk of the result could run out of stack.
    if (ks::openClumpFrameCount() + treeDepth(clump) - 1 > ks::kMaxClumpNesting) return fail(KS_E_OUT_OF_MEMORY);
    // The whole hierarchy is charged: its clumps, its vertices beyond the corners, and its
    // polygons.
    if (!ks::chargeReadBudget(treeItems(clump))) return 0;
    if (KsTransformClump(clump, KsGetModelMatrix(), KS_COMBINE_PRECONCAT) == nullptr) return 0;
    // Every polygon of every clump in the hierarchy takes the current material. A null result from
    // the walk counts as failure.
    if (withCurrentMaterial &&
        KsForAllClumpsInHierarchyWithData(clump, KsApplyMaterialToClump,
                                          reinterpret_cast<intptr_t>(KsCurrentMaterial())) == nullptr)
        return 0;
    // On any failure queue returns 0 and leaves the clump with the caller. It owns the clump only
    // after returning -1.
    const int32_t slot = KsAddClumpFrameSlot(frame);
    if (slot < 0) return 0;
    frame->clumps[slot] = clump;
    return -1;
}

int32_t queueOrDestroy(KsClump* clump, bool withCurrentMaterial) {
    if (queue(clump, withCurrentMaterial) != 0) return -1;
    // A copy made for an include or an instance is released when it cannot be queued.
    if (clump != nullptr) KsDestroyClump(clump);
    return 0;
}

int32_t instance(const char* name, bool withCurrentMaterial) {
    KsScriptContext* c = context();
    if (name == nullptr) return fail(KS_E_NULL_ARGUMENT);
    // Without a context no prototype can be found, so the name is reported as unknown.
    const KsPrototype* p = c != nullptr ? KsFindPrototype(c->prototypes, name) : nullptr;
    if (p == nullptr) {
        KsSetError(KS_E_UNKNOWN_PROTOTYPE, line(), name);
        return 0;
    }
    // In this file a prototype's clump is set only by KsScriptProtoEnd, so naming the prototype
    // still being defined ends here.
    if (p->clump == nullptr) return fail(KS_E_PROTOTYPE_WITHOUT_CLUMP);
    if (ks::currentFrame() == nullptr) return fail(KS_E_OUTSIDE_CLUMP);
    // This charge covers the copy KsDuplicateClump is about to make. queue charges the copy's
    // items again when it is queued.
    if (!ks::chargeReadBudget(treeItems(p->clump))) return 0;
    KsClump* copy = KsDuplicateClump(p->clump);
    if (copy == nullptr) return 0;
    return queueOrDestroy(copy, withCurrentMaterial);
}

// Maps the -1/0 results of the script functions onto statement codes.
int32_t statement(int32_t ok) { return ok != 0 ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL; }

// The polygon options ("tag"); false when the line holds another word.
bool readPolygonOptions(FILE* stream, int32_t* tag) {
    char word[ks::kOptionWordSize];
    // Words are read until readOptionWord reports no more. If "tag" is repeated, the last value
    // wins.
    while (ks::readOptionWord(stream, word)) {
        if (std::strcmp(word, "tag") != 0) {
            KsSetError(KS_E_UNKNOWN_WORD, line(), word);
            return false;
        }
        if (!ks::haveAllArgs(KsReadArgs(stream, "d", tag), "d")) return false;
    }
    return true;
}

int32_t parsePolygonWith(FILE* stream, int32_t count, int32_t* indices) {
    // Polygons written without a "tag" option get tag 0.
    int32_t tag = 0;
    if (!readPolygonOptions(stream, &tag)) return KS_STATEMENT_FAIL;
    return KsScriptPolygonExt(count, indices, tag) != nullptr ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL;
}

int32_t parseInclude(FILE* stream, bool withCurrentMaterial) {
    char name[ks::kIncludeNameMax + 1];
    const int32_t read = ks::readName(stream, name, ks::kIncludeNameMax);
    // 0 means the line holds no name. A negative result is reported as a file that cannot be
    // found.
    if (read == 0) return fail(KS_E_MISSING_ARGUMENT);
    if (read < 0) return fail(KS_E_FILE_NOT_FOUND);
    // Each include reads with a context of its own; a file that includes itself stops here.
    if (KsCountScriptContexts() - 1 > ks::kMaxIncludeDepth) {
        KsSetError(KS_E_CANNOT_OPEN, line(), name);
        return KS_STATEMENT_FAIL;
    }
    // A failed read yields KS_STATEMENT_FAIL, and this function sets no code of its own.
    KsClump* clump = KsReadShape(name);
    if (clump == nullptr) return KS_STATEMENT_FAIL;
    // The clump read from the file is either queued, and owned by the frame, or destroyed.
    return statement(queueOrDestroy(clump, withCurrentMaterial));
}

int32_t parseInstance(FILE* stream, bool withCurrentMaterial) {
    char name[ks::kPrototypeNameMax + 1];
    const int32_t read = ks::readName(stream, name, ks::kPrototypeNameMax);
    if (read == 0) return fail(KS_E_MISSING_ARGUMENT);
    if (read < 0) return fail(KS_E_UNKNOWN_PROTOTYPE);   // no prototype has so long a name
    return statement(instance(name, withCurrentMaterial));
}

}  // namespace

//------------------------------------------------------------------------------------------
// Models
//------------------------------------------------------------------------------------------

int32_t KsScriptModelBegin(void) {
    KsScriptContext* c = context();
    // Models do not nest, and one cannot begin while a clump is open.
    if (c->modelOpen != 0 || c->lastFrame != nullptr) return fail(KS_E_NESTED_MODEL);
    // Each base is recorded before its push, so KsScriptModelEnd pops each stack back to where the
    // model found it.
    c->modelStackBase = KsGetModelStackTopIndex();
    KsMatrix* top = KsPushModelMatrix();
    if (top == nullptr) return 0;
    KsSetMatrixIdentityUnchecked(top);
    KsMatrixStack* joints = ks::scriptReaderState().jointStack;
    c->jointStackBase = KsGetMatrixStackTopIndex(joints);
    top = KsPushMatrixStack(joints);
    if (top == nullptr) return 0;
    KsSetMatrixIdentityUnchecked(top);
    c->materialStackBase = KsGetMaterialStackDepth();
    if (KsPushMaterial() == nullptr) return 0;
    KsSetMaterialDefaults(KsCurrentMaterial());
    // Trace, dithering and gamma are saved here so KsScriptModelEnd can put them back. Only
    // nonzero saved values are restored.
    c->modelTrace = KsGetScriptTrace();
    c->modelDithering = ks::textureDitheringSetting();
    c->modelGamma = ks::textureGammaSetting();
    c->modelOpen = 1;
    // Prototypes belong to one model. Any left from an earlier model are dropped before this one
    // defines its own.
    KsDestroyPrototypes(&c->prototypes);
    return -1;
}

int32_t KsScriptModelEnd(void) {
    KsScriptContext* c = context();
    if (c->modelOpen == 0) return fail(KS_E_NOTHING_TO_END);
    // If a clump or prototype is still open, the whole context is reset before the error is
    // raised.
    if (c->lastFrame != nullptr || c->protoOpen != 0) {
        KsResetScriptContext(c);
        return fail(KS_E_UNCLOSED_BLOCK);
    }
    c->modelOpen = 0;
    ks::popModelStackTo(c->modelStackBase);
    ks::popJointStackTo(c->jointStackBase);
    ks::popMaterialStackTo(c->materialStackBase);
    // -1 marks that no model base is recorded.
    c->modelStackBase = c->jointStackBase = c->materialStackBase = -1;
    if (c->modelTrace != 0) KsSetScriptTrace(c->modelTrace);
    if (c->modelDithering != 0) ks::restoreTextureDithering(c->modelDithering);
    if (c->modelGamma != 0) ks::restoreTextureGamma(c->modelGamma);
    c->modelTrace = c->modelDithering = c->modelGamma = 0;
    // The model's prototypes end with it, and later models cannot instance them.
    KsDestroyPrototypes(&c->prototypes);
    return -1;
}

//------------------------------------------------------------------------------------------
// Clumps
//------------------------------------------------------------------------------------------

int32_t KsScriptClumpBegin(void) { return openFrame(context()); }

KsClump* KsMergeClumpFrame(void) {
    KsScriptContext* c = context();
    KsClumpFrame* frame = c->lastFrame;
    if (frame == nullptr) {
        fail(KS_E_NOTHING_TO_END);
        return nullptr;
    }
    const KsClump* own = frame->clumps[0];
    // Vertices alone do not make a clump: with no queued clump, no polygon and no child, the frame
    // is popped and EMPTY_CLUMP raised.
    if (frame->lastIndex == 0 && own->polygonCount == 0 && own->firstChild == nullptr) {
        KsPopClumpFrame(c);
        fail(KS_E_EMPTY_CLUMP);
        return nullptr;
    }
    int64_t vertices = 0, polygons = 0, polygonCost = 0;
    // Slots run from 0 through lastIndex inclusive. For example, an own clump with 4 extra
    // vertices plus one queued clump with 8 gives vertices = 12.
    for (int32_t i = 0; i <= frame->lastIndex; ++i) {
        vertices += frame->clumps[i]->vertices->count - KS_CORNER_COUNT;
        polygons += frame->clumps[i]->polygonCount;
        polygonCost += polygonItems(frame->clumps[i]);
    }
    if (!ks::chargeReadBudget(ks::kClumpBudgetItems + vertices + polygonCost)) return nullptr;
    // Sized to hold exactly the summed geometry of all the slots.
    KsClump* merged = KsCreateClump(static_cast<int32_t>(vertices), static_cast<int32_t>(polygons));
    if (merged == nullptr) return nullptr;
    // Deferred like each frame's own clump. KsFinishScriptClump takes it back.
    ++merged->orderDeferDepth;
    for (int32_t i = 0; i <= frame->lastIndex; ++i) {
        if (KsClumpMergeGeometry(merged, frame->clumps[i]) == nullptr) {
            KsDestroyClump(merged);
            return nullptr;
        }
    }
    KsTransformClump(merged, &frame->modelling, KS_COMBINE_REPLACE);
    KsTransformClumpJoint(merged, &frame->joint, KS_COMBINE_REPLACE);
    // Tag, user data, hints and axis alignment come only from the frame's own clump. Queued
    // clumps' values are not carried over.
    merged->tag = own->tag;
    merged->userData = own->userData;
    KsSetClumpHints(merged, own->hints);
    KsSetClumpAxisAlignment(merged, own->axisAlignment);

    // The children of every slot clump move to the merged clump, carried by the transform the
    // slot clump's geometry was merged with.
    for (int32_t i = 0; i <= frame->lastIndex; ++i) {
        KsClump* slot = frame->clumps[i];
        KsMatrix world;
        KsGetClumpWorldMatrix(slot, &world);
        for (KsClump* child = slot->firstChild; child != nullptr;) {
            // Taken before KsAddChildClump relinks the child under the merged clump and so changes
            // its sibling link.
            KsClump* next = child->nextSibling;
            KsTransformClump(child, &world, KS_COMBINE_POSTCONCAT);
            if (KsAddChildClump(merged, child) == nullptr) {
                KsPopClumpFrame(c);
                KsDestroyClump(merged);
                return nullptr;
            }
            child = next;
        }
    }
    KsPopClumpFrame(c);

    // A nested clump becomes a child of the enclosing frame's own clump. That clump's merge later
    // moves it to the enclosing merged clump.
    if (c->lastFrame != nullptr) {
        if (KsAddChildClump(c->lastFrame->clumps[0], merged) == nullptr) {
            KsDestroyClump(merged);
            return nullptr;
        }
    } else if (c->protoOpen != 0) {
        KsDestroyClump(merged);
        fail(KS_E_UNCLOSED_BLOCK);
        return nullptr;
    }
    return merged;
}

KsClump* KsFinishScriptClump(KsClump* clump) {
    // Undoes the increment from openFrame or KsMergeClumpFrame. Building the order then succeeds
    // when KsBuildClumpOrder returns nonzero.
    if (clump->orderDeferDepth > 0) --clump->orderDeferDepth;
    return KsBuildClumpOrder(clump) != 0 ? clump : nullptr;
}

// Only the outermost read completes a hierarchy: an included script's clumps are completed
// with the hierarchy of the read that included them.
KsClump* KsScriptClumpEnd(KsClump** out) {
    KsClump* clump = KsMergeClumpFrame();
    if (clump == nullptr) return nullptr;
    if (KsCountScriptContexts() <= 2 && context()->lastFrame == nullptr) {
        ks::scriptReaderState().bulkBuildFlag = 0;
        // All clumps are completed, children first, before any is finished. If finishing fails,
        // the whole hierarchy is destroyed.
        forTree(clump, [](KsClump* c) { KsCompleteClumpBuild(c); });
        if (KsForAllClumpsInHierarchy(clump, KsFinishScriptClump) == nullptr) {
            KsDestroyClump(clump);
            return nullptr;
        }
    }
    // out receives the same clump that is returned. KsParseClumpEnd uses out to take the result.
    if (out != nullptr) *out = clump;
    return clump;
}

//------------------------------------------------------------------------------------------
// Prototypes
//------------------------------------------------------------------------------------------

int32_t KsScriptProtoBegin(const char* name) {
    KsScriptContext* c = context();
    if (c->modelOpen == 0) return fail(KS_E_PROTOTYPE_OUTSIDE_MODEL);
    // A prototype is defined only at model level, never inside an open clump.
    if (c->lastFrame != nullptr) return fail(KS_E_PROTOTYPE_IN_CLUMP);
    if (name == nullptr) return fail(KS_E_NULL_ARGUMENT);
    // The prototype's entry is made first and is head of the list. It receives its clump at
    // KsScriptProtoEnd.
    if (KsAddPrototype(&c->prototypes, name) == nullptr) return 0;
    if (openFrame(c) == 0) return 0;
    // Set only after the frame has opened, so a failed open leaves protoOpen clear.
    c->protoOpen = 1;
    return -1;
}

// The prototype's clump must be its own frame's: a clump still open inside the prototype is
// an unclosed block (merging it would hand one clump to both the prototype and its parent).
int32_t KsScriptProtoEnd(void) {
    KsScriptContext* c = context();
    if (c->modelOpen == 0) return fail(KS_E_PROTOTYPE_OUTSIDE_MODEL);
    // c->prototypes is the head of the list, the prototype opened most recently.
    if (c->protoOpen == 0 || c->prototypes == nullptr || c->lastFrame == nullptr) return fail(KS_E_NOTHING_TO_END);
    if (KsCountClumpFrames(c) != 1) return fail(KS_E_UNCLOSED_BLOCK);
    // Cleared before merging, so KsMergeClumpFrame's check for a closed prototype frame does not
    // fire.
    c->protoOpen = 0;
    KsClump* clump = KsMergeClumpFrame();
    if (clump == nullptr) {
        // A prototype whose clump could not be merged is removed, so it cannot be instanced.
        KsPopPrototype(&c->prototypes);
        return 0;
    }
    c->prototypes->clump = clump;
    return -1;
}

//------------------------------------------------------------------------------------------
// Vertices and polygons
//------------------------------------------------------------------------------------------

int32_t KsAddTransformedVertex(KsClump* clump, KsFixed x, KsFixed y, KsFixed z) {
    KsVector p{x, y, z};
    // Positions are carried by the current model matrix. Inside a clump that matrix holds only the
    // transforms written since "clumpbegin".
    KsTransformPoint(&p, KsGetModelMatrix());
    // Index 0 means the append failed, and then no flag is set.
    const int32_t index = KsClumpAppendVertex(clump, p.x, p.y, p.z);
    if (index != 0) KsVertexFromIndex(clump->vertices, index)->flags |= KS_VERTEX_DEFERRED;
    return index;
}

int32_t KsScriptVertex(KsFixed x, KsFixed y, KsFixed z) { return KsScriptVertexExt(x, y, z, nullptr, nullptr); }

int32_t KsScriptVertexExt(KsFixed x, KsFixed y, KsFixed z, const KsFixed* uv, const KsVector* normal) {
    KsClump* clump = ks::currentFrameClump();
    if (clump == nullptr) return fail(KS_E_OUTSIDE_CLUMP);
    // One budget item per vertex, matching the count used by treeItems and KsMergeClumpFrame.
    if (!ks::chargeReadBudget(1)) return 0;
    const int32_t index = KsAddTransformedVertex(clump, x, y, z);
    if (index == 0) return 0;
    // UVs are stored as given. Only the normal is carried by the model matrix.
    if (uv != nullptr && KsSetVertexUV(clump, index, uv[0], uv[1]) == nullptr) return 0;
    if (normal != nullptr) {
        KsVector turned = *normal;
        KsTransformVector(&turned, KsGetModelMatrix());
        if (KsSetVertexNormal(clump, index, &turned) == nullptr) return 0;
    }
    KsVertexFromIndex(clump->vertices, index)->flags |= KS_VERTEX_DEFERRED;
    return index;
}

KsPolygon* KsScriptPolygon(int32_t count, int32_t* indices) { return KsScriptPolygonExt(count, indices, 0); }

KsPolygon* KsScriptPolygonExt(int32_t count, int32_t* indices, int32_t tag) {
    KsClump* clump = ks::currentFrameClump();
    if (clump == nullptr) {
        fail(KS_E_OUTSIDE_CLUMP);
        return nullptr;
    }
    if (indices == nullptr) {
        fail(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    // The count is not range-checked here. KsParsePolygon keeps script counts between 3 and
    // KS_MAX_POLYGON_VERTICES.
    if (!ks::chargeReadBudget(ks::polygonBudgetItems(count))) return nullptr;
    KsPolygon* polygon = KsClumpAppendPolygon(clump, count, indices);
    if (polygon == nullptr) return nullptr;
    // The polygon takes the material current when it is written. Later material changes do not
    // reach it.
    KsSetPolygonMaterial(polygon, KsCurrentMaterial());
    KsSetPolygonTag(polygon, tag);
    return polygon;
}

KsPolygon* KsScriptTriangle(int32_t a, int32_t b, int32_t c) { return KsScriptTriangleExt(a, b, c, 0); }
KsPolygon* KsScriptQuad(int32_t a, int32_t b, int32_t c, int32_t d) { return KsScriptQuadExt(a, b, c, d, 0); }

KsPolygon* KsScriptTriangleExt(int32_t a, int32_t b, int32_t c, int32_t tag) {
    int32_t indices[3] = {a, b, c};
    return KsScriptPolygonExt(3, indices, tag);
}

KsPolygon* KsScriptQuadExt(int32_t a, int32_t b, int32_t c, int32_t d, int32_t tag) {
    int32_t indices[4] = {a, b, c, d};
    return KsScriptPolygonExt(4, indices, tag);
}

//------------------------------------------------------------------------------------------
// Queued clumps
//------------------------------------------------------------------------------------------

int32_t KsQueueScriptClump(KsClump* clump) { return queue(clump, false); }
int32_t KsQueueScriptClumpGeometry(KsClump* clump) { return queue(clump, true); }

KsClump* KsApplyMaterialToClump(KsClump* clump, intptr_t material) {
    // Used by queue through KsForAllClumpsInHierarchyWithData, so each clump of a queued hierarchy
    // has its polygons set.
    return KsForAllClumpPolygonsWithData(clump, setMaterialOf, material);
}

int32_t KsScriptInclude(KsClump* clump) {
    if (clump == nullptr) return fail(KS_E_NULL_ARGUMENT);
    // The caller's clump is copied, and the caller keeps the original. The copy is destroyed if it
    // cannot be queued.
    KsClump* copy = KsDuplicateClump(clump);
    return copy != nullptr ? queueOrDestroy(copy, false) : 0;
}

int32_t KsScriptIncludeGeometry(KsClump* clump) {
    if (clump == nullptr) return fail(KS_E_NULL_ARGUMENT);
    KsClump* copy = KsDuplicateClump(clump);
    return copy != nullptr ? queueOrDestroy(copy, true) : 0;
}

int32_t KsScriptProtoInstance(const char* name) { return instance(name, false); }
int32_t KsScriptProtoInstanceGeometry(const char* name) { return instance(name, true); }

//------------------------------------------------------------------------------------------
// Handlers
//------------------------------------------------------------------------------------------

int32_t KsParseModelBegin(FILE*) { return statement(KsScriptModelBegin()); }

// A model's end stops the read.
int32_t KsParseModelEnd(FILE*) { return KsScriptModelEnd() != 0 ? KS_STATEMENT_STOP : KS_STATEMENT_FAIL; }

int32_t KsParseClumpBegin(FILE*) { return statement(KsScriptClumpBegin()); }

// Without a model the first top-level clump ends the read; inside one the last wins.
int32_t KsParseClumpEnd(FILE*) {
    KsClump* clump = nullptr;
    if (KsScriptClumpEnd(&clump) == nullptr) return KS_STATEMENT_FAIL;
    KsScriptContext* c = context();
    // A nested clump has already been attached to its enclosing clump, so the read goes on.
    if (c->lastFrame != nullptr) return KS_STATEMENT_CONTINUE;
    // Inside a model each top-level clump replaces the one before, and the earlier result is
    // destroyed.
    if (c->result != nullptr) KsDestroyClump(c->result);
    c->result = clump;
    return c->modelOpen != 0 ? KS_STATEMENT_CONTINUE : KS_STATEMENT_STOP;
}

int32_t KsParseProtoBegin(FILE* stream) {
    char name[ks::kPrototypeNameMax + 1];
    // Both a missing name and one longer than kPrototypeNameMax are reported as a missing
    // argument.
    if (ks::readName(stream, name, ks::kPrototypeNameMax) != 1) return fail(KS_E_MISSING_ARGUMENT);
    return statement(KsScriptProtoBegin(name));
}

int32_t KsParseProtoEnd(FILE*) { return statement(KsScriptProtoEnd()); }

int32_t KsParseVertex(FILE* stream) {
    KsFixed x, y, z;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &x, &y, &z), "fff")) return KS_STATEMENT_FAIL;
    KsFixed uv[2];
    KsVector normal;
    bool haveUV = false, haveNormal = false;
    char word[ks::kOptionWordSize];
    while (ks::readOptionWord(stream, word)) {
        // A repeated "uv" or "normal" overwrites the earlier values. Any other word fails the
        // statement before a vertex is added.
        if (std::strcmp(word, "uv") == 0) {
            if (!ks::haveAllArgs(KsReadArgs(stream, "ff", &uv[0], &uv[1]), "ff")) return KS_STATEMENT_FAIL;
            haveUV = true;
        } else if (std::strcmp(word, "normal") == 0) {
            if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &normal.x, &normal.y, &normal.z), "fff"))
                return KS_STATEMENT_FAIL;
            haveNormal = true;
        } else {
            KsSetError(KS_E_UNKNOWN_WORD, line(), word);
            return KS_STATEMENT_FAIL;
        }
    }
    return statement(KsScriptVertexExt(x, y, z, haveUV ? uv : nullptr, haveNormal ? &normal : nullptr));
}

int32_t KsParseVertexPosition(FILE* stream) {
    KsFixed x, y, z;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &x, &y, &z), "fff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptVertex(x, y, z));
}

int32_t KsParseTriangle(FILE* stream) {
    int32_t indices[3];
    if (!ks::haveAllArgs(KsReadArgs(stream, "ddd", &indices[0], &indices[1], &indices[2]), "ddd"))
        return KS_STATEMENT_FAIL;
    return parsePolygonWith(stream, 3, indices);
}

int32_t KsParseQuad(FILE* stream) {
    int32_t indices[4];
    if (!ks::haveAllArgs(KsReadArgs(stream, "dddd", &indices[0], &indices[1], &indices[2], &indices[3]), "dddd"))
        return KS_STATEMENT_FAIL;
    return parsePolygonWith(stream, 4, indices);
}

// A count outside 3..256 raises its code and the read goes on; the line's rest is skipped.
int32_t KsParsePolygon(FILE* stream) {
    int32_t count = 0;
    if (!ks::haveAllArgs(KsReadArgs(stream, "d", &count), "d")) return KS_STATEMENT_FAIL;
    if (count < 3) {
        KsSetError(KS_E_TOO_FEW_VERTICES, line(), count);
        return KS_STATEMENT_CONTINUE;
    }
    if (count > KS_MAX_POLYGON_VERTICES) {
        KsSetError(KS_E_TOO_MANY_VERTICES, line(), count);
        return KS_STATEMENT_CONTINUE;
    }
    // Sized for the largest accepted count, so every count that passes the checks above fits.
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    for (int32_t i = 0; i < count; ++i) {
        // The indices are read one at a time, so a short line fails at the first missing index.
        if (!ks::haveAllArgs(KsReadArgs(stream, "d", &indices[i]), "d")) return KS_STATEMENT_FAIL;
    }
    return parsePolygonWith(stream, count, indices);
}

int32_t KsParseInclude(FILE* stream) { return parseInclude(stream, false); }
int32_t KsParseIncludeGeometry(FILE* stream) { return parseInclude(stream, true); }
int32_t KsParseProtoInstance(FILE* stream) { return parseInstance(stream, false); }
int32_t KsParseProtoInstanceGeometry(FILE* stream) { return parseInstance(stream, true); }
