// files/byte_order.cpp: conversion between host order and the big-endian words of binary
// files. The file side is always most significant byte first; the host side is whatever the
// machine uses, so the conversion is a swap on little-endian hosts and nothing otherwise.
#include "files/byte_order.h"

#include <algorithm>
#include <bit>
#include <cstring>

#include "kestrine.h"

namespace {

void toHostOrder(void* buffer, int32_t byteCount, int32_t itemSize) {
    if constexpr (std::endian::native == std::endian::little) {
        KsSwapByteOrder(buffer, byteCount, itemSize);
    } else if (itemSize != 1 && itemSize != 2 && itemSize != 4) {
        KsSetError(KS_E_BAD_ITEM_SIZE, itemSize);
    }
}

}  // namespace

void KsSwapByteOrder(void* buffer, int32_t byteCount, int32_t itemSize) {
    if (itemSize == 1) return;
    if (itemSize != 2 && itemSize != 4) {
        KsSetError(KS_E_BAD_ITEM_SIZE, itemSize);
        return;
    }
    if (buffer == nullptr || byteCount <= 0) return;
    auto* bytes = static_cast<uint8_t*>(buffer);
    const int32_t items = byteCount / itemSize;   // a partial last item stays as it is
    for (int32_t i = 0; i < items; ++i) std::reverse(bytes + i * itemSize, bytes + (i + 1) * itemSize);
}

int32_t KsReadBigEndian(FILE* stream, void* buffer, int32_t byteCount, int32_t itemSize) {
    if (stream == nullptr || buffer == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (byteCount <= 0) return 0;
    const size_t got = std::fread(buffer, 1, static_cast<size_t>(byteCount), stream);
    if (got == 0) {
        KsSetError(KS_E_READ_FAILED);
        return 0;
    }
    // The caller decides whether a short read is acceptable; what was not read is zero rather
    // than whatever the buffer held.
    std::memset(static_cast<uint8_t*>(buffer) + got, 0, static_cast<size_t>(byteCount) - got);
    toHostOrder(buffer, byteCount, itemSize);
    return static_cast<int32_t>(got);
}

int32_t KsWriteBigEndian(FILE* stream, void* buffer, int32_t byteCount, int32_t itemSize) {
    if (stream == nullptr || buffer == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (byteCount <= 0) return 0;
    toHostOrder(buffer, byteCount, itemSize);   // its own inverse: file order for the write
    const size_t put = std::fwrite(buffer, 1, static_cast<size_t>(byteCount), stream);
    toHostOrder(buffer, byteCount, itemSize);   // and back: the caller's data is unchanged
    if (put == 0) KsSetError(KS_E_WRITE_FAILED);
    return static_cast<int32_t>(put);
}
