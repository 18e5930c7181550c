// files/script_primitives.cpp: the primitive statements: block, cylinder, cone, disc, sphere
// and hemisphere. Each builds a temporary clump whose vertices the current model matrix has
// already placed (the primitive's own scale, rotations and offset go on a pushed level of the
// model stack while its vertices are made), gives its polygons the current material and queues
// it in the innermost frame. Vertex and polygon order are fixed: applications and the writer
// see the numbers.
#include <cstdint>
#include <initializer_list>

#include "core/clump.h"
#include "core/fixed.h"
#include "core/memory.h"
#include "files/script_reader.h"
#include "files/tokens.h"

namespace {

// Segment counts whose step (360 / n as 16.16) can still be formed, and subdivisions whose
// vertex counts fit 32 bits and whose step (1 / d) can be formed.
constexpr int32_t kMaxSegments = 32767;
constexpr int32_t kMaxSubdivisions = 23170;
constexpr int64_t kChargesPerItem = 3;   // built, queued, merged

int32_t line() {
    const KsScriptContext* c = KsGetScriptContext();
    return c != nullptr ? c->lineNumber : 0;
}

int32_t outOfRange() {
    KsSetError(KS_E_OUT_OF_RANGE, line());
    return 0;
}

// The temporary clump of one statement, with its index array. Unless it was queued, leaving
// the scope destroys the clump, frees the array and puts the model stack back where the
// statement found it.
class Build {
public:
    Build() : depth_(KsGetModelStackTopIndex()) {}
    ~Build() {
        ks::release(indices_);
        if (clump_ != nullptr) KsDestroyClump(clump_);
        ks::popModelStackTo(depth_);
    }
    Build(const Build&) = delete;
    Build& operator=(const Build&) = delete;

    // The clump, of polygons of `corners` vertices (and, for `withIndices`, a zeroed index per
    // vertex); false when refused. The read's budget is charged for the clump when it is
    // built, when it is queued and when the frame's clumps are merged at "clumpend": a
    // primitive that would pass the budget at any of the three is refused as out of range
    // before anything is allocated.
    bool make(int64_t vertices, int64_t polygons, int32_t corners, bool withIndices) {
        const int64_t items = vertices + polygons * ks::polygonBudgetItems(corners) + ks::kClumpBudgetItems;
        if (!ks::readBudgetCovers(kChargesPerItem * items)) {
            outOfRange();
            return false;
        }
        if (!ks::chargeReadBudget(items)) return false;
        if (withIndices) {
            indices_ = static_cast<int32_t*>(ks::allocateZeroed(static_cast<size_t>(vertices) * sizeof(int32_t)));
            if (indices_ == nullptr) return false;
        }
        clump_ = KsCreateClump(static_cast<int32_t>(vertices), static_cast<int32_t>(polygons));
        if (clump_ == nullptr) return false;
        ++clump_->orderDeferDepth;
        return true;
    }

    // Pushes the model stack for the primitive's own transforms.
    bool push() { return KsPushModelMatrix() != nullptr; }
    void pop() { KsPopModelMatrix(); }

    bool vertex(KsFixed x, KsFixed y, KsFixed z, int32_t slot = -1) {
        const int32_t index = KsAddTransformedVertex(clump_, x, y, z);
        if (index == 0) return false;
        if (slot >= 0) indices_[slot] = index;
        return true;
    }

    bool polygon(std::initializer_list<int32_t> list) {
        int32_t indices[4];
        int32_t n = 0;
        for (int32_t i : list) indices[n++] = i;
        return KsClumpAppendPolygon(clump_, n, indices) != nullptr;
    }

    // Queues the clump with the model matrix identity for the moment: its vertices are
    // already where they belong.
    int32_t queue() {
        KsMatrix* top = KsPushModelMatrix();
        if (top == nullptr) return 0;
        KsSetMatrixIdentityUnchecked(top);
        const bool queued = KsQueueScriptClumpGeometry(clump_) != 0;
        KsPopModelMatrix();
        if (!queued) return 0;
        clump_ = nullptr;   // the frame's now
        return -1;
    }

    KsClump* clump() const { return clump_; }
    int32_t* indices() const { return indices_; }

private:
    int32_t depth_;
    KsClump* clump_ = nullptr;
    int32_t* indices_ = nullptr;
};

bool inFrame() {
    if (ks::currentFrame() != nullptr) return true;
    KsSetError(KS_E_OUTSIDE_CLUMP, line());
    return false;
}

KsFixed stepOf(int32_t n) { return KsFixedDiv(360 << 16, n << 16); }

// Ring point m of a ring of 4k points at height y: four runs of k points each, round the
// edges of an octahedron's faces; the point is made unit before it becomes a vertex.
KsVector ringPoint(int32_t run, int32_t m, KsFixed y, KsFixed s) {
    const KsFixed r = KS_FIXED_ONE - (y < 0 ? -y : y);
    const KsFixed ms = m * s;
    switch (run) {
        case 0: return {-r + ms, y, ms};
        case 1: return {ms, y, r - ms};
        case 2: return {r - ms, y, -ms};
        default: return {-ms, y, ms - r};
    }
}

bool ringVertices(KsClump* clump, int32_t k, KsFixed y, KsFixed s, int32_t* indices, int32_t* next) {
    for (int32_t run = 0; run < 4; ++run) {
        for (int32_t m = 0; m < k; ++m) {
            const KsVector p = ringPoint(run, m, y, s);
            KsVector unit;
            ks::normalizeVector(&unit, &p);
            const int32_t index = KsAddTransformedVertex(clump, unit.x, unit.y, unit.z);
            if (index == 0) return false;
            indices[(*next)++] = index;
        }
    }
    return true;
}

bool poleVertex(KsClump* clump, KsFixed y, int32_t* indices, int32_t* next) {
    const int32_t index = KsAddTransformedVertex(clump, 0, y, 0);
    if (index == 0) return false;
    indices[(*next)++] = index;
    return true;
}

// A ring of the index array: `first` its first slot, `size` its points (1 for a pole).
struct Ring {
    const int32_t* indices;
    int32_t first, size;
    int32_t at(int32_t p) const { return indices[first + p % size]; }
};

bool triangle(KsClump* clump, int32_t a, int32_t b, int32_t c) {
    int32_t indices[3] = {a, b, c};
    return KsClumpAppendPolygon(clump, 3, indices) != nullptr;
}

// The band between ring U (above) and the larger ring W (below) of the upper half; k counts
// W's points in fours.
bool upperBand(KsClump* clump, const Ring& u, const Ring& w, int32_t k) {
    int32_t p = 0, q = 0;
    for (int32_t side = 0; side < 4; ++side) {
        for (int32_t i = 0; i < k - 1; ++i) {
            if (!triangle(clump, u.at(p), w.at(q), w.at(q + 1))) return false;
            if (!triangle(clump, u.at(p + 1), u.at(p), w.at(q + 1))) return false;
            ++p;
            ++q;
        }
        if (!triangle(clump, u.at(p), w.at(q), w.at(q + 1))) return false;
        ++q;
    }
    return true;
}

// The band between ring U of 4m points and the smaller ring W below it.
bool lowerBand(KsClump* clump, const Ring& u, const Ring& w, int32_t m) {
    int32_t p = 0, q = 0;
    for (int32_t side = 0; side < 4; ++side) {
        for (int32_t i = 0; i < m - 1; ++i) {
            if (!triangle(clump, u.at(p), w.at(q), u.at(p + 1))) return false;
            if (!triangle(clump, u.at(p + 1), w.at(q), w.at(q + 1))) return false;
            ++p;
            ++q;
        }
        if (!triangle(clump, u.at(p), w.at(q), u.at(p + 1))) return false;
        ++p;
    }
    return true;
}

// The first slot of upper ring k (0 the pole): 1 + 4 + 8 + ... + 4(k - 1).
int32_t upperRingFirst(int32_t k) { return k == 0 ? 0 : 1 + 2 * k * (k - 1); }

bool upperBands(KsClump* clump, int32_t d, const int32_t* indices) {
    for (int32_t k = 1; k <= d; ++k) {
        const Ring u{indices, upperRingFirst(k - 1), k == 1 ? 1 : 4 * (k - 1)};
        const Ring w{indices, upperRingFirst(k), 4 * k};
        if (!upperBand(clump, u, w, k)) return false;
    }
    return true;
}

int32_t roundSolid(KsFixed radius, int32_t d, bool whole) {
    const int64_t dd = d;
    const int64_t vertices = whole ? 4 * dd * dd + 2 : 2 * dd * dd + 2 * dd + 1;
    const int64_t triangles = whole ? 8 * dd * dd : 4 * dd * dd;
    Build build;
    if (!build.make(vertices, triangles, 3, true) || !build.push()) return 0;
    KsScaleMatrixUnchecked(KsGetModelMatrix(), radius, radius, radius, KS_COMBINE_PRECONCAT);
    const int32_t last = whole ? KsMakeSphereVertices(build.clump(), d, build.indices())
                               : KsMakeHemisphereVertices(build.clump(), d, build.indices());
    build.pop();
    const int32_t made = whole ? KsMakeSphereTriangles(last, build.clump(), d, build.indices())
                               : KsMakeHemisphereTriangles(last, build.clump(), d, build.indices());
    if (last == 0 || made == 0) return 0;
    return build.queue();
}

int32_t statement(int32_t ok) { return ok != 0 ? KS_STATEMENT_CONTINUE : KS_STATEMENT_FAIL; }

}  // namespace

int32_t KsScriptBlock(KsFixed width, KsFixed height, KsFixed depth) {
    if (!inFrame()) return 0;
    if (width == 0 || height == 0 || depth == 0) return 0;   // fails without a code
    Build build;
    if (!build.make(8, 6, 4, false) || !build.push()) return 0;
    KsScaleMatrixUnchecked(KsGetModelMatrix(), width / 2, height / 2, depth / 2, KS_COMBINE_PRECONCAT);
    for (int32_t i = 0; i < 8; ++i) {
        const KsFixed x = (i & 1) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE;
        const KsFixed y = (i & 2) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE;
        const KsFixed z = (i & 4) != 0 ? KS_FIXED_ONE : -KS_FIXED_ONE;
        if (!build.vertex(x, y, z)) return 0;
    }
    build.pop();
    const bool ok = build.polygon({2, 1, 3, 4}) && build.polygon({5, 6, 8, 7}) && build.polygon({3, 7, 8, 4}) &&
                    build.polygon({1, 2, 6, 5}) && build.polygon({1, 5, 7, 3}) && build.polygon({6, 2, 4, 8});
    return ok ? build.queue() : 0;
}

int32_t KsScriptCylinder(KsFixed height, KsFixed bottomRadius, KsFixed topRadius, int32_t n) {
    if (!inFrame()) return 0;
    if (n <= 2 || n > kMaxSegments || bottomRadius == 0 || topRadius == 0 || (bottomRadius < 0) != (topRadius < 0))
        return outOfRange();
    const KsFixed step = stepOf(n);
    Build build;
    if (!build.make(2 * int64_t{n}, n, 4, true) || !build.push()) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!build.vertex(bottomRadius, 0, 0, i) || !build.vertex(topRadius, height, 0, n + i)) return 0;
        if (KsScriptRotate(0, bottomRadius, 0, step) == nullptr) return 0;
    }
    build.pop();
    const int32_t* v = build.indices();
    for (int32_t j = 0; j < n; ++j) {
        const int32_t k = (j + 1) % n;
        if (!build.polygon({v[j], v[k], v[n + k], v[n + j]})) return 0;
    }
    return build.queue();
}

int32_t KsScriptCone(KsFixed height, KsFixed radius, int32_t n) {
    if (!inFrame()) return 0;
    if (n <= 2 || n > kMaxSegments || radius == 0) return outOfRange();
    const KsFixed step = stepOf(n);
    Build build;
    if (!build.make(int64_t{n} + 1, n, 3, true)) return 0;
    if (!build.vertex(0, height, 0, 0) || !build.push()) return 0;
    for (int32_t i = 0; i < n; ++i) {
        if (!build.vertex(radius, 0, 0, i + 1)) return 0;
        if (KsScriptRotate(0, radius, 0, step) == nullptr) return 0;
    }
    build.pop();
    const int32_t* v = build.indices();
    for (int32_t j = 0; j < n; ++j) {
        if (!build.polygon({v[0], v[1 + j], v[1 + (j + 1) % n]})) return 0;
    }
    return build.queue();
}

int32_t KsScriptDisc(KsFixed offset, KsFixed radius, int32_t n) {
    if (!inFrame()) return 0;
    const int32_t depth = KsGetModelStackTopIndex();
    if (KsPushModelMatrix() == nullptr) return 0;
    KsTranslateMatrixUnchecked(KsGetModelMatrix(), 0, offset, 0, KS_COMBINE_PRECONCAT);
    const int32_t result = KsScriptCone(0, radius, n);
    ks::popModelStackTo(depth);
    return result;
}

int32_t KsScriptHemisphere(KsFixed radius, int32_t d) {
    if (!inFrame()) return 0;
    if (d < 1 || d > kMaxSubdivisions || radius == 0) return outOfRange();
    return roundSolid(radius, d, false);
}

int32_t KsScriptSphere(KsFixed radius, int32_t d) {
    if (!inFrame()) return 0;
    if (d < 0 || d > kMaxSubdivisions || radius == 0) return outOfRange();
    if (d == 0) return KsScriptBlock(radius, radius, radius);
    return roundSolid(radius, d, true);
}

int32_t KsMakeHemisphereVertices(KsClump* clump, int32_t d, int32_t* indices) {
    int32_t next = 0;
    if (!poleVertex(clump, KS_FIXED_ONE, indices, &next)) return 0;
    const KsFixed s = KsFixedDiv(KS_FIXED_ONE, d << 16);
    for (int32_t k = 1; k <= d; ++k) {
        const KsFixed y = KsFixedDiv((d - k) << 16, d << 16);
        if (!ringVertices(clump, k, y, s, indices, &next)) return 0;
    }
    return indices[next - 1];
}

int32_t KsMakeHemisphereTriangles(int32_t proceed, KsClump* clump, int32_t d, const int32_t* indices) {
    if (proceed == 0) return 0;
    return upperBands(clump, d, indices) ? -1 : 0;
}

int32_t KsMakeSphereVertices(KsClump* clump, int32_t d, int32_t* indices) {
    if (KsMakeHemisphereVertices(clump, d, indices) == 0) return 0;
    int32_t next = upperRingFirst(d + 1);
    const KsFixed s = KsFixedDiv(KS_FIXED_ONE, d << 16);
    for (int32_t k = 1; k < d; ++k) {
        const KsFixed y = -KsFixedDiv(k << 16, d << 16);
        if (!ringVertices(clump, d - k, y, s, indices, &next)) return 0;
    }
    if (!poleVertex(clump, -KS_FIXED_ONE, indices, &next)) return 0;
    return indices[next - 1];
}

// The upper bands, then the lower ones from the equator down: lower ring k (k = 1 .. d - 1)
// has 4(d - k) points, and the bottom pole closes the last band.
int32_t KsMakeSphereTriangles(int32_t proceed, KsClump* clump, int32_t d, const int32_t* indices) {
    if (proceed == 0 || !upperBands(clump, d, indices)) return 0;
    int32_t first = upperRingFirst(d);   // the equator
    for (int32_t m = d; m >= 1; --m) {
        const Ring u{indices, first, 4 * m};
        const Ring w{indices, first + 4 * m, m == 1 ? 1 : 4 * (m - 1)};
        if (!lowerBand(clump, u, w, m)) return 0;
        first += 4 * m;
    }
    return -1;
}

//------------------------------------------------------------------------------------------
// Handlers
//------------------------------------------------------------------------------------------

int32_t KsParseBlock(FILE* stream) {
    KsFixed w, h, d;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fff", &w, &h, &d), "fff")) return KS_STATEMENT_FAIL;
    return statement(KsScriptBlock(w, h, d));
}

int32_t KsParseCylinder(FILE* stream) {
    KsFixed h, rb, rt;
    int32_t n;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fffd", &h, &rb, &rt, &n), "fffd")) return KS_STATEMENT_FAIL;
    return statement(KsScriptCylinder(h, rb, rt, n));
}

int32_t KsParseCone(FILE* stream) {
    KsFixed h, r;
    int32_t n;
    if (!ks::haveAllArgs(KsReadArgs(stream, "ffd", &h, &r, &n), "ffd")) return KS_STATEMENT_FAIL;
    return statement(KsScriptCone(h, r, n));
}

int32_t KsParseDisc(FILE* stream) {
    KsFixed offset, r;
    int32_t n;
    if (!ks::haveAllArgs(KsReadArgs(stream, "ffd", &offset, &r, &n), "ffd")) return KS_STATEMENT_FAIL;
    return statement(KsScriptDisc(offset, r, n));
}

int32_t KsParseSphere(FILE* stream) {
    KsFixed r;
    int32_t d;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fd", &r, &d), "fd")) return KS_STATEMENT_FAIL;
    return statement(KsScriptSphere(r, d));
}

int32_t KsParseHemisphere(FILE* stream) {
    KsFixed r;
    int32_t d;
    if (!ks::haveAllArgs(KsReadArgs(stream, "fd", &r, &d), "fd")) return KS_STATEMENT_FAIL;
    return statement(KsScriptHemisphere(r, d));
}
