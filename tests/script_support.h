// tests/script_support.h: a fixture and helpers for the script reader's tests: scripts read
// from strings, the stack depths a read must leave as it found them, and geometry getters.
#ifndef KESTRINE_TESTS_SCRIPT_SUPPORT_H
#define KESTRINE_TESTS_SCRIPT_SUPPORT_H

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/polygon.h"
#include "core/vertex.h"
#include "files/script_reader.h"
#include "files/script_state.h"
#include "kestrine.h"

// A temporary stream holding the text, positioned at its start.
inline FILE* ksStreamOf(const std::string& text) {
    FILE* f = std::tmpfile();
    std::fwrite(text.data(), 1, text.size(), f);
    std::rewind(f);
    return f;
}

// The depths of the three stacks the reader uses, and the other state a read must put back.
struct KsReaderDepths {
    int32_t model, joint, material, contexts, bulk;
    bool operator==(const KsReaderDepths&) const = default;
};

inline KsReaderDepths ksReaderDepths() {
    return {KsGetModelStackTopIndex(), KsGetMatrixStackTopIndex(ks::scriptReaderState().jointStack),
            KsGetMaterialStackDepth(), KsCountScriptContexts(), ks::scriptReaderState().bulkBuildFlag};
}

inline std::ostream& operator<<(std::ostream& os, const KsReaderDepths& d) {
    return os << "{model " << d.model << ", joint " << d.joint << ", material " << d.material
              << ", contexts " << d.contexts << ", bulk " << d.bulk << "}";
}

class ScriptTest : public ::testing::Test {
protected:
    void SetUp() override {
        ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
        KsGetAndClearError();
        before_ = ksReaderDepths();
    }
    void TearDown() override {
        ks::failAllocationAfter(-1);
        KsClose();
        KsGetAndClearError();
    }

    // Reads a script from text; the pending code is left for the test.
    KsClump* read(const std::string& text) {
        FILE* f = ksStreamOf(text);
        KsClump* c = KsReadScript(f);
        std::fclose(f);
        return c;
    }

    // Reads a script that must fail with `code`, and checks that the read put every stack
    // back and left no clump behind.
    void expectFailure(const std::string& text, int32_t code) {
        const int32_t clumps = KsGetSceneClumpCount(KsGetDefaultScene());
        EXPECT_EQ(read(text), nullptr) << text;
        EXPECT_EQ(KsGetAndClearError(), code) << text;
        EXPECT_EQ(ksReaderDepths(), before_) << text;
        EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), clumps) << text;
    }

    KsReaderDepths before_{};
};

inline KsVector ksVertexAt(KsClump* c, int32_t index) {
    KsVector v{};
    KsGetVertexPosition(c, index, &v);
    return v;
}

inline std::vector<int32_t> ksPolygonIndices(KsPolygon* p) {
    std::vector<int32_t> out(KS_MAX_POLYGON_VERTICES);
    out.resize(static_cast<size_t>(KsGetPolygonIndices(p, out.data())));
    return out;
}

// The clump's whole polygons in list order.
inline std::vector<KsPolygon*> ksPolygonsOf(KsClump* c) {
    std::vector<KsPolygon*> out;
    KsForAllClumpPolygonsWithData(
        c, [](KsPolygon* p, intptr_t v) { reinterpret_cast<std::vector<KsPolygon*>*>(v)->push_back(p); return p; },
        reinterpret_cast<intptr_t>(&out));
    return out;
}

inline std::vector<KsClump*> ksChildrenOf(KsClump* c) {
    std::vector<KsClump*> out;
    for (KsClump* k = KsGetClumpFirstChild(c); k != nullptr; k = KsGetClumpNextSibling(k)) out.push_back(k);
    return out;
}

inline KsFixed ksFx(double v) { return static_cast<KsFixed>(v * 65536.0); }

#endif
