// core/ptr_array.cpp: KsPtrArray, a count, a capacity and the item slots in one heap block.
// The drawing loops read the items directly, so they stay contiguous; growth by about a
// quarter keeps resizes rare for the lists of large clumps.
#include "core/ptr_array.h"

#include <algorithm>
#include <cstddef>
#include <functional>

#include "core/memory.h"

namespace {

constexpr int32_t kMinCapacity = 8;

// Block size for a capacity; capacities are int32, so this cannot overflow a 64-bit size_t.
size_t blockBytes(int32_t capacity) {
    return offsetof(KsPtrArray, items) + static_cast<size_t>(capacity) * sizeof(void*);
}

struct SlotOf {            // an item of the first array and the slot it stands in
    void* item;
    int32_t slot;
};

}  // namespace

KsPtrArray* KsCreatePtrArray(int32_t capacity) {
    if (capacity <= kMinCapacity) capacity = kMinCapacity;
    auto* array = static_cast<KsPtrArray*>(ks::allocate(blockBytes(capacity)));
    if (array == nullptr) return nullptr;
    array->count = 0;
    array->capacity = capacity;
    return array;
}

void KsDestroyPtrArray(KsPtrArray* array) { ks::release(array); }

KsPtrArray* KsGrowPtrArray(KsPtrArray* array) {
    const int64_t capacity = int64_t{array->capacity} + (int64_t{array->capacity} + 1) / 4;
    if (capacity > INT32_MAX) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return nullptr;
    }
    const auto wanted = static_cast<int32_t>(capacity);
    auto* grown = static_cast<KsPtrArray*>(ks::reallocate(array, blockBytes(wanted)));
    if (grown == nullptr) return nullptr;   // realloc left the old block as it was
    grown->capacity = wanted;
    return grown;
}

KsPtrArray* KsAppendPtr(KsPtrArray* array, void* item) {
    if (array->count == array->capacity) {
        array = KsGrowPtrArray(array);
        if (array == nullptr) return nullptr;
    }
    array->items[array->count++] = item;
    return array;
}

// Items are unique in every list the library keeps, so one pass over the slots still in use
// finds the item; the one moved into the hole is not looked at again.
KsPtrArray* KsRemovePtr(KsPtrArray* array, void* item) {
    for (int32_t i = 0; i < array->count; ++i) {
        if (array->items[i] != item) continue;
        if (i != array->count - 1) array->items[i] = array->items[array->count - 1];
        --array->count;
    }
    return array;
}

void KsRemovePtrOrdered(KsPtrArray* array, void* item) {
    for (int32_t i = 0; i < array->count; ++i) {
        if (array->items[i] != item) continue;
        std::copy(array->items + i + 1, array->items + array->count, array->items + i);
        --array->count;
        return;
    }
}

// The slot of each of b's items in a, found in a sorted side table of a's items (the items'
// own records are left alone). An item of b that a does not hold maps to -1. Slots above
// 32767 wrap to 16 bits, as the index arrays hold int16.
int16_t* KsMapPtrArrayIndices(const KsPtrArray* a, const KsPtrArray* b) {
    auto* table = static_cast<SlotOf*>(
        ks::allocateZeroed(static_cast<size_t>(a->count) * sizeof(SlotOf)));
    if (table == nullptr) return nullptr;
    auto* result = static_cast<int16_t*>(
        ks::allocateZeroed(static_cast<size_t>(b->count) * sizeof(int16_t)));
    if (result == nullptr) {
        ks::release(table);
        return nullptr;
    }
    for (int32_t i = 0; i < a->count; ++i) table[i] = SlotOf{a->items[i], i};
    auto byItem = [](const SlotOf& l, const SlotOf& r) {
        return std::less<void*>()(l.item, r.item);
    };
    std::sort(table, table + a->count, byItem);
    for (int32_t j = 0; j < b->count; ++j) {
        const SlotOf key{b->items[j], 0};
        const SlotOf* found = std::lower_bound(table, table + a->count, key, byItem);
        const bool present = found != table + a->count && found->item == key.item;
        result[j] = static_cast<int16_t>(present ? found->slot : -1);
    }
    ks::release(table);
    return result;
}

// An index outside the source's items leaves that destination slot as it was.
void KsPermutePtrs(const KsPtrArray* source, const int16_t* index, KsPtrArray* destination) {
    for (int32_t i = 0; i < destination->count; ++i) {
        if (index[i] >= 0 && index[i] < source->count) destination->items[i] = source->items[index[i]];
    }
}
