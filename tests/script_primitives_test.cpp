// Primitive statements: vertex and polygon counts, positions and order, the checks of each
// statement, and faces that point outward.
#include <cmath>
#include <string>

#include "core/polygon.h"
#include "script_support.h"
#include "test_geometry.h"

namespace {

class ScriptPrimitives : public ScriptTest {
protected:
    // A clump holding only the statement's primitive; null when the read failed.
    KsClump* solid(const std::string& statement, const std::string& before = "") {
        return read("clumpbegin\n" + before + statement + "\nclumpend\n");
    }

    // The allocations a read of the script makes: the first n for which failing the
    // allocation after n more does not make the read run out of memory.
    int32_t allocationsOf(const std::string& script) {
        for (int32_t n = 0;; ++n) {
            ks::failAllocationAfter(n);
            KsClump* c = read(script);
            ks::failAllocationAfter(-1);
            const int32_t code = KsGetAndClearError();
            if (c != nullptr) KsDestroyClump(c);
            if (code != KS_E_OUT_OF_MEMORY) return n;
        }
    }
};

int64_t dot(const KsVector& a, const KsVector& b) {
    return int64_t{a.x} * b.x + int64_t{a.y} * b.y + int64_t{a.z} * b.z;
}

// Every face's normal points away from the axis point nearest its centroid (the centre for a
// closed solid).
void expectOutward(KsClump* c, bool aboutYAxis, const std::string& what) {
    for (KsPolygon* p : ksPolygonsOf(c)) {
        KsVector centroid, normal;
        ASSERT_NE(KsGetPolygonCentroid(p, &centroid), nullptr);
        ASSERT_NE(KsGetPolygonNormal(p, &normal), nullptr);
        if (aboutYAxis) centroid.y = 0;
        EXPECT_GT(dot(centroid, normal), 0) << what << " " << centroid << " " << normal;
    }
}

TEST_F(ScriptPrimitives, CountsOfEachSolid) {
    const struct {
        const char* statement;
        int32_t vertices, polygons;
    } cases[] = {
        {"block 2 4 6", 8, 6},         {"cylinder 1 1 1 3", 6, 3},      {"cylinder 1 -1 -1 8", 16, 8},
        {"cylinder 0 2 1 5", 10, 5},   {"cone 0 1 3", 4, 3},            {"disc 2 1 3", 4, 3},
        {"hemisphere 1 1", 5, 4},      {"hemisphere 2 3", 25, 36},      {"sphere 1 1", 6, 8},
        {"sphere 1 2", 18, 32},        {"sphere 3 5", 102, 200},        {"sphere 2 0", 8, 6},
    };
    for (const auto& c : cases) {
        KsClump* clump = solid(c.statement);
        ASSERT_NE(clump, nullptr) << c.statement << " error " << KsGetError();
        EXPECT_EQ(KsGetClumpVertexCount(clump), c.vertices) << c.statement;
        EXPECT_EQ(KsGetClumpPolygonCount(clump), c.polygons) << c.statement;
        KsDestroyClump(clump);
        EXPECT_EQ(KsGetAndClearError(), 0);
    }
}

TEST_F(ScriptPrimitives, BlockPositionsAndFaceOrder) {
    KsClump* c = solid("block 2 4 6", "translate 10 0 0\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ksVertexAt(c, 1), vec(9, -2, -3));
    EXPECT_EQ(ksVertexAt(c, 2), vec(11, -2, -3));
    EXPECT_EQ(ksVertexAt(c, 7), vec(9, 2, 3));
    const std::vector<KsPolygon*> faces = ksPolygonsOf(c);
    ASSERT_EQ(faces.size(), 6u);
    EXPECT_EQ(ksPolygonIndices(faces[0]), (std::vector<int32_t>{2, 1, 3, 4}));
    EXPECT_EQ(ksPolygonIndices(faces[5]), (std::vector<int32_t>{6, 2, 4, 8}));
    KsDestroyClump(c);

    // A sphere without subdivisions is the cube of edge radius.
    KsClump* cube = solid("sphere 2 0");
    KsClump* block = solid("block 2 2 2");
    for (int32_t i = 1; i <= 8; ++i) EXPECT_EQ(ksVertexAt(cube, i), ksVertexAt(block, i));
    KsDestroyClump(cube);
    KsDestroyClump(block);
}

TEST_F(ScriptPrimitives, RingsAndFans) {
    KsClump* c = solid("cylinder 1 1 1 3");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ksVertexAt(c, 1), vec(1, 0, 0));   // bottom 0
    EXPECT_EQ(ksVertexAt(c, 2), vec(1, 1, 0));   // top 0
    EXPECT_EQ(ksPolygonIndices(ksPolygonsOf(c)[0]), (std::vector<int32_t>{1, 3, 4, 2}));
    expectOutward(c, true, "cylinder");
    KsDestroyClump(c);

    c = solid("disc 2 1 3");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ksVertexAt(c, 1), vec(0, 2, 0));   // the centre, lifted
    for (int32_t i = 2; i <= 4; ++i) EXPECT_EQ(ksVertexAt(c, i).y, ksFx(2));
    EXPECT_EQ(ksPolygonIndices(ksPolygonsOf(c)[2]), (std::vector<int32_t>{1, 4, 2}));
    KsDestroyClump(c);

    c = solid("hemisphere 1 1");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ksVertexAt(c, 1), vec(0, 1, 0));
    EXPECT_EQ(ksVertexAt(c, 2), vec(-1, 0, 0));
    EXPECT_EQ(ksPolygonIndices(ksPolygonsOf(c)[0]), (std::vector<int32_t>{1, 2, 3}));
    KsDestroyClump(c);
}

TEST_F(ScriptPrimitives, RoundSolidsFaceOutward) {
    for (const char* s : {"sphere 1 1", "sphere 1 2", "sphere 2 4", "sphere 1 7", "hemisphere 1 3", "block 1 2 3"}) {
        KsClump* c = solid(s);
        ASSERT_NE(c, nullptr) << s;
        expectOutward(c, false, s);
        KsDestroyClump(c);
    }
    // Every vertex of a sphere lies on it.
    KsClump* c = solid("sphere 3 4");
    for (int32_t i = 1; i <= KsGetClumpVertexCount(c); ++i) {
        const KsVector v = ksVertexAt(c, i);
        const double r = std::sqrt(double(v.x) * v.x + double(v.y) * v.y + double(v.z) * v.z) / 65536.0;
        EXPECT_NEAR(r, 3.0, 0.01) << i;
    }
    KsDestroyClump(c);
}

TEST_F(ScriptPrimitives, Errors) {
    const struct {
        const char* script;
        int32_t code;
    } cases[] = {
        {"block 1 1 1\n", KS_E_OUTSIDE_CLUMP},
        {"sphere 1 1\n", KS_E_OUTSIDE_CLUMP},
        {"disc 0 1 3\n", KS_E_OUTSIDE_CLUMP},
        {"clumpbegin\nblock 1 1\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\ncylinder 1 1 1\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\ncylinder 1 1 1 2\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\ncylinder 1 -1 1 8\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\ncylinder 1 0 1 8\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\ncylinder 1 1 1 40000\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\ncone 1 0 8\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\ndisc 1 1 2\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nhemisphere 1 0\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nhemisphere 0 2\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nsphere 1 -1\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nsphere 1 30000\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nsphere 1 5000\n", KS_E_OUT_OF_RANGE},    // a hundred million vertices: refused
        {"clumpbegin\nblock 0 1 1\n", 0},                       // fails without a code
    };
    for (const auto& c : cases) expectFailure(c.script, c.code);
}

// Each primitive is charged for its vertices, polygons (by the triangles they make) and clump
// when built, when queued and when merged at "clumpend", after the frame's own charge for its
// clump. At exactly that budget the
// read succeeds; one item less and the primitive is refused as out of range having allocated
// nothing: the read makes as many allocations as when the statement is refused for a bad count.
TEST_F(ScriptPrimitives, PrimitivesPastTheBudgetAreRefusedBeforeAnythingIsBuilt) {
    const struct {
        const char* statement;
        const char* badCount;
        int64_t items;   // vertices + polygons (a quad counts 2) + the clump's own
    } cases[] = {
        {"sphere 1 3", "sphere 1 -1", 12 * 9 + 2 + ks::kClumpBudgetItems},
        {"hemisphere 1 3", "hemisphere 1 0", 25 + 36 + ks::kClumpBudgetItems},
        {"cylinder 1 1 1 5", "cylinder 1 1 1 2", 10 + 10 + ks::kClumpBudgetItems},
        {"cone 1 1 5", "cone 1 1 2", 6 + 5 + ks::kClumpBudgetItems},
        {"disc 0 1 5", "disc 0 1 2", 6 + 5 + ks::kClumpBudgetItems},
        {"block 1 2 3", "block 0 2 3", 8 + 12 + ks::kClumpBudgetItems},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.statement);
        const std::string script = std::string("clumpbegin\n") + c.statement + "\nclumpend\n";
        ks::setReadBudgetLimit(3 * c.items + ks::kClumpBudgetItems);
        KsClump* built = read(script);
        EXPECT_NE(built, nullptr);
        EXPECT_EQ(KsGetAndClearError(), 0);
        if (built != nullptr) KsDestroyClump(built);
        ks::setReadBudgetLimit(3 * c.items + ks::kClumpBudgetItems - 1);
        expectFailure(script, KS_E_OUT_OF_RANGE);
        EXPECT_EQ(allocationsOf(script),
                  allocationsOf(std::string("clumpbegin\n") + c.badCount + "\nclumpend\n"));
    }
    ks::setReadBudgetLimit(-1);
    // Under the library's own budget: the 30-byte scripts that used to build a gigabyte.
    for (const char* big : {"sphere 1 600", "sphere 1 700", "hemisphere 1 1000", "sphere 1 242"}) {
        const std::string script = std::string("clumpbegin\n") + big + "\nclumpend\n";
        expectFailure(script, KS_E_OUT_OF_RANGE);
        EXPECT_EQ(allocationsOf(script),
                  allocationsOf("clumpbegin\nsphere 1 -1\nclumpend\n"))
            << big;
    }
}

TEST_F(ScriptPrimitives, AFailedPrimitiveLeavesTheModelStack) {
    for (int32_t n = 0; n < 40; ++n) {
        KsPushModelMatrix();
        const int32_t depth = KsGetModelStackTopIndex();
        ks::failAllocationAfter(n);
        const int32_t ok = KsScriptSphere(KS_FIXED_ONE, 2);
        ks::failAllocationAfter(-1);
        EXPECT_EQ(ok, 0);   // no frame: refused before anything is made
        EXPECT_EQ(KsGetModelStackTopIndex(), depth);
        KsGetAndClearError();
        KsPopModelMatrix();
    }
    const std::string script = "clumpbegin\ntranslate 1 1 1\nsphere 1 2\ncylinder 1 1 2 5\ndisc 1 1 4\nclumpend\n";
    int32_t failures = 0;
    for (int32_t n = 0; n < 200; ++n) {
        ks::failAllocationAfter(n);
        KsClump* c = read(script);
        ks::failAllocationAfter(-1);
        const int32_t code = KsGetAndClearError();
        if (c != nullptr) {
            KsDestroyClump(c);
            continue;
        }
        ++failures;
        EXPECT_EQ(code, KS_E_OUT_OF_MEMORY);
        ASSERT_EQ(ksReaderDepths(), before_) << n;
        ASSERT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0) << n;
    }
    EXPECT_GT(failures, 20);
}

}  // namespace
