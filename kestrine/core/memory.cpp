// core/memory.cpp: heap calls with the library's out-of-memory report, and the test switch
// that makes one chosen allocation fail.
#include "core/memory.h"

#include <cstdlib>

#include "kestrine.h"

namespace {
int32_t gFailCountdown = -1;   // allocations left before the one that fails; -1: never

bool shouldFail() {
    if (gFailCountdown < 0) return false;
    if (gFailCountdown-- > 0) return false;
    return true;   // the countdown is now -1: only this one fails
}

void* checked(void* block) {
    if (block == nullptr) KsSetError(KS_E_OUT_OF_MEMORY);
    return block;
}
}  // namespace

namespace ks {

void* allocate(size_t bytes) {
    return checked(shouldFail() ? nullptr : std::malloc(bytes == 0 ? 1 : bytes));
}

void* allocateZeroed(size_t bytes) {
    return checked(shouldFail() ? nullptr : std::calloc(1, bytes == 0 ? 1 : bytes));
}

void* reallocate(void* block, size_t bytes) {
    return checked(shouldFail() ? nullptr : std::realloc(block, bytes == 0 ? 1 : bytes));
}

void release(void* block) { std::free(block); }

void failAllocationAfter(int32_t successes) { gFailCountdown = successes; }

}  // namespace ks
