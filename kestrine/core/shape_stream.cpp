// core/shape_stream.cpp: shape-file bodies. Everything read from a file is checked before it
// is used: counts against what the stream can still hold (and what the records can carry),
// indices against the vertices read, so a damaged file is refused with a read error and never
// makes an oversized allocation or a polygon on a box corner. Text is read and written in the
// C locale, whatever locale the application chose.
#include "core/shape_stream.h"

#include <algorithm>
#include <cstdarg>
#include <cstring>

#include "core/clump.h"
#include "core/clump_geometry.h"
#include "core/memory.h"
#include "core/polygon.h"
#include "core/vertex.h"
#include "files/byte_order.h"
#include "files/script_state.h"
#include "files/tokens.h"

namespace {

// Smallest footprint of one item in a body: "0 0 0" plus a separator; "3 1 2 3" plus a
// separator; a binary polygon record of three indices.
constexpr int64_t kTextVertexBytes = 6;
constexpr int64_t kTextPolygonBytes = 8;
constexpr int64_t kBinaryPolygonBytes = 2 + 3 * 2 + 6 * 4;
// Counts allowed when the stream cannot tell its length (a pipe).
constexpr int64_t kUnknownLengthLimit = 1 << 20;
// Initial room in a new clump's list; it grows from there as polygons arrive.
constexpr int32_t kInitialPolygonRoom = 4096;
constexpr int32_t kRestOfLineSize = 257;             // at most 256 characters and the NUL
constexpr int32_t kLargestStoredIndex = INT16_MAX;   // binary indices are 16-bit

// Bytes between the stream's position and its end; -1 when the stream cannot tell.
int64_t bytesLeft(FILE* stream) {
    const long here = std::ftell(stream);
    if (here < 0 || std::fseek(stream, 0, SEEK_END) != 0) return -1;
    const long end = std::ftell(stream);
    if (std::fseek(stream, here, SEEK_SET) != 0 || end < here) return -1;
    return end - here;
}

// Whether count items of at least itemBytes each (every one but the last followed by at least
// one more byte when `separated`) can still be in the stream. Raises KS_E_READ_FAILED if not.
bool countFits(FILE* stream, int64_t count, int64_t itemBytes, bool separated) {
    const int64_t left = bytesLeft(stream);
    const int64_t needed = count * itemBytes - (separated && count > 0 ? 1 : 0);
    const bool fits = count >= 0 && (left < 0 ? count <= kUnknownLengthLimit : needed <= left);
    if (!fits) KsSetError(KS_E_READ_FAILED);
    return fits;
}

// Whether a polygon may have n vertices. Raises KS_E_TOO_FEW_VERTICES or
// KS_E_TOO_MANY_VERTICES if not.
bool vertexCountFits(int32_t n) {
    if (n < 3) {
        KsSetError(KS_E_TOO_FEW_VERTICES);
        return false;
    }
    if (n > KS_MAX_POLYGON_VERTICES) {
        KsSetError(KS_E_TOO_MANY_VERTICES);
        return false;
    }
    return true;
}

// Whether a 1-based index names one of the `users` vertices read (never a box corner).
// Raises KS_E_BAD_VERTEX_INDEX if not.
bool indexFits(int32_t index, int32_t users) {
    if (index >= 1 && index <= users) return true;
    KsSetError(KS_E_BAD_VERTEX_INDEX);
    return false;
}

// Reads exactly `bytes` big-endian bytes; a short read is a failed one.
bool readWhole(FILE* stream, void* buffer, int32_t bytes, int32_t itemSize) {
    if (KsReadBigEndian(stream, buffer, bytes, itemSize) == bytes) return true;
    KsSetError(KS_E_READ_FAILED);
    return false;
}

bool writeWhole(FILE* stream, void* buffer, int32_t bytes, int32_t itemSize) {
    if (KsWriteBigEndian(stream, buffer, bytes, itemSize) == bytes) return true;
    KsSetError(KS_E_WRITE_FAILED);
    return false;
}

using ks::writeInCLocale;

// Drops what is left of the current line, its newline included.
void skipLine(FILE* stream) {
    int c;
    do c = std::getc(stream);
    while (c != '\n' && c != EOF);
}

// A clump for a body's polygons that owns the array; the array is released when the clump
// cannot be made.
KsClump* clumpFor(KsVertexArray* array, int32_t np) {
    KsClump* clump = KsAllocClump(std::min(np, kInitialPolygonRoom));
    if (clump == nullptr) {
        KsDestroyVertexArray(array);
        return nullptr;
    }
    clump->vertices = array;
    array->owner = clump;
    return clump;
}

// The precomputed polygon order of a clump just read; false when it cannot be built.
bool buildOrder(KsClump* clump) { return KsBuildClumpOrder(clump) != 0; }

// Attaches a polygon just read; a null polygon or a refused attach ends the read.
bool attachRead(KsClump* clump, KsPolygon* polygon) {
    if (polygon == nullptr) return false;
    if (KsAttachPolygon(clump, polygon) != 0) return true;
    KsDestroyPolygon(polygon);
    return false;
}

}  // namespace

//------------------------------------------------------------------------------------------
// Counted text form
//------------------------------------------------------------------------------------------

KsVertexArray* KsReadVertexArrayText(FILE* stream, int32_t nv) {
    if (!countFits(stream, nv, kTextVertexBytes, true)) return nullptr;
    KsVertexArray* array = KsCreateVertexArray(nv);
    if (array == nullptr) return nullptr;
    for (int32_t k = 0; k < nv; ++k) {
        double xyz[3];
        for (double& c : xyz) {
            if (KsScanDouble(stream, &c) == 0) {
                KsSetError(KS_E_READ_FAILED);
                KsDestroyVertexArray(array);
                return nullptr;
            }
        }
        KsVertexArrayAdd(array, ks::fixedFromReal(xyz[0]), ks::fixedFromReal(xyz[1]),
                         ks::fixedFromReal(xyz[2]));
    }
    return array;
}

// A polygon line: its vertex count, the indices, then on the same line six numbers for the
// surface and colour. Without them the polygon keeps the current material.
KsPolygon* KsReadPolygonText(FILE* stream, KsVertexArray* array) {
    int32_t n = 0;
    if (KsScanInt(stream, &n) == 0) {
        KsSetError(KS_E_READ_FAILED);
        return nullptr;
    }
    if (!vertexCountFits(n)) return nullptr;
    const int32_t users = array->count - KS_CORNER_COUNT;
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    for (int32_t i = 0; i < n; ++i) {
        if (KsScanInt(stream, &indices[i]) == 0) {
            KsSetError(KS_E_READ_FAILED);
            return nullptr;
        }
        if (!indexFits(indices[i], users)) return nullptr;
    }
    KsPolygon* polygon = KsCreatePolygon(n, array, indices);
    if (polygon == nullptr) return nullptr;

    char line[kRestOfLineSize];
    if (std::fgets(line, sizeof line, stream) == nullptr) return polygon;
    if (std::strchr(line, '\n') == nullptr) skipLine(stream);   // a longer line: its tail goes
    KsFixed values[6];
    const char* p = line;
    for (KsFixed& value : values) {
        double d;
        if (!ks::parseReal(p, &d, &p)) return polygon;
        value = ks::fixedFromReal(d);
    }
    KsSetMaterialSurface(&polygon->material, values[0], values[1], values[2]);
    KsSetMaterialColor(&polygon->material, values[3], values[4], values[5]);
    return polygon;
}

// The polygons are attached in bulk and completed once at the end. The bulk-build flag is
// put back as it was found, so a body read inside another build leaves that build running.
KsClump* KsReadClumpText(FILE* stream, KsVertexArray* array, int32_t np) {
    if (!countFits(stream, np, kTextPolygonBytes, true)) {
        KsDestroyVertexArray(array);
        return nullptr;
    }
    KsClump* clump = clumpFor(array, np);
    if (clump == nullptr) return nullptr;
    ks::BulkBuildScope bulk(1);
    ++clump->orderDeferDepth;
    for (int32_t i = 0; i < np; ++i) {
        if (!attachRead(clump, KsReadPolygonText(stream, clump->vertices))) {
            KsDestroyClump(clump);
            return nullptr;
        }
    }
    bulk.set(0);
    if (KsCompleteClumpBuild(clump) == nullptr) {
        KsDestroyClump(clump);
        return nullptr;
    }
    --clump->orderDeferDepth;
    if (!buildOrder(clump)) {
        KsDestroyClump(clump);
        return nullptr;
    }
    return clump;
}

int32_t KsWriteVertexArrayText(KsVertexArray* array, FILE* stream) {
    for (int32_t slot = KS_CORNER_COUNT; slot < array->count; ++slot) {
        const KsVertex& v = array->vertices[slot];
        char x[ks::kFixedTextSize], y[ks::kFixedTextSize], z[ks::kFixedTextSize];
        if (!writeInCLocale(stream, "%s %s %s\n", ks::formatFixed(v.x, x), ks::formatFixed(v.y, y),
                       ks::formatFixed(v.z, z)))
            return 0;
    }
    return -1;
}

KsPolygon* KsWritePolygonText(KsPolygon* polygon, intptr_t stream) {
    FILE* out = reinterpret_cast<FILE*>(stream);
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    const int32_t n = KsGetPolygonIndices(polygon, indices);
    bool ok = writeInCLocale(out, "%d ", n);
    for (int32_t i = 0; ok && i < n; ++i) ok = writeInCLocale(out, " %d", indices[i]);
    const KsMaterial* m = &polygon->material;
    KsFixed rgb[3] = {};
    KsGetMaterialColor(m, rgb);
    const KsFixed values[6] = {KsGetMaterialAmbient(m), KsGetMaterialDiffuse(m),
                               KsGetMaterialSpecular(m), rgb[0], rgb[1], rgb[2]};
    char text[6][ks::kFixedTextSize];
    for (int i = 0; i < 6; ++i) ks::formatFixed(values[i], text[i]);
    ok = ok && writeInCLocale(out, " %s %s %s %s %s %s\n", text[0], text[1], text[2], text[3],
                         text[4], text[5]);
    if (ok) return polygon;
    KsSetError(KS_E_WRITE_FAILED);
    return nullptr;
}

// Every failed write is reported, the buffered ones included (the stream is flushed).
int32_t KsWriteClumpText(KsClump* clump, FILE* stream) {
    if (clump == nullptr || stream == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    bool ok = writeInCLocale(stream, "%d %d\n\n", clump->vertices->count - KS_CORNER_COUNT,
                        clump->polygonCount) &&
              KsWriteVertexArrayText(clump->vertices, stream) != 0 &&
              KsForAllClumpPolygonsWithData(clump, KsWritePolygonText,
                                            reinterpret_cast<intptr_t>(stream)) != nullptr;
    ok = ok && std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (ok) return 1;
    KsSetError(KS_E_WRITE_FAILED);
    return 0;
}

//------------------------------------------------------------------------------------------
// Binary form
//------------------------------------------------------------------------------------------

KsVertexArray* KsReadVertexArrayBinary(FILE* stream, int32_t count, int32_t format) {
    if (format < -1 || format > 1) {
        KsSetError(KS_E_BAD_FORMAT_VERSION, format);
        return nullptr;
    }
    const int32_t recordWords = format == -1 ? 6 : 3;
    if (count < KS_CORNER_COUNT || !countFits(stream, count, recordWords * 4, false)) {
        KsSetError(KS_E_READ_FAILED);
        return nullptr;
    }
    KsVertexArray* array = KsCreateVertexArray(count - KS_CORNER_COUNT);
    if (array == nullptr) return nullptr;
    array->count = count;
    for (int32_t slot = 0; slot < count; ++slot) {
        int32_t words[6];
        if (!readWhole(stream, words, recordWords * 4, 4)) {
            KsDestroyVertexArray(array);
            return nullptr;
        }
        KsVertex& v = array->vertices[slot];
        v.x = words[0];
        v.y = words[1];
        v.z = words[2];
        if (format == -1) {   // screen fields of no meaning, loaded as they are
            v.sx = words[3];
            v.sy = words[4];
            v.depth = words[5];
        }
    }
    // The box decides near-plane clipping, so it must hold every vertex whatever the file says.
    for (int32_t slot = KS_CORNER_COUNT; slot < count; ++slot) {
        const KsVertex& v = array->vertices[slot];
        const KsFixed position[3] = {v.x, v.y, v.z};
        KsExtendVertexBounds(array, position);
    }
    return array;
}

KsPolygon* KsReadPolygonBinary(FILE* stream, KsVertexArray* array) {
    int16_t n = 0;
    if (!readWhole(stream, &n, 2, 2)) return nullptr;
    if (!vertexCountFits(n)) return nullptr;
    int16_t stored[KS_MAX_POLYGON_VERTICES];
    if (!readWhole(stream, stored, n * 2, 2)) return nullptr;
    const int32_t users = array->count - KS_CORNER_COUNT;
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    for (int32_t i = 0; i < n; ++i) {
        indices[i] = stored[i];
        if (!indexFits(indices[i], users)) return nullptr;
    }
    KsPolygon* polygon = KsCreatePolygon(n, array, indices);
    if (polygon == nullptr) return nullptr;
    int32_t words[6];
    if (!readWhole(stream, words, sizeof words, 4)) {
        KsDestroyPolygon(polygon);
        return nullptr;
    }
    KsSetMaterialSurface(&polygon->material, words[0], words[1], words[2]);
    KsSetMaterialColor(&polygon->material, words[3], words[4], words[5]);
    return polygon;
}

// Polygons are attached outside any bulk build, also when the read runs inside one.
KsClump* KsReadClumpBinary(FILE* stream, KsVertexArray* array, int32_t np, int32_t format) {
    if (!countFits(stream, np, kBinaryPolygonBytes, false)) {
        KsDestroyVertexArray(array);
        return nullptr;
    }
    KsClump* clump = clumpFor(array, np);
    if (clump == nullptr) return nullptr;
    if (format < -1 || format > 1) {
        KsSetError(KS_E_BAD_FORMAT_VERSION, format);
        KsDestroyClump(clump);
        return nullptr;
    }
    ks::BulkBuildScope outside(0);
    for (int32_t i = 0; i < np; ++i) {
        if (!attachRead(clump, KsReadPolygonBinary(stream, clump->vertices))) {
            KsDestroyClump(clump);
            return nullptr;
        }
    }
    if (KsReadClumpOrderHook(clump, stream, format) == 0 || !buildOrder(clump)) {
        KsDestroyClump(clump);
        return nullptr;
    }
    return clump;
}

int32_t KsReadClumpOrderHook(KsClump*, FILE*, int32_t) { return -1; }

int32_t KsWriteVertexArrayBinary(KsVertexArray* array, FILE* stream) {
    if (array->count > INT32_MAX / 12) {
        KsSetError(KS_E_WRITE_FAILED);
        return 0;
    }
    const int32_t bytes = array->count * 12;
    auto* words = static_cast<int32_t*>(ks::allocate(static_cast<size_t>(bytes)));
    if (words == nullptr) return 0;
    for (int32_t slot = 0; slot < array->count; ++slot) {
        const KsVertex& v = array->vertices[slot];
        words[slot * 3] = v.x;
        words[slot * 3 + 1] = v.y;
        words[slot * 3 + 2] = v.z;
    }
    const bool ok = writeWhole(stream, words, bytes, 4);
    ks::release(words);
    return ok ? -1 : 0;
}

KsPolygon* KsWritePolygonBinary(KsPolygon* polygon, intptr_t stream) {
    FILE* out = reinterpret_cast<FILE*>(stream);
    int32_t indices[KS_MAX_POLYGON_VERTICES];
    const int32_t n = KsGetPolygonIndices(polygon, indices);
    int16_t head[1 + KS_MAX_POLYGON_VERTICES];
    head[0] = static_cast<int16_t>(n);
    for (int32_t i = 0; i < n; ++i) {
        if (indices[i] < 1 || indices[i] > kLargestStoredIndex) {   // never cut to 16 bits
            KsSetError(KS_E_WRITE_FAILED);
            return nullptr;
        }
        head[1 + i] = static_cast<int16_t>(indices[i]);
    }
    const KsMaterial* m = &polygon->material;
    int32_t words[6] = {KsGetMaterialAmbient(m), KsGetMaterialDiffuse(m), KsGetMaterialSpecular(m)};
    KsGetMaterialColor(m, &words[3]);
    if (writeWhole(out, head, (1 + n) * 2, 2) && writeWhole(out, words, sizeof words, 4)) return polygon;
    return nullptr;
}

// Always format 1: the header with the version word "VN01", every vertex record (corners
// included), then the polygon records in snapshot order. A clump whose indices do not fit the
// 16-bit records is refused before anything is written.
int32_t KsWriteClumpBinary(KsClump* clump, FILE* stream) {
    if (clump == nullptr || stream == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if (clump->vertices->count - KS_CORNER_COUNT > kLargestStoredIndex) {
        KsSetError(KS_E_WRITE_FAILED);
        return 0;
    }
    int32_t header[4] = {KS_SHAPE_MAGIC, clump->vertices->count, clump->polygonCount,
                         KS_SHAPE_VERSION_TAG << 16 | '0' << 8 | '1'};
    bool ok = writeWhole(stream, header, sizeof header, 4) &&
              KsWriteVertexArrayBinary(clump->vertices, stream) != 0 &&
              KsForAllClumpPolygonsWithData(clump, KsWritePolygonBinary,
                                            reinterpret_cast<intptr_t>(stream)) != nullptr &&
              KsWriteClumpOrderHook(clump, stream) != 0;
    ok = ok && std::fflush(stream) == 0 && std::ferror(stream) == 0;
    if (ok) return -1;
    KsSetError(KS_E_WRITE_FAILED);
    return 0;
}

int32_t KsWriteClumpOrderHook(KsClump*, FILE*) { return -1; }
