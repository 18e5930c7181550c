// core/shape_stream.h: the bodies of shape files, read from and written to open streams: the
// counted text form (vertex lines, then polygon lines) and the big-endian binary form (vertex
// records, the eight box corners first, then polygon records). The file header ahead of a
// binary body is read by the shape-file code; the binary writer writes it.
//
// The clump readers take over the vertex array they are given: the clump owns it, and on
// every failure it is released.
#ifndef KESTRINE_CORE_SHAPE_STREAM_H
#define KESTRINE_CORE_SHAPE_STREAM_H

#include <cstdio>

#include "kestrine.h"

constexpr int32_t KS_SHAPE_MAGIC = 0x41425248;       // "ABRH"
constexpr int32_t KS_SHAPE_VERSION_TAG = 0x564E;     // "VN", the high half of the version word

// A free-standing array of nv user vertices read as text; null (KS_E_READ_FAILED) when a
// vertex cannot be read or nv is negative or more than the stream can hold.
KsVertexArray* KsReadVertexArrayText(FILE* stream, int32_t nv);
// An array of count records (corners included) of a binary body of format -1, 0 or 1; null
// with KS_E_BAD_FORMAT_VERSION or KS_E_READ_FAILED. The corners are widened to every vertex.
KsVertexArray* KsReadVertexArrayBinary(FILE* stream, int32_t count, int32_t format);
KsPolygon* KsReadPolygonText(FILE* stream, KsVertexArray* array);     // not attached; null on failure
KsPolygon* KsReadPolygonBinary(FILE* stream, KsVertexArray* array);   // not attached; null on failure
KsClump* KsReadClumpText(FILE* stream, KsVertexArray* array, int32_t np);   // null on failure
KsClump* KsReadClumpBinary(FILE* stream, KsVertexArray* array, int32_t np, int32_t format);
int32_t KsReadClumpOrderHook(KsClump* clump, FILE* stream, int32_t format);   // reads nothing; -1

int32_t KsWriteVertexArrayText(KsVertexArray* array, FILE* stream);     // -1; 0 on a write failure
int32_t KsWriteVertexArrayBinary(KsVertexArray* array, FILE* stream);   // -1; 0 with KS_E_WRITE_FAILED
// Polygon callbacks of the writers (the data word is the stream): the polygon, or null with
// KS_E_WRITE_FAILED.
KsPolygon* KsWritePolygonText(KsPolygon* polygon, intptr_t stream);
KsPolygon* KsWritePolygonBinary(KsPolygon* polygon, intptr_t stream);
int32_t KsWriteClumpOrderHook(KsClump* clump, FILE* stream);   // writes nothing; -1

#endif
