// files/script_state.h: the script reader's nesting state. One library-wide record holds the
// list of read contexts (the base context first, the read in progress last), the joint-transform
// stack and the bulk-build flag. A context holds what one read has open: its model, its clump
// frames (innermost last), its prototypes and the clump it will return.
//
// Stack depths are top indexes (-1: not recorded). Everything a context records it undoes when
// it is reset: frames pop the three stacks back to the depths they found, a model pops back to
// its bases, and the read pops back to the depths it started from.
#ifndef KESTRINE_FILES_SCRIPT_STATE_H
#define KESTRINE_FILES_SCRIPT_STATE_H

#include <cstdint>

#include "kestrine.h"

// One open "clumpbegin" (or "protobegin").
struct KsClumpFrame {
    KsMatrix modelling;                 // model matrix at the begin; the merged clump's modelling
    KsMatrix joint;                     // joint matrix at the begin; the merged clump's joint
    int32_t modelStackDepth;            // top indexes before the frame's own pushes; -1 none
    int32_t jointStackDepth;
    int32_t materialStackDepth;
    KsClump** clumps;                   // slot 0 the frame's own clump, then queued clumps
    int32_t capacity;                   // slots allocated: 8, then grown by half
    int32_t lastIndex;                  // last slot in use; -1 when empty
    KsClumpFrame* enclosing;            // the frame that was current at the begin
};

// A named clump of the current model, copied by "protoinstance".
struct KsPrototype {
    char* name;                         // own copy
    KsClump* clump;                     // null until "protoend"
    KsPrototype* next;                  // the next older prototype
};

// One read in progress (or the base context, which never reads).
struct KsScriptContext {
    int32_t modelOpen;
    int32_t protoOpen;
    int32_t modelStackBase;             // top indexes when the model opened; -1 none
    int32_t jointStackBase;
    int32_t materialStackBase;
    KsPrototype* prototypes;            // newest first
    KsClumpFrame* firstFrame;           // outermost open frame
    KsClumpFrame* lastFrame;            // innermost, the current one
    KsClump* result;                    // clump of the last top-level "clumpend"
    int32_t lineNumber;                 // -1 when made, 0 when a read starts
    int32_t savedTrace, modelTrace;     // trace flag when made / when the model opened; 0 none
    int32_t savedDithering, modelDithering;
    int32_t savedGamma, modelGamma;
    KsScriptContext* prev;
    KsScriptContext* next;
    // Top indexes of the three stacks when the read started (-1 for the base context): the
    // read never pops below them and pops back to them when it ends, so unbalanced begins and
    // ends in a script cannot touch levels that the application pushed.
    int32_t readModelDepth;
    int32_t readJointDepth;
    int32_t readMaterialDepth;
};

struct KsScriptReaderState {
    KsScriptContext* firstContext;      // the base context
    KsScriptContext* lastContext;       // the current context
    KsMatrixStack* jointStack;          // capacity 8, from reader open to close
    // KsBulkBuildFlag: non-zero while a model is being built in bulk. Attaching a polygon then
    // skips its vertex references and decomposition, and new vertices are marked deferred,
    // until KsCompleteClumpBuild does that work once.
    int32_t bulkBuildFlag;
    // Geometry items (clumps, vertices, polygons, copies of them) the outermost read may still
    // make; a script that multiplies copies (prototypes of prototypes, includes of includes)
    // is stopped before it exhausts memory.
    int64_t readBudget;
};

// Clump frames.
KsClumpFrame* KsCreateClumpFrame(void);                 // null with KS_E_OUT_OF_MEMORY
int32_t KsDestroyClumpFrame(KsClumpFrame* frame);       // slot clumps and stack levels too; -1
KsClumpFrame* KsAppendClumpFrame(KsScriptContext* context);   // the new innermost; null if refused
int32_t KsPopClumpFrame(KsScriptContext* context);      // -1; 0 with KS_E_NOTHING_TO_END
int32_t KsDestroyClumpFrames(KsScriptContext* context); // innermost first; -1
int32_t KsCountClumpFrames(const KsScriptContext* context);
int32_t KsAddClumpFrameSlot(KsClumpFrame* frame);       // the new slot's index (null in it); -1 if refused
int32_t KsDropClumpFrameSlot(KsClumpFrame* frame);      // -1; 0 when no slot is in use

// Prototypes.
KsPrototype* KsCreatePrototype(const char* name);       // null with KS_E_OUT_OF_MEMORY
KsPrototype* KsAddPrototype(KsPrototype** list, const char* name);   // in front; null if refused
KsPrototype* KsFindPrototype(KsPrototype* list, const char* name);   // newest exact match, or null
int32_t KsDestroyPrototypes(KsPrototype** list);        // -1
int32_t KsPopPrototype(KsPrototype** list);             // the newest; -1

// Contexts and the reader.
KsScriptContext* KsCreateScriptContext(void);           // null with KS_E_OUT_OF_MEMORY
KsScriptContext* KsPushScriptContext(void);             // the new current context; null if refused
int32_t KsResetScriptContext(KsScriptContext* context); // -1; a second reset changes nothing
int32_t KsPopScriptContext(void);                       // -1; 0 with KS_E_NOTHING_TO_END
int32_t KsDestroyScriptContext(KsScriptContext* context);
int32_t KsDestroyScriptContexts(void);
int32_t KsCountScriptContexts(void);                    // the base context included
KsScriptContext* KsGetScriptContext(void);              // the current context; null while closed
int32_t KsOpenScriptReader(void);                       // -1; 0 when out of memory
int32_t KsResetScriptReader(void);                      // -1; 0 when out of memory
int32_t KsCloseScriptReader(void);                      // -1; safe when never opened

namespace ks {

KsScriptReaderState& scriptReaderState();

// Open frames of every context: the nesting depth of the clump being built.
int32_t openClumpFrameCount();

// The lowest top index that an end statement may pop the model, joint or material stack to
// in the current context: one above the innermost frame's or model's recorded depth, or the
// read's starting depth.
int32_t modelStackFloor();
int32_t jointStackFloor();
int32_t materialStackFloor();

// Pops a stack while its top index is above depth (nothing for a depth below 0).
void popModelStackTo(int32_t depth);
void popJointStackTo(int32_t depth);
void popMaterialStackTo(int32_t depth);

// Takes items from the outermost read's geometry budget; false with KS_E_OUT_OF_MEMORY when
// it would run out.
bool chargeReadBudget(int64_t items);
// Whether that many items are still left, without taking them.
bool readBudgetCovers(int64_t items);
// What a clump costs the budget: its record, matrices, corner vertices, lists and place in a
// hierarchy weigh about as much as thirty-two vertices.
constexpr int64_t kClumpBudgetItems = 32;
// What a polygon of that many vertices costs the budget: the triangles it is drawn as (its
// vertex list and its decomposition grow with them), at least one.
inline int64_t polygonBudgetItems(int32_t vertexCount) {
    return vertexCount > 3 ? (vertexCount < 256 ? vertexCount : 256) - 2 : 1;
}
void resetReadBudget();
// For tests: the budget of later reads (-1 puts back the library's own).
void setReadBudgetLimit(int64_t items);

// The library's texture settings that a script may change for the length of a read.
int32_t textureDitheringSetting();
void restoreTextureDithering(int32_t value);
int32_t textureGammaSetting();
void restoreTextureGamma(int32_t value);

// Sets the bulk-build flag for the life of the scope and puts back the value it found, so a
// read nested in another never ends the outer build and a failed read leaves no flag behind.
class BulkBuildScope {
public:
    explicit BulkBuildScope(int32_t value) : saved_(scriptReaderState().bulkBuildFlag) { set(value); }
    ~BulkBuildScope() { scriptReaderState().bulkBuildFlag = saved_; }
    BulkBuildScope(const BulkBuildScope&) = delete;
    BulkBuildScope& operator=(const BulkBuildScope&) = delete;
    void set(int32_t value) { scriptReaderState().bulkBuildFlag = value; }

private:
    int32_t saved_;
};

}  // namespace ks

#endif
