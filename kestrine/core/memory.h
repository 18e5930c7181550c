// core/memory.h: the library's heap calls. Every object is a heap block from the standard
// heap; a failed allocation raises KS_E_OUT_OF_MEMORY here, so callers only test for null.
#ifndef KESTRINE_CORE_MEMORY_H
#define KESTRINE_CORE_MEMORY_H

#include <cstddef>
#include <cstdint>

namespace ks {

void* allocate(size_t bytes);                 // uninitialised; null with KS_E_OUT_OF_MEMORY
void* allocateZeroed(size_t bytes);           // zero-filled; null with KS_E_OUT_OF_MEMORY
void* reallocate(void* block, size_t bytes);  // null with KS_E_OUT_OF_MEMORY, block kept
void release(void* block);                    // null is fine

template <class T>
T* allocateRecord() { return static_cast<T*>(allocateZeroed(sizeof(T))); }

// For tests: make the allocation after `successes` more succeed fail, once; -1 disarms.
void failAllocationAfter(int32_t successes);

}  // namespace ks

#endif
