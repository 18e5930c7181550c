// files/script_state.cpp: the script reader's nesting state: contexts, clump frames,
// prototypes, the joint-transform stack and the bulk-build flag. Owns every frame, prototype
// and context it hands out; destroying one undoes the stack levels it recorded.
#include "files/script_state.h"

#include <cstring>

#include "core/memory.h"

namespace {

// The one library-wide record behind every function here. It starts zeroed, so before the first
// open there are no contexts and no joint stack, and KsGetScriptContext returns null.
KsScriptReaderState gState{};

// The starting slot count of each frame. KsAddClumpFrameSlot grows it by half each time, so 8
// becomes 12, then 18, then 27.
constexpr int32_t kFrameSlots = 8;
// Passed to KsCreateMatrixStack when the reader opens.
constexpr int32_t kJointStackCapacity = 8;
// What one outermost read may make, in items: a vertex, a triangle of a polygon, a
// thirty-second of a clump; each charged again when it is copied (queued, instanced, merged).
// A sphere at the largest size this leaves peaks near 175 MB, and so does a short script that
// doubles a prototype again and again: no script of a few lines takes a read past 256 MB.
constexpr int64_t kReadBudget = int64_t{1} << 21;
// What resetReadBudget fills the budget with. Only setReadBudgetLimit changes it; a negative limit
// puts back kReadBudget, which is 2,097,152 items.
int64_t gReadBudgetLimit = kReadBudget;

// Frees only the slot array and the record. The clumps in the slots must already be destroyed, as
// KsDestroyClumpFrame does before calling this.
void freeFrameMemory(KsClumpFrame* frame) {
    ks::release(frame->clumps);
    ks::release(frame);
}

// The clump is destroyed only once "protoend" has set it; before that it is null and skipped.
void freePrototype(KsPrototype* p) {
    ks::release(p->name);
    if (p->clump != nullptr) KsDestroyClump(p->clump);
    ks::release(p);
}

// The floor of an end statement: one above the level the innermost frame or model pushed
// from, else where the read started.
int32_t stackFloor(int32_t KsClumpFrame::*frameDepth, int32_t KsScriptContext::*modelBase,
                   int32_t KsScriptContext::*readDepth) {
    // The member pointers let one body serve all three stacks. With a frame depth of 3 the floor
    // is 4. With no frame, or a frame depth of -1, and an open model whose base is 2, it is 3.
    // Otherwise it is the read's start depth, and -1, as in the base context, gives 0.
    const KsScriptContext* c = gState.lastContext;
    if (c == nullptr) return 0;
    if (c->lastFrame != nullptr && c->lastFrame->*frameDepth >= 0) return c->lastFrame->*frameDepth + 1;
    if (c->modelOpen != 0 && c->*modelBase >= 0) return c->*modelBase + 1;
    return c->*readDepth >= 0 ? c->*readDepth : 0;
}

}  // namespace

namespace ks {

KsScriptReaderState& scriptReaderState() { return gState; }

int32_t openClumpFrameCount() {
    int32_t n = 0;
    // All contexts are counted, so frames opened by nested include reads add to those of the reads
    // around them.
    for (const KsScriptContext* c = gState.firstContext; c != nullptr; c = c->next) n += KsCountClumpFrames(c);
    return n;
}

int32_t modelStackFloor() {
    return stackFloor(&KsClumpFrame::modelStackDepth, &KsScriptContext::modelStackBase,
                      &KsScriptContext::readModelDepth);
}
int32_t jointStackFloor() {
    return stackFloor(&KsClumpFrame::jointStackDepth, &KsScriptContext::jointStackBase,
                      &KsScriptContext::readJointDepth);
}
int32_t materialStackFloor() {
    return stackFloor(&KsClumpFrame::materialStackDepth, &KsScriptContext::materialStackBase,
                      &KsScriptContext::readMaterialDepth);
}

// A depth of -1 means "not recorded", so nothing is popped.
void popModelStackTo(int32_t depth) {
    if (depth < 0) return;
    while (KsGetModelStackTopIndex() > depth) KsPopModelMatrix();
}

// Also does nothing while the reader has no joint stack, that is, before an open or after a close.
void popJointStackTo(int32_t depth) {
    if (depth < 0 || gState.jointStack == nullptr) return;
    while (KsGetMatrixStackTopIndex(gState.jointStack) > depth) KsPopMatrixStack(gState.jointStack);
}

// Also does nothing while the library has no current material.
void popMaterialStackTo(int32_t depth) {
    if (depth < 0 || KsCurrentMaterial() == nullptr) return;
    while (KsGetMaterialStackDepth() > depth) KsPopMaterial();
}

// A negative count fails as well as one larger than what is left, and a failed charge takes
// nothing. With 100 items left, charging 40 leaves 60; charging 70 after that fails and still
// leaves 60.
bool chargeReadBudget(int64_t items) {
    if (items >= 0 && items <= gState.readBudget) {
        gState.readBudget -= items;
        return true;
    }
    KsSetError(KS_E_OUT_OF_MEMORY, items);
    return false;
}

// The same test as chargeReadBudget, but nothing is taken and no error is set.
bool readBudgetCovers(int64_t items) { return items >= 0 && items <= gState.readBudget; }

void resetReadBudget() { gState.readBudget = gReadBudgetLimit; }

void setReadBudgetLimit(int64_t items) { gReadBudgetLimit = items >= 0 ? items : kReadBudget; }

int32_t textureDitheringSetting() { return KsGetTextureDithering(); }
void restoreTextureDithering(int32_t value) { KsSetTextureDithering(value); }
int32_t textureGammaSetting() { return KsGetTextureGammaCorrection(); }
void restoreTextureGamma(int32_t value) { KsSetTextureGammaCorrection(value); }

}  // namespace ks

//------------------------------------------------------------------------------------------
// Clump frames
//------------------------------------------------------------------------------------------

KsClumpFrame* KsCreateClumpFrame(void) {
    // The three depths start at -1, so a frame destroyed before its begin records them pops no
    // stack. The zeroed slot array keeps unused slots null.
    auto* frame = ks::allocateRecord<KsClumpFrame>();
    if (frame == nullptr) return nullptr;
    frame->clumps = static_cast<KsClump**>(ks::allocateZeroed(kFrameSlots * sizeof(KsClump*)));
    if (frame->clumps == nullptr) {
        ks::release(frame);
        return nullptr;
    }
    KsSetMatrixIdentityUnchecked(&frame->modelling);
    KsSetMatrixIdentityUnchecked(&frame->joint);
    frame->modelStackDepth = frame->jointStackDepth = frame->materialStackDepth = -1;
    frame->capacity = kFrameSlots;
    frame->lastIndex = -1;
    return frame;
}

// Slots that never received a clump (a creation that failed) are null and skipped.
int32_t KsDestroyClumpFrame(KsClumpFrame* frame) {
    // Returns -1 for null too. Clumps are destroyed before the stacks are popped back to the
    // depths the frame recorded.
    if (frame == nullptr) return -1;
    for (int32_t i = 0; i <= frame->lastIndex; ++i) {
        if (frame->clumps[i] != nullptr) KsDestroyClump(frame->clumps[i]);
    }
    ks::popModelStackTo(frame->modelStackDepth);
    ks::popJointStackTo(frame->jointStackDepth);
    ks::popMaterialStackTo(frame->materialStackDepth);
    freeFrameMemory(frame);
    return -1;
}

// The new frame becomes the innermost one. Frames link only outward through enclosing, so
// firstFrame is set only when the list was empty.
KsClumpFrame* KsAppendClumpFrame(KsScriptContext* context) {
    KsClumpFrame* frame = KsCreateClumpFrame();
    if (frame == nullptr) return nullptr;
    frame->enclosing = context->lastFrame;
    if (context->firstFrame == nullptr) context->firstFrame = frame;
    context->lastFrame = frame;
    return frame;
}

// The frame is unlinked before it is destroyed. firstFrame is cleared once the outermost frame
// goes.
int32_t KsPopClumpFrame(KsScriptContext* context) {
    KsClumpFrame* frame = context->lastFrame;
    if (frame == nullptr) {
        KsSetError(KS_E_NOTHING_TO_END);
        return 0;
    }
    context->lastFrame = frame->enclosing;
    if (context->lastFrame == nullptr) context->firstFrame = nullptr;
    return KsDestroyClumpFrame(frame);
}

int32_t KsDestroyClumpFrames(KsScriptContext* context) {
    while (context->lastFrame != nullptr) KsPopClumpFrame(context);
    return -1;
}

int32_t KsCountClumpFrames(const KsScriptContext* context) {
    int32_t n = 0;
    for (const KsClumpFrame* f = context->lastFrame; f != nullptr; f = f->enclosing) ++n;
    return n;
}

// Growth is computed in 64 bits so that a capacity beyond INT32_MAX is refused rather than
// wrapped; a frame at capacity 8 grows to 12. On refusal the frame is left as it was. Each new
// slot, and the slot handed out, is null, so a failed creation leaves nothing for destruction to
// free.
int32_t KsAddClumpFrameSlot(KsClumpFrame* frame) {
    const int32_t index = frame->lastIndex + 1;
    if (index >= frame->capacity) {
        const int64_t capacity = int64_t{frame->capacity} + frame->capacity / 2;
        const int64_t bytes = capacity * static_cast<int64_t>(sizeof(KsClump*));
        if (capacity > INT32_MAX) {
            KsSetError(KS_E_OUT_OF_MEMORY, bytes);
            return -1;
        }
        auto* grown = static_cast<KsClump**>(ks::reallocate(frame->clumps, static_cast<size_t>(bytes)));
        if (grown == nullptr) return -1;
        for (int64_t i = frame->capacity; i < capacity; ++i) grown[i] = nullptr;
        frame->clumps = grown;
        frame->capacity = static_cast<int32_t>(capacity);
    }
    frame->clumps[index] = nullptr;
    frame->lastIndex = index;
    return index;
}

int32_t KsDropClumpFrameSlot(KsClumpFrame* frame) {
    // Returns 0 when no slot is in use. Otherwise the last slot's clump, if any, is destroyed and
    // the slot count shrinks by one.
    if (frame->lastIndex < 0 || frame->lastIndex >= frame->capacity) return 0;
    KsClump*& slot = frame->clumps[frame->lastIndex];
    if (slot != nullptr) KsDestroyClump(slot);
    slot = nullptr;
    --frame->lastIndex;
    return -1;
}

//------------------------------------------------------------------------------------------
// Prototypes
//------------------------------------------------------------------------------------------

KsPrototype* KsCreatePrototype(const char* name) {
    // The name must not be null. The copy includes the terminating NUL, so it is length + 1 bytes.
    const size_t length = std::strlen(name);
    auto* p = ks::allocateRecord<KsPrototype>();
    if (p == nullptr) return nullptr;
    p->name = static_cast<char*>(ks::allocate(length + 1));
    if (p->name == nullptr) {
        ks::release(p);
        return nullptr;
    }
    std::memcpy(p->name, name, length + 1);
    return p;
}

KsPrototype* KsAddPrototype(KsPrototype** list, const char* name) {
    KsPrototype* p = KsCreatePrototype(name);
    if (p == nullptr) return nullptr;
    // Added at the front. A duplicate name is allowed: it hides the older prototype, which stays
    // in the list until it is popped or destroyed.
    p->next = *list;
    *list = p;
    return p;
}

KsPrototype* KsFindPrototype(KsPrototype* list, const char* name) {
    for (KsPrototype* p = list; p != nullptr; p = p->next) {
        if (std::strcmp(p->name, name) == 0) return p;
    }
    return nullptr;
}

// Each pop moves the head on, so the loop ends at the empty list.
int32_t KsDestroyPrototypes(KsPrototype** list) {
    while (*list != nullptr) KsPopPrototype(list);
    return -1;
}

int32_t KsPopPrototype(KsPrototype** list) {
    KsPrototype* p = *list;
    // Unlike KsPopClumpFrame, an empty list is not an error here.
    if (p == nullptr) return -1;
    *list = p->next;
    freePrototype(p);
    return -1;
}

//------------------------------------------------------------------------------------------
// Contexts
//------------------------------------------------------------------------------------------

KsScriptContext* KsCreateScriptContext(void) {
    auto* c = ks::allocateRecord<KsScriptContext>();
    if (c == nullptr) return nullptr;
    // A base or depth of -1 means "not recorded", so a reset of a context that never opened a
    // model or started a read pops no stack.
    c->modelStackBase = c->jointStackBase = c->materialStackBase = -1;
    c->lineNumber = -1;
    // The settings in force now are what a reset puts back when the read that uses this context
    // ends.
    c->savedTrace = KsGetScriptTrace();
    c->savedDithering = ks::textureDitheringSetting();
    c->savedGamma = ks::textureGammaSetting();
    c->readModelDepth = c->readJointDepth = c->readMaterialDepth = -1;
    return c;
}

KsScriptContext* KsPushScriptContext(void) {
    KsScriptContext* c = KsCreateScriptContext();
    if (c == nullptr) return nullptr;
    // Appended at the tail, and the tail is the current context.
    c->prev = gState.lastContext;
    if (gState.lastContext != nullptr) gState.lastContext->next = c;
    else gState.firstContext = c;
    gState.lastContext = c;
    return c;
}

int32_t KsResetScriptContext(KsScriptContext* c) {
    // Frames go first because their recorded depths lie above the model's bases, so their pops
    // come before the model's. The read's start depths come last, as the lowest floor.
    KsDestroyClumpFrames(c);
    KsDestroyPrototypes(&c->prototypes);
    if (c->modelOpen != 0) {
        ks::popModelStackTo(c->modelStackBase);
        ks::popJointStackTo(c->jointStackBase);
        ks::popMaterialStackTo(c->materialStackBase);
        c->modelStackBase = c->jointStackBase = c->materialStackBase = -1;
    }
    ks::popModelStackTo(c->readModelDepth);
    ks::popJointStackTo(c->readJointDepth);
    ks::popMaterialStackTo(c->readMaterialDepth);
    if (c->result != nullptr) KsDestroyClump(c->result);
    c->result = nullptr;
    c->lineNumber = -1;
    c->modelOpen = 0;
    c->protoOpen = 0;
    if (c->savedTrace != 0) KsSetScriptTrace(c->savedTrace);
    if (c->savedDithering != 0) ks::restoreTextureDithering(c->savedDithering);
    if (c->savedGamma != 0) ks::restoreTextureGamma(c->savedGamma);
    // Zeroing the saved values makes the restores above happen only once, which is why a second
    // reset changes nothing.
    c->savedTrace = c->modelTrace = 0;
    c->savedDithering = c->modelDithering = 0;
    c->savedGamma = c->modelGamma = 0;
    return -1;
}

int32_t KsPopScriptContext(void) {
    // Only the current context, the tail, can be popped. It is unlinked first, then destroyed.
    KsScriptContext* c = gState.lastContext;
    if (c == nullptr) {
        KsSetError(KS_E_NOTHING_TO_END);
        return 0;
    }
    gState.lastContext = c->prev;
    if (c->prev != nullptr) c->prev->next = nullptr;
    else gState.firstContext = nullptr;
    return KsDestroyScriptContext(c);
}

int32_t KsDestroyScriptContext(KsScriptContext* c) {
    if (c == nullptr) return -1;
    KsResetScriptContext(c);
    ks::release(c);
    return -1;
}

// From the head on, as the list keeps them; each is unlinked before it is destroyed.
int32_t KsDestroyScriptContexts(void) {
    // Each context is unlinked from the head before it is destroyed, so the list stays consistent
    // while the reset runs.
    while (gState.firstContext != nullptr) {
        KsScriptContext* c = gState.firstContext;
        gState.firstContext = c->next;
        if (gState.firstContext != nullptr) gState.firstContext->prev = nullptr;
        else gState.lastContext = nullptr;
        KsDestroyScriptContext(c);
    }
    return -1;
}

int32_t KsCountScriptContexts(void) {
    int32_t n = 0;
    for (const KsScriptContext* c = gState.firstContext; c != nullptr; c = c->next) ++n;
    return n;
}

// The tail of the list, which is null while the reader is closed.
KsScriptContext* KsGetScriptContext(void) { return gState.lastContext; }

namespace {

// The base context never reads, so it keeps no settings to put back: closing the library must
// not undo trace or texture settings the application made after the open.
int32_t pushBaseContext() {
    // The base context is the list's first entry, so a read pushed after it makes the count 2.
    KsScriptContext* base = KsPushScriptContext();
    if (base == nullptr) return 0;
    base->savedTrace = base->savedDithering = base->savedGamma = 0;
    return -1;
}

}  // namespace

int32_t KsOpenScriptReader(void) {
    // The close comes first, so an open of an open reader does not leak its contexts or its joint
    // stack. If the stack cannot be made, the reader stays closed.
    KsCloseScriptReader();
    gState.jointStack = KsCreateMatrixStack(kJointStackCapacity);
    if (gState.jointStack == nullptr) return 0;
    gState.bulkBuildFlag = 0;
    ks::resetReadBudget();
    return pushBaseContext();
}

// Every context is destroyed (not merely unlinked), so nothing they held leaks.
int32_t KsResetScriptReader(void) {
    // Unlike a close, this keeps the joint stack.
    KsDestroyScriptContexts();
    gState.bulkBuildFlag = 0;
    return pushBaseContext();
}

int32_t KsCloseScriptReader(void) {
    KsDestroyScriptContexts();
    KsDestroyMatrixStack(gState.jointStack);
    // Cleared so that a later open or close finds no stack and the joint-stack helpers skip it.
    gState.jointStack = nullptr;
    return -1;
}
