// Model, clump, prototype, vertex and polygon statements: the hierarchies they build, where
// transforms end up, the errors of each statement, and the limits on nesting.
#include <cmath>
#include <string>

#include "core/clump.h"
#include "core/ptr_array.h"
#include "script_support.h"
#include "test_geometry.h"

namespace {

using ScriptStructure = ScriptTest;

// Three vertices in the plane at x, so clumps made with different x have different vertices; the
// triangle uses the 1-based indices 1 2 3.
std::string triangleBody(double x = 0) {
    const std::string sx = std::to_string(x);
    return "vertex " + sx + " 0 0\nvertex " + sx + " 1 0\nvertex " + sx + " 0 1\ntriangle 1 2 3\n";
}

// `inside` goes before the vertices, so a transform placed there acts on all three.
std::string triangleClump(double x = 0, const std::string& inside = "") {
    return "clumpbegin\n" + inside + triangleBody(x) + "clumpend\n";
}

// The vertex count of 4 (one vertex, at 9 9 9, unused) identifies the second top-level clump as
// the one returned; the read must also leave every stack depth as it found it.
TEST_F(ScriptStructure, AModelReturnsItsLastTopLevelClump) {
    KsClump* c = read("modelbegin\n" + triangleClump(1) +
                      "clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nvertex 9 9 9\n"
                      "triangle 1 2 3\nclumpend\nmodelend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetAndClearError(), 0);
    EXPECT_EQ(KsGetClumpVertexCount(c), 4);
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 1);   // the first was destroyed
    EXPECT_EQ(ksReaderDepths(), before_);
    KsDestroyClump(c);
}

// Each script must fail with its code, and expectFailure also checks that the stacks and the
// scene's clump count are as before. Among the cases: a name starting with # counts as missing,
// names of 32 and 40 characters (past the 31 a name holds) find no prototype, and a finished
// prototype can be instanced only inside an open clump.
TEST_F(ScriptStructure, ErrorsOfTheStructureStatements) {
    const struct {
        std::string script;
        int32_t code;
    } cases[] = {
        {"modelbegin\nmodelbegin\n", KS_E_NESTED_MODEL},
        {"clumpbegin\nmodelbegin\n", KS_E_NESTED_MODEL},
        {"modelend\n", KS_E_NOTHING_TO_END},
        {"clumpend\n", KS_E_NOTHING_TO_END},
        {"modelbegin\nclumpbegin\nmodelend\n", KS_E_UNCLOSED_BLOCK},
        {"modelbegin\nprotobegin p\n" + triangleClump() + "clumpend\n", KS_E_UNCLOSED_BLOCK},
        {"clumpbegin\nclumpend\n", KS_E_EMPTY_CLUMP},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nclumpend\n", KS_E_EMPTY_CLUMP},
        {"protobegin p\n", KS_E_PROTOTYPE_OUTSIDE_MODEL},
        {"protoend\n", KS_E_PROTOTYPE_OUTSIDE_MODEL},
        {"modelbegin\nclumpbegin\nprotobegin p\n", KS_E_PROTOTYPE_IN_CLUMP},
        {"modelbegin\nprotobegin p\nprotobegin q\n", KS_E_PROTOTYPE_IN_CLUMP},
        {"modelbegin\nprotobegin\n", KS_E_MISSING_ARGUMENT},
        {"modelbegin\nprotobegin #p\n", KS_E_MISSING_ARGUMENT},
        {"modelbegin\nprotoend\n", KS_E_NOTHING_TO_END},
        {"modelbegin\nprotobegin p\nclumpbegin\nprotoend\n", KS_E_UNCLOSED_BLOCK},
        {"vertex 0 0 0\n", KS_E_OUTSIDE_CLUMP},
        {"triangle 1 2 3\n", KS_E_OUTSIDE_CLUMP},
        {"clumpbegin\nvertex 0 0\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0 shiny\n", KS_E_UNKNOWN_WORD},
        {"clumpbegin\nvertex 0 0 0 uv 0.5\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0 uv 0.5 1.5\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nvertex 0 0 0 uv -0.1 0\n", KS_E_OUT_OF_RANGE},
        {"clumpbegin\nvertex 0 0 0 normal 0 0 0\n", KS_E_ZERO_VECTOR},
        {"clumpbegin\nvertex 0 0 0 normal 1 0\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 4\n", KS_E_BAD_VERTEX_INDEX},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3 tag\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3 colour 4\n", KS_E_UNKNOWN_WORD},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nquad 1 2 3\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\npolygon 3 1 2\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\npolygon\n", KS_E_MISSING_ARGUMENT},
        {"modelbegin\nprotoinstance\n", KS_E_MISSING_ARGUMENT},
        {"modelbegin\nclumpbegin\nprotoinstance nobody\n", KS_E_UNKNOWN_PROTOTYPE},
        {"modelbegin\nclumpbegin\nprotoinstance " + std::string(40, 'p') + "\n", KS_E_UNKNOWN_PROTOTYPE},
        {"modelbegin\nclumpbegin\nprotoinstance " + std::string(32, 'p') + "\n", KS_E_UNKNOWN_PROTOTYPE},
        {"modelbegin\nprotobegin p\nprotoinstance p\n", KS_E_PROTOTYPE_WITHOUT_CLUMP},
        {"modelbegin\nprotobegin p\n" + triangleBody() + "protoend\nprotoinstance p\n",
         KS_E_OUTSIDE_CLUMP},
        {"clumpbegin\ninclude\n", KS_E_MISSING_ARGUMENT},
    };
    for (const auto& c : cases) expectFailure(c.script, c.code);
}

// A triangle whose vertices repeat fails the statement without a code of its own.
TEST_F(ScriptStructure, ADegeneratePolygonFailsWithoutACode) {
    // An expected code of 0 means the read returns null while no code is pending; the stacks and
    // the scene are still checked.
    expectFailure("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\ntriangle 1 2 2\n", 0);
}

// An out-of-range count skips only that statement: the read goes on, the later triangle gives the
// clump its one polygon, and the code stays pending. A count of 2 is too few and 300 too many;
// count[0] tells the two apart.
TEST_F(ScriptStructure, PolygonCountsOutsideTheRangeAreSkipped) {
    for (const char* count : {"2 1 2", "300 1 2 3"}) {
        KsClump* c = read("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\npolygon " +
                          std::string(count) + "\ntriangle 1 2 3\nclumpend\n");
        ASSERT_NE(c, nullptr);
        EXPECT_EQ(KsGetAndClearError(), count[0] == '2' ? KS_E_TOO_FEW_VERTICES : KS_E_TOO_MANY_VERTICES);
        EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
        KsDestroyClump(c);
    }
}

// 256 points evenly spaced on the unit circle (angle i times 2 pi / 256) joined in one polygonext;
// a count of 256 is accepted where 300 above is refused.
TEST_F(ScriptStructure, APolygonOfTwoHundredFiftySixVertices) {
    std::string s = "clumpbegin\n";
    std::string indices;
    for (int i = 0; i < 256; ++i) {
        const double a = i * 6.283185307179586 / 256;
        s += "vertex " + std::to_string(std::cos(a)) + " " + std::to_string(std::sin(a)) + " 0\n";
        indices += " " + std::to_string(i + 1);
    }
    KsClump* c = read(s + "polygonext 256" + indices + " tag 70000\nclumpend\n");
    ASSERT_NE(c, nullptr);
    const std::vector<KsPolygon*> polygons = ksPolygonsOf(c);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(KsGetPolygonVertexCount(polygons[0]), 256);
    EXPECT_EQ(KsGetPolygonTag(polygons[0]), 70000 - 65536);   // kept as 16 bits
    KsDestroyClump(c);
}

// In a model, a transform before clumpbegin lands in the clump's modelling matrix (row 3 holds the
// translation; 5 in 16.16 is 327680), while one inside the clump moves the vertices: vertex 1 goes
// from (0,0,0) to (0,2,0) and the matrix keeps no y.
TEST_F(ScriptStructure, TransformsOutsideAClumpBecomeItsMatrixInsideMoveItsVertices) {
    KsClump* c = read("modelbegin\ntranslate 5 0 0\n" + triangleClump(0, "translate 0 2 0\n") + "modelend\n");
    ASSERT_NE(c, nullptr);
    KsMatrix m;
    KsGetClumpModellingMatrix(c, &m);
    EXPECT_EQ(m.m[3][0], ksFx(5));
    EXPECT_EQ(m.m[3][1], 0);
    EXPECT_EQ(ksVertexAt(c, 1), vec(0, 2, 0));
    KsDestroyClump(c);

    // Outside a model the top-level clump starts from identity.
    c = read("translate 5 0 0\n" + triangleClump());
    ASSERT_NE(c, nullptr);
    KsGetClumpModellingMatrix(c, &m);
    EXPECT_EQ(m.m[3][0], 0);
    EXPECT_EQ(ksVertexAt(c, 1), vec(0, 0, 0));
    KsDestroyClump(c);
}

// The outer clump's own triangle comes first, then a translate and a rotatejoint that the first
// child takes as its modelling and joint matrices while its vertices stay where written; the tag
// after that child still applies to the outer clump.
TEST_F(ScriptStructure, NestedClumpsBecomeChildrenWithTheirOwnMatrices) {
    KsClump* c = read("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n"
                      "translate 0 0 3\nrotatejoint 0 1 0 90\n" +
                      triangleClump(1) + "tag 4\nclumpbegin\n" + triangleClump(2) + "clumpend\nclumpend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetClumpTag(c), 4);
    const std::vector<KsClump*> children = ksChildrenOf(c);
    ASSERT_EQ(children.size(), 2u);
    KsMatrix m;
    KsGetClumpModellingMatrix(children[0], &m);
    EXPECT_EQ(m.m[3][2], ksFx(3));
    KsGetClumpJointMatrix(children[0], &m);
    EXPECT_FALSE(m.isIdentity);
    EXPECT_EQ(ksVertexAt(children[0], 1), vec(1, 0, 0));
    // The second child holds only a clump: not empty. Its child kept the inner matrices.
    EXPECT_EQ(KsGetClumpPolygonCount(children[1]), 0);
    ASSERT_EQ(ksChildrenOf(children[1]).size(), 1u);
    EXPECT_EQ(ksVertexAt(ksChildrenOf(children[1])[0], 1), vec(2, 0, 0));
    KsDestroyClump(c);
}

// A quad with its fourth vertex off the plane, then a child clump. After the outermost clumpend
// the bulk-build flag is cleared and, in parent and child alike, ordering is no longer deferred, a
// polygon snapshot can be made, no vertex is still marked deferred and every vertex is used by
// some polygon.
TEST_F(ScriptStructure, TheOutermostClumpEndCompletesTheWholeHierarchy) {
    KsClump* c = read("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 1 1 0\nvertex 0 1 0.5\nquad 1 2 3 4\n" +
                      triangleClump(3) + "clumpend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 0);
    for (KsClump* k : {c, ksChildrenOf(c)[0]}) {
        EXPECT_EQ(k->orderDeferDepth, 0);
        KsPtrArray* snapshot = KsSnapshotClumpPolygons(k);
        ASSERT_NE(snapshot, nullptr);
        KsDestroyPtrArray(snapshot);
        for (int32_t i = 1; i <= KsGetClumpVertexCount(k); ++i) {
            const KsVertex* v = KsVertexFromIndex(k->vertices, i);
            EXPECT_EQ(v->flags & KS_VERTEX_DEFERRED, 0);
            EXPECT_GT(v->polygonRefCount, 0);
        }
    }
    KsDestroyClump(c);
}

// Keywords match in any case (UV) and vertexext reads as a vertex. The later uv replaces the
// earlier, and the normal (2,0,0), written under a 90 degree turn about z, reads back along the y
// axis at unit length; 128 is the tolerance in 16.16 units, about 0.002.
TEST_F(ScriptStructure, VertexOptions) {
    KsClump* c = read("clumpbegin\nrotate 0 0 1 90\nvertex 0 0 0 UV 0.5 1 normal 2 0 0 uv 1 0\n"
                      "vertexext 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n");
    ASSERT_NE(c, nullptr);
    const KsVertex* v = KsVertexFromIndex(c->vertices, 1);
    EXPECT_EQ(v->flags & (KS_VERTEX_HAS_UV | KS_VERTEX_HAS_NORMAL), KS_VERTEX_HAS_UV | KS_VERTEX_HAS_NORMAL);
    EXPECT_EQ(v->uv, ks::packUV(KS_FIXED_ONE, 0));   // the later uv wins
    KsVector n;
    KsGetVertexNormal(c, 1, &n);
    EXPECT_TRUE(near(n, vec(0, 1, 0), 128) || near(n, vec(0, -1, 0), 128)) << n;   // turned by the rotation
    KsDestroyClump(c);
}

// The prototype's translate and the instance's translate both reach the copied vertices, so
// (0,0,0) becomes (1,0,10). Two instances give 6 vertices, and the second copy's triangle, at
// polygon index 1, keeps tag 9.
TEST_F(ScriptStructure, PrototypesAreCopiedWhereTheyAreInstanced) {
    KsClump* c = read("modelbegin\nprotobegin wheel\ntranslate 1 0 0\nvertex 0 0 0\nvertex 1 0 0\n"
                      "vertex 0 1 0\ntriangle 1 2 3 tag 9\n" +
                      triangleClump(5) + "protoend\n"
                      "clumpbegin\ntranslate 0 0 10\nprotoinstance wheel\nprotoinstance wheel\nclumpend\nmodelend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetAndClearError(), 0);
    EXPECT_EQ(KsGetClumpVertexCount(c), 6);
    EXPECT_EQ(ksVertexAt(c, 1), vec(1, 0, 10));
    EXPECT_EQ(KsGetPolygonTag(ksPolygonsOf(c)[1]), 9);
    // Each copy's child moved to the new clump, carried by the instance's transform.
    const std::vector<KsClump*> children = ksChildrenOf(c);
    ASSERT_EQ(children.size(), 2u);
    KsMatrix m;
    KsGetClumpModellingMatrix(children[0], &m);
    EXPECT_EQ(m.m[3][2], ksFx(10));
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 3);   // the prototype went at modelend
    for (KsClump* k : children) EXPECT_EQ(k->orderDeferDepth, 0);
    KsDestroyClump(c);

    // A name of exactly 31 characters, the most a name holds, is taken whole.
    const std::string longest(31, 'w');
    c = read("modelbegin\nprotobegin " + longest + "\n" + triangleBody() + "protoend\n"
             "clumpbegin\nprotoinstance " + longest + "\nclumpend\nmodelend\n");
    ASSERT_NE(c, nullptr) << KsGetAndClearError();
    EXPECT_EQ(KsGetClumpVertexCount(c), 3);
    KsDestroyClump(c);
}

// 256 nested clumpbegin lines are accepted: only the innermost holds geometry, and each outer
// clump is not empty because it holds a clump.
TEST_F(ScriptStructure, NestingIsLimited) {
    std::string deep;
    for (int i = 0; i < 256; ++i) deep += "clumpbegin\n";
    std::string close;
    for (int i = 0; i < 255; ++i) close += "clumpend\n";
    KsClump* c = read(deep + "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n" + close + "clumpend\n");
    ASSERT_NE(c, nullptr);
    KsDestroyClump(c);
    // A 257th level is refused with the out-of-memory code, and the read must still unwind every
    // level it opened.
    expectFailure(deep + "clumpbegin\n", KS_E_OUT_OF_MEMORY);
}

// The script covers prototypes, protoinstancegeometry, a nested clump and a quad; a clean read
// first proves it succeeds. Then failAllocationAfter(n) lets n allocations through before failing:
// a read that still returns a clump is destroyed, and one that returns null must report
// KS_E_OUT_OF_MEMORY, restore the stack depths and leave the scene empty.
TEST_F(ScriptStructure, AnOutOfMemoryFailureAnywhereLeavesNothingBehind) {
    const std::string script = "modelbegin\nprotobegin p\n" + triangleBody() +
                               "protoend\nclumpbegin\nprotoinstancegeometry p\n" + triangleClump(2) +
                               "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\nquad 1 2 3 1\nclumpend\nmodelend\n";
    KsClump* whole = read(script);
    ASSERT_NE(whole, nullptr);
    KsDestroyClump(whole);
    KsGetAndClearError();
    int32_t failures = 0;
    for (int32_t n = 0; n < 300; ++n) {
        ks::failAllocationAfter(n);
        KsClump* c = read(script);
        // Failure is switched off before the checks, so reading the error and destroying the clump
        // allocate normally.
        ks::failAllocationAfter(-1);
        const int32_t code = KsGetAndClearError();
        if (c != nullptr) {   // a failure that costs nothing the read needs, or none at all
            KsDestroyClump(c);
            continue;
        }
        ++failures;
        EXPECT_EQ(code, KS_E_OUT_OF_MEMORY) << n;
        // ASSERT stops at the first n that leaks, so later reports do not pile up on a state that
        // is already wrong.
        ASSERT_EQ(ksReaderDepths(), before_) << n;
        ASSERT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0) << n;
    }
    // At least 41 of the 300 points must fail the read, which shows the injected failures really
    // reach into it.
    EXPECT_GT(failures, 40);
    KsGetAndClearError();
}

}  // namespace
