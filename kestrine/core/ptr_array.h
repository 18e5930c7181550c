// core/ptr_array.h: operations on KsPtrArray, the library's growable list of pointers. The
// clumps keep their polygon lists in them and every polygon iterator takes its snapshot in
// one. Operations that can grow an array return its (possibly moved) address, or null when
// the growth failed; the old array is then still valid and unchanged.
#ifndef KESTRINE_CORE_PTR_ARRAY_H
#define KESTRINE_CORE_PTR_ARRAY_H

#include "kestrine.h"

KsPtrArray* KsCreatePtrArray(int32_t capacity);              // 8 when 8 or less; null: out of memory
void KsDestroyPtrArray(KsPtrArray* array);                   // null is ignored; items untouched
KsPtrArray* KsGrowPtrArray(KsPtrArray* array);               // capacity + (capacity + 1) / 4; null: old kept
KsPtrArray* KsAppendPtr(KsPtrArray* array, void* item);      // grows when full; null: old kept
KsPtrArray* KsRemovePtr(KsPtrArray* array, void* item);      // unordered: the last item fills the hole
void KsRemovePtrOrdered(KsPtrArray* array, void* item);      // first occurrence; order kept
int16_t* KsMapPtrArrayIndices(const KsPtrArray* a, const KsPtrArray* b);  // slot in a of each item of b
void KsPermutePtrs(const KsPtrArray* source, const int16_t* index, KsPtrArray* destination);

#endif
