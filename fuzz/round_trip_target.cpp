// fuzz/round_trip_target.cpp: a model that the script reader builds must survive the writer.
// The input is read as a script; the model is written, the text read back and written again.
// The two texts must be equal, and the second model must hold the first one's stored values:
// positions, packed texture coordinates, 2.14 normals, polygon counts, tags, hints, axis
// alignment, matrices and the shape of the hierarchy. Anything else stops the run.
#include <cstring>
#include <string>

#include "core/clump.h"
#include "core/vertex.h"
#include "files/script_reader.h"
#include "files/script_writer.h"
#include "fuzz_support.h"

namespace {

[[noreturn]] void fault(const char* what) {
    std::fprintf(stderr, "round trip: %s\n", what);
    std::abort();
}

std::string textOf(FILE* f) {
    std::string out;
    std::rewind(f);
    char buffer[4096];
    for (size_t n; (n = std::fread(buffer, 1, sizeof buffer, f)) > 0;) out.append(buffer, n);
    return out;
}

// The model as text; empty when the writer refused it.
std::string write(KsClump* clump) {
    FILE* f = std::tmpfile();
    if (f == nullptr) std::abort();
    const std::string text = KsWriteModel(clump, f) != nullptr ? textOf(f) : "";
    std::fclose(f);
    return text;
}

KsClump* read(const std::string& text) {
    FILE* f = std::tmpfile();
    if (f == nullptr) std::abort();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    KsClump* clump = KsReadScript(f);
    std::fclose(f);
    return clump;
}

bool sameMatrix(const KsMatrix& a, const KsMatrix& b) { return std::memcmp(a.m, b.m, sizeof a.m) == 0; }

void compare(const KsClump* a, const KsClump* b) {
    const KsVertexArray* va = a->vertices;
    const KsVertexArray* vb = b->vertices;
    if (va->count != vb->count) fault("vertex count");
    for (int32_t i = KS_CORNER_COUNT; i < va->count; ++i) {
        const KsVertex& p = va->vertices[i];
        const KsVertex& q = vb->vertices[i];
        if (p.x != q.x || p.y != q.y || p.z != q.z) fault("vertex position");
        const uint8_t kept = KS_VERTEX_HAS_UV | KS_VERTEX_HAS_NORMAL;
        if ((p.flags & kept) != (q.flags & kept)) fault("vertex flags");
        if ((p.flags & KS_VERTEX_HAS_UV) != 0 && p.uv != q.uv) fault("texture coordinates");
        if ((p.flags & KS_VERTEX_HAS_NORMAL) != 0 && std::memcmp(p.normal, q.normal, sizeof p.normal) != 0)
            fault("normal");
    }
    if (a->polygonCount != b->polygonCount) fault("polygon count");
    if (a->tag != b->tag || a->hints != b->hints || a->axisAlignment != b->axisAlignment) fault("clump attributes");
    if (!sameMatrix(a->modelling, b->modelling) || !sameMatrix(a->joint, b->joint)) fault("matrices");
    const KsClump* ca = a->firstChild;
    const KsClump* cb = b->firstChild;
    for (; ca != nullptr && cb != nullptr; ca = ca->nextSibling, cb = cb->nextSibling) compare(ca, cb);
    if (ca != nullptr || cb != nullptr) fault("children");
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
    ks_fuzz::openLibrary();
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    KsClump* original = read(std::string(reinterpret_cast<const char*>(data), size));
    KsGetAndClearError();
    if (original == nullptr) return 0;
    const std::string first = write(original);
    if (first.empty()) fault("the writer refused a model the reader built");
    KsClump* again = read(first);
    if (again == nullptr) fault("the written model does not read back");
    compare(original, again);
    if (write(again) != first) fault("the second text differs from the first");
    KsDestroyClump(original);
    KsDestroyClump(again);
    KsGetAndClearError();
    return 0;
}
