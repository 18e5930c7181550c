// files/script_writer.h: the parts of the script writer, for the library's own modules and
// tests. Each returns -1 (or its object) on success and 0 (or null) on a failure it raised.
#ifndef KESTRINE_FILES_SCRIPT_WRITER_H
#define KESTRINE_FILES_SCRIPT_WRITER_H

#include <cstdint>
#include <cstdio>

#include "kestrine.h"

int32_t KsWriteClumpBlock(FILE* stream, int32_t indent, KsClump* clump);   // with its children
// The material's lines; with a previous material only those that differ, after which the
// previous material matches.
int32_t KsWriteMaterialState(FILE* stream, int32_t indent, const KsMaterial* material, KsMaterial* previous);
KsPolygon* KsWritePolygonLine(KsPolygon* polygon, intptr_t target);   // target: indentation and stream
int32_t KsWriteTextureModeWords(FILE* stream, int32_t modes);
int32_t KsWriteHintWords(FILE* stream, int32_t hints);
int32_t KsWriteIndent(FILE* stream, int32_t n);   // 0; -1 when a write failed

#endif
