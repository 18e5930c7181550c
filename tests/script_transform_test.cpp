// Transform and joint statements: the order in which they act, full matrices, zero axes, and
// ends that find nothing to pop.
#include <cstdlib>
#include <string>

#include "script_support.h"
#include "test_geometry.h"

namespace {

using ScriptTransform = ScriptTest;

// The first vertex of a one-triangle clump read after `lines`, the lines inside the clump.
KsVector firstVertexAfter(const std::string& lines, const std::string& point, KsClump** keep = nullptr) {
    KsClump* c = [&] {
        FILE* f = ksStreamOf("clumpbegin\n" + lines + "vertex " + point +
                             "\ntransformbegin\nidentity\nvertex 5 0 0\nvertex 0 5 0\ntransformend\n"
                             "triangle 1 2 3\nclumpend\n");
        KsClump* r = KsReadScript(f);
        std::fclose(f);
        return r;
    }();
    KsVector v{};
    if (c == nullptr) {
        ADD_FAILURE() << lines << " error " << KsGetAndClearError();
        return v;
    }
    v = ksVertexAt(c, 1);
    if (keep != nullptr) *keep = c;
    else KsDestroyClump(c);
    return v;
}

TEST_F(ScriptTransform, IncrementalTransformsActInReverseOrder) {
    EXPECT_EQ(firstVertexAfter("translate 1 0 0\nscale 2 2 2\n", "1 0 0"), vec(3, 0, 0));
    EXPECT_EQ(firstVertexAfter("scale 2 2 2\ntranslate 1 0 0\n", "1 0 0"), vec(4, 0, 0));
    const KsVector turned = firstVertexAfter("rotate 0 0 1 90\n", "1 0 0");
    EXPECT_LE(std::abs(turned.x), 128);
    EXPECT_GE(std::abs(turned.y), KS_FIXED_ONE - 128);
    EXPECT_EQ(firstVertexAfter("rotate 0 0 7 90\nidentity\n", "1 2 3"), vec(1, 2, 3));   // axis need not be unit
}

TEST_F(ScriptTransform, AFullMatrixReplacesTheTop) {
    EXPECT_EQ(firstVertexAfter("translate 9 9 9\ntransform 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7 1\n", "1 1 1"),
              vec(6, 7, 8));
    EXPECT_EQ(firstVertexAfter("transform 2 0 0 0 0 2 0 0 0 0 2 0 0 0 0 1\ntranslate 1 0 0\n", "0 0 0"),
              vec(2, 0, 0));
}

TEST_F(ScriptTransform, Errors) {
    const struct {
        const char* script;
        int32_t code;
    } cases[] = {
        {"rotate 0 0 0 45\n", KS_E_ZERO_VECTOR},
        {"rotatejoint 0 0 0 45\n", KS_E_ZERO_VECTOR},
        {"rotate 0 0 1\n", KS_E_MISSING_ARGUMENT},
        {"translate 1 2\n", KS_E_MISSING_ARGUMENT},
        {"scale 1\n", KS_E_MISSING_ARGUMENT},
        {"transform 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7\n", KS_E_MISSING_ARGUMENT},
        {"transformjoint 1 0 0 0 0 1 0 0 0 0 1 0 5 6 7\n", KS_E_MISSING_ARGUMENT},
    };
    for (const auto& c : cases) expectFailure(c.script, c.code);
}

TEST_F(ScriptTransform, ModelAndJointMatricesOfClumpsOpenedInsideAModel) {
    FILE* f = ksStreamOf("modelbegin\ntranslate 0 0 4\nrotatejoint 1 0 0 90\ntransformend\n"
                         "clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\nmodelend\n");
    KsClump* c = KsReadScript(f);
    std::fclose(f);
    ASSERT_NE(c, nullptr);
    KsMatrix m;
    KsGetClumpModellingMatrix(c, &m);
    EXPECT_EQ(m.m[3][2], ksFx(4));   // the end found only the model's own level: nothing popped
    KsGetClumpJointMatrix(c, &m);
    EXPECT_GE(std::abs(m.m[1][2]), KS_FIXED_ONE - 64);
    EXPECT_EQ(ksVertexAt(c, 2), vec(1, 0, 0));
    KsDestroyClump(c);
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ScriptTransform, ExtraEndsInsideAClumpKeepItsLevel) {
    // The clump's own level stays: the vertex after the extra end is still carried by the
    // translate inside the clump, not by the one outside it.
    KsClump* c = nullptr;
    const KsVector v = firstVertexAfter("translate 1 0 0\ntransformend\ntransformend\njointtransformend\n",
                                        "0 0 0", &c);
    EXPECT_EQ(v, vec(1, 0, 0));
    ASSERT_NE(c, nullptr);
    KsDestroyClump(c);
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ScriptTransform, StatementOperationsAtTheBottomOfTheStacks) {
    EXPECT_EQ(KsScriptTransformEnd(), -1);
    EXPECT_EQ(KsGetModelStackTopIndex(), 0);
    EXPECT_EQ(KsScriptJointTransformEnd(), -1);
    EXPECT_EQ(KsScriptJointTransformBegin(), -1);
    EXPECT_NE(KsScriptRotateJoint(0, KS_FIXED_ONE, 0, ksFx(30)), nullptr);
    EXPECT_EQ(KsScriptIdentityJoint(), -1);
    EXPECT_TRUE(ks::jointMatrix()->isIdentity);
    EXPECT_EQ(KsScriptJointTransformEnd(), -1);
    EXPECT_EQ(KsGetMatrixStackTopIndex(ks::scriptReaderState().jointStack), 0);
}

}  // namespace
