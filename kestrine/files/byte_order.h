// files/byte_order.h: the byte-order helpers of the binary shape and image files, whose
// multi-byte words are stored most significant byte first.
#ifndef KESTRINE_FILES_BYTE_ORDER_H
#define KESTRINE_FILES_BYTE_ORDER_H

#include <cstdint>
#include <cstdio>

// Reverses the bytes of each whole item (2 or 4 bytes) of the buffer; item size 1 leaves it;
// any other size raises KS_E_BAD_ITEM_SIZE.
void KsSwapByteOrder(void* buffer, int32_t byteCount, int32_t itemSize);
// Reads up to byteCount bytes of big-endian items into host order; the bytes read. Nothing
// read raises KS_E_READ_FAILED; bytes past a short read are zero.
int32_t KsReadBigEndian(FILE* stream, void* buffer, int32_t byteCount, int32_t itemSize);
// Writes the host-order items big-endian; the buffer is unchanged afterwards. The bytes
// written; nothing written raises KS_E_WRITE_FAILED.
int32_t KsWriteBigEndian(FILE* stream, void* buffer, int32_t byteCount, int32_t itemSize);

#endif
