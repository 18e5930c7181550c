// core/matrix_stack.cpp: growable stacks of matrices, and the library's two global stacks (the
// model stack the script reader composes transforms on, and the application's scratch stack).
// A stack owns every matrix in its array; matrices above the top are kept after a pop so that
// a later push to the same depth reuses them without allocating. Used entries always come
// before the null ones.
#include "core/memory.h"
#include "kestrine.h"

namespace {

constexpr int32_t kGlobalStackCapacity = 16;

struct MatrixStackState {
    KsMatrixStack* model = nullptr;
    KsMatrixStack* application = nullptr;
};
MatrixStackState gStacks;   // made at open, destroyed at close

// Releases the matrices from entry `first` up to the capacity or the first null entry,
// clearing their entries.
void releaseFrom(KsMatrixStack* stack, int32_t first) {
    for (int32_t i = first; i < stack->capacity && stack->items[i] != nullptr; ++i) {
        ks::release(stack->items[i]);
        stack->items[i] = nullptr;
    }
}

// Grows the pointer array by half its capacity, and by at least one entry so that a stack
// trimmed to its bottom entry can grow too. The new entries are null.
bool grow(KsMatrixStack* stack) {
    const int32_t extra = stack->capacity / 2 > 0 ? stack->capacity / 2 : 1;
    const int64_t capacity = int64_t{stack->capacity} + extra;
    if (capacity > INT32_MAX / static_cast<int64_t>(sizeof(KsMatrix*))) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return false;
    }
    auto* items = static_cast<KsMatrix**>(
        ks::reallocate(stack->items, static_cast<size_t>(capacity) * sizeof(KsMatrix*)));
    if (items == nullptr) return false;
    for (int64_t i = stack->capacity; i < capacity; ++i) items[i] = nullptr;
    stack->items = items;
    stack->capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

KsMatrixStack* KsCreateMatrixStack(int32_t capacity) {
    if (capacity < 1) capacity = 1;   // the bottom entry always exists
    auto* stack = ks::allocateRecord<KsMatrixStack>();
    if (stack == nullptr) return nullptr;
    stack->items = static_cast<KsMatrix**>(
        ks::allocateZeroed(static_cast<size_t>(capacity) * sizeof(KsMatrix*)));
    if (stack->items == nullptr) {
        ks::release(stack);
        return nullptr;
    }
    stack->items[0] = KsCreateMatrix();
    if (stack->items[0] == nullptr) {
        ks::release(stack->items);
        ks::release(stack);
        return nullptr;
    }
    stack->capacity = capacity;
    stack->top = 0;
    return stack;
}

void KsDestroyMatrixStack(KsMatrixStack* stack) {
    if (stack == nullptr) return;
    releaseFrom(stack, 0);
    ks::release(stack->items);
    ks::release(stack);
}

// A failed push leaves the stack as it was (a grown array stays grown, which is harmless).
KsMatrix* KsPushMatrixStack(KsMatrixStack* stack) {
    const int32_t top = stack->top + 1;
    if (top >= stack->capacity && !grow(stack)) return nullptr;
    const KsMatrix* below = stack->items[top - 1];
    if (stack->items[top] != nullptr) {
        KsCopyMatrixUnchecked(below, stack->items[top]);
    } else {
        stack->items[top] = KsDuplicateMatrix(below);
        if (stack->items[top] == nullptr) return nullptr;
    }
    stack->top = top;
    return stack->items[top];
}

KsMatrix* KsPopMatrixStack(KsMatrixStack* stack) {
    if (stack->top > 0) --stack->top;
    return stack->items[stack->top];
}

KsMatrix* KsGetMatrixStackTop(KsMatrixStack* stack) { return stack->items[stack->top]; }

int32_t KsGetMatrixStackTopIndex(const KsMatrixStack* stack) { return stack->top; }

int32_t KsGetMatrixStackDepth(const KsMatrixStack* stack) { return stack->top + 1; }

// Shrinking the array should not fail; when it does the larger array is kept and no code is
// raised (one that was already pending stays).
void KsTrimMatrixStack(KsMatrixStack* stack) {
    releaseFrom(stack, stack->top + 1);
    const int32_t capacity = stack->top + 1;
    const bool pending = KsGetError() != 0;
    auto* items = static_cast<KsMatrix**>(
        ks::reallocate(stack->items, static_cast<size_t>(capacity) * sizeof(KsMatrix*)));
    if (items == nullptr) {
        if (!pending) KsGetAndClearError();
        return;
    }
    stack->items = items;
    stack->capacity = capacity;
}

// ---- The library's global stacks ----------------------------------------------------------

// Stacks left by an open that failed without a close are released first.
int32_t KsOpenMatrixStacks(void) {
    KsCloseMatrixStacks();
    gStacks.model = KsCreateMatrixStack(kGlobalStackCapacity);
    if (gStacks.model == nullptr) return 0;
    gStacks.application = KsCreateMatrixStack(kGlobalStackCapacity);
    if (gStacks.application == nullptr) return 0;
    return -1;
}

void KsCloseMatrixStacks(void) {
    KsDestroyMatrixStack(gStacks.model);
    gStacks.model = nullptr;
    KsDestroyMatrixStack(gStacks.application);
    gStacks.application = nullptr;
}

KsMatrix* KsPushModelMatrix(void) {
    return gStacks.model != nullptr ? KsPushMatrixStack(gStacks.model) : nullptr;
}

KsMatrix* KsGetModelMatrix(void) {
    return gStacks.model != nullptr ? KsGetMatrixStackTop(gStacks.model) : nullptr;
}

KsMatrix* KsPopModelMatrix(void) {
    return gStacks.model != nullptr ? KsPopMatrixStack(gStacks.model) : nullptr;
}

int32_t KsGetModelStackTopIndex(void) {
    return gStacks.model != nullptr ? KsGetMatrixStackTopIndex(gStacks.model) : 0;
}

KsMatrix* KsPushMatrix(void) {
    return gStacks.application != nullptr ? KsPushMatrixStack(gStacks.application) : nullptr;
}

KsMatrix* KsGetTopMatrix(void) {
    return gStacks.application != nullptr ? KsGetMatrixStackTop(gStacks.application) : nullptr;
}

KsMatrix* KsGetCurrentMatrix(void) { return KsGetTopMatrix(); }

KsMatrix* KsPopMatrix(void) {
    return gStacks.application != nullptr ? KsPopMatrixStack(gStacks.application) : nullptr;
}

KsMatrix* KsPopCurrentMatrix(void) { return KsPopMatrix(); }
