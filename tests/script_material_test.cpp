// Material, texture and clump attribute statements: what each sets, the word lists, their
// errors, and how long their effects last.
#include <cstring>
#include <string>

#include "core/texture.h"

#include "script_support.h"

namespace {

using ScriptMaterial = ScriptTest;

// A clump of one triangle made after `lines` (inside the clump), and its polygon.
struct OneTriangle {
    // Null when the script could not be read; the polygon is then null as well.
    KsClump* clump = nullptr;
    // The first polygon of the clump, which is the triangle, since the script makes no other.
    KsPolygon* polygon = nullptr;
};

// Reads one clump whose attribute statements come before its three vertices and triangle, so
// whatever they set is in force when the triangle is made. The stream is closed before the result
// is checked. On failure the error is reported with the lines that caused it and cleared, and both
// pointers stay null.
OneTriangle triangleAfter(const std::string& lines) {
    FILE* f = ksStreamOf("clumpbegin\n" + lines +
                         "\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n");
    OneTriangle out;
    out.clump = KsReadScript(f);
    std::fclose(f);
    if (out.clump == nullptr) {
        ADD_FAILURE() << lines << " error " << KsGetAndClearError();
        return out;
    }
    out.polygon = ksPolygonsOf(out.clump)[0];
    return out;
}

// The material the setters of the library make from the same values.
KsMaterial* reference() { return KsSetMaterialDefaults(KsCreateMaterial()); }

// Each coefficient the script sets must equal what the library's setters store for the same
// decimal value, so the reader and the setters agree on the fixed-point result. m keeps every
// setter call made so far, so each part compares against the state the earlier calls left.
TEST_F(ScriptMaterial, CoefficientsColourAndOpacity) {
    KsMaterial* m = reference();
    KsSetMaterialSpecular(m, ksFx(0.5));
    OneTriangle t = triangleAfter("specular 0.5");
    EXPECT_EQ(KsGetPolygonSpecular(t.polygon), KsGetMaterialSpecular(m));
    EXPECT_EQ(KsGetPolygonAmbient(t.polygon), KsGetMaterialAmbient(m));   // only its own coefficient
    KsDestroyClump(t.clump);

    KsSetMaterialSurface(m, ksFx(0.1), ksFx(0.6), ksFx(0.3));
    // The script's colour line has a fourth number, 0.75, which this setter has no place for. Only
    // the three colour components are compared below.
    KsSetMaterialColor(m, ksFx(1), 0, ksFx(0.25));
    KsSetMaterialOpacity(m, ksFx(0.5));
    t = triangleAfter("surface 0.1 0.6 0.3\ncolor 1 0 0.25 0.75\nopacity 0.5");
    EXPECT_EQ(KsGetPolygonAmbient(t.polygon), KsGetMaterialAmbient(m));
    EXPECT_EQ(KsGetPolygonDiffuse(t.polygon), KsGetMaterialDiffuse(m));
    EXPECT_EQ(KsGetPolygonSpecular(t.polygon), KsGetMaterialSpecular(m));
    EXPECT_EQ(KsGetPolygonOpacity(t.polygon), KsGetMaterialOpacity(m));
    KsFixed got[3], want[3];
    KsGetPolygonColor(t.polygon, got);
    KsGetMaterialColor(m, want);
    // Comparing as vectors reports all three components at once when one differs.
    EXPECT_EQ(std::vector<KsFixed>(got, got + 3), std::vector<KsFixed>(want, want + 3));
    KsDestroyClump(t.clump);

    // "Intrinsic" keeps the coefficients; the surface word may come from the next line.
    t = triangleAfter("surface 0.1 0.6 0.3\nsurface Intrinsic");
    // m still holds the diffuse 0.6 from the setters above, so this shows that "Intrinsic" left
    // the 0.6 of the first surface line in place.
    EXPECT_EQ(KsGetPolygonDiffuse(t.polygon), KsGetMaterialDiffuse(m));
    KsDestroyClump(t.clump);
    // Here "surface" stands alone and its three numbers follow on the next line, unlike translate,
    // whose arguments never cross a line.
    t = triangleAfter("surface\n0.1 0.6 0.3\n");
    EXPECT_EQ(KsGetPolygonDiffuse(t.polygon), KsGetMaterialDiffuse(m));
    KsDestroyClump(t.clump);
    KsDestroyMaterial(m);
}

// Sampling and texture-mode words match in any case. "texturemodes" sets the listed modes and
// "removetexturemode" takes one away, so lit plus foreshorten minus lit leaves foreshorten alone.
TEST_F(ScriptMaterial, SamplingsAndTextureModes) {
    OneTriangle t = triangleAfter("geometrysampling WireFrame\nlightsampling vertex\n"
                                         "texturemodes lit foreshorten\nremovetexturemode lit");
    EXPECT_EQ(KsGetPolygonGeometrySampling(t.polygon), KS_GEOMETRY_WIREFRAME);
    EXPECT_EQ(KsGetPolygonLightSampling(t.polygon), KS_LIGHT_VERTEX);
    EXPECT_EQ(KsGetPolygonTextureModes(t.polygon), KS_TEXMODE_FORESHORTEN);
    KsDestroyClump(t.clump);
    // "texturemode null" empties the set before LIT is added. "texture NULL" clears the texture,
    // and the words after it are ignored.
    t = triangleAfter("texturemode null\naddtexturemode LIT\ntexture NULL and the rest");
    EXPECT_EQ(KsGetPolygonTextureModes(t.polygon), KS_TEXMODE_LIT);
    EXPECT_EQ(KsGetPolygonTexture(t.polygon), nullptr);
    KsDestroyClump(t.clump);
}

// Rows without a hints statement show the clump's starting values: hints 2, axis alignment 1 and
// tag 0. "addhint container" raises the hints from 2 to 3, and "removehint hs" takes them from 2
// to 0. A later tag replaces an earlier one, so "tag 3" then "tag 4" leaves 4. A comment after the
// word list is skipped.
TEST_F(ScriptMaterial, ClumpAttributes) {
    const struct {
        const char* lines;
        int32_t hints, alignment, tag;
    } cases[] = {
        {"hints container hs", 3, 1, 0},
        {"hints null", 0, 1, 0},
        {"HINTS EDITABLE", 4, 1, 0},
        {"addhint container # the rest", 3, 1, 0},
        {"removehint hs", 0, 1, 0},
        {"axisalignment NONE\ntag -12", 2, 1, -12},
        {"axisalignment XYZ\ntag 3\ntag 4", 2, 4, 4},
        {"axisalignment zorienty", 2, 3, 0},
    };
    for (const auto& c : cases) {
        OneTriangle t = triangleAfter(c.lines);
        // ASSERT ends the test at the first script that fails to read, since the getters below
        // would otherwise be handed a null clump.
        ASSERT_NE(t.clump, nullptr) << c.lines;
        EXPECT_EQ(KsGetClumpHints(t.clump), c.hints) << c.lines;
        EXPECT_EQ(KsGetClumpAxisAlignment(t.clump), c.alignment) << c.lines;
        EXPECT_EQ(KsGetClumpTag(t.clump), c.tag) << c.lines;
        KsDestroyClump(t.clump);
    }
}

// Each script must fail with its code. Hints, tag and axis alignment are refused outside a clump,
// while the material and texture words fail here only on their own arguments. A word beginning
// with "#" counts as no argument, "null" may not be combined with other hints, and a 600-digit
// number counts as missing. Over-long texture names fail with the codes listed.
TEST_F(ScriptMaterial, Errors) {
    const struct {
        std::string script;
        int32_t code;
    } cases[] = {
        {"clumpbegin\nhints\n", KS_E_HINTS_MISSING},
        {"clumpbegin\nhints #hs\n", KS_E_HINTS_MISSING},
        {"clumpbegin\nhints null editable\n", KS_E_UNKNOWN_HINT},
        {"clumpbegin\nhints hs null\n", KS_E_UNKNOWN_HINT},
        {"clumpbegin\naddhint shiny\n", KS_E_UNKNOWN_HINT},
        {"hints hs\n", KS_E_OUTSIDE_CLUMP},
        {"tag 1\n", KS_E_OUTSIDE_CLUMP},
        {"axisalignment xyz\n", KS_E_OUTSIDE_CLUMP},
        {"clumpbegin\ntag\n", KS_E_MISSING_ARGUMENT},
        {"clumpbegin\naxisalignment zorientz\n", KS_E_UNKNOWN_AXIS_ALIGNMENT},
        {"clumpbegin\naxisalignment\n", KS_E_MISSING_ARGUMENT},
        {"texturemodes\n", KS_E_TEXTURE_MODES_MISSING},
        {"texturemodes shiny\n", KS_E_UNKNOWN_TEXTURE_MODE},
        {"removetexturemode null lit\n", KS_E_UNKNOWN_TEXTURE_MODE},
        {"color 1 # 0 0\n", KS_E_MISSING_ARGUMENT},
        {"ambient\n", KS_E_MISSING_ARGUMENT},
        {"opacity #1\n", KS_E_MISSING_ARGUMENT},
        {"surface intrinsic\n", KS_E_MISSING_ARGUMENT},
        {"surface 0.1 0.2\n", KS_E_MISSING_ARGUMENT},
        {"surface " + std::string(600, '1') + "\n", KS_E_MISSING_ARGUMENT},
        {"geometrysampling\n", KS_E_MISSING_ARGUMENT},
        {"geometrysampling cloud\n", KS_E_UNKNOWN_GEOMETRY_SAMPLING},
        {"lightsampling notlit\n", KS_E_UNKNOWN_LIGHT_SAMPLING},
        {"texturedithering sometimes\n", KS_E_BAD_DITHERING_WORD},
        {"texturegammacorrection auto\n", KS_E_BAD_GAMMA_CORRECTION_WORD},
        {"trace maybe\n", KS_E_BAD_TRACE_WORD},
        {"trace\n", KS_E_MISSING_ARGUMENT},
        {"texture\n", KS_E_MISSING_ARGUMENT},
        {"texture #brick\n", KS_E_MISSING_ARGUMENT},
        {"texture brick shiny\n", KS_E_UNKNOWN_WORD},
        {"texture brick mask\n", KS_E_MISSING_ARGUMENT},
        {"texture missing.bmp\n", KS_E_CANNOT_OPEN},
        {"texture " + std::string(300, 'n') + "\n", KS_E_TEXTURE_KEY},
        {"texture " + std::string(1100, 'n') + "\n", KS_E_FILE_NOT_FOUND},
        {"texture " + std::string(1023, 'n') + "\n", KS_E_FILE_NOT_FOUND},
    };
    for (const auto& c : cases) expectFailure(c.script, c.code);
}

// The outer clump is read with green in force. The inner clump sets red and opens two materials it
// never closes. Its clumpend must end those along with it, and the three materialend lines that
// follow must stop at the outer clump's own level. So the outer triangle is still green and the
// inner one red.
TEST_F(ScriptMaterial, MaterialsEndWithTheirClump) {
    KsMaterial* outer = reference();
    KsSetMaterialColor(outer, 0, ksFx(1), 0);
    KsMaterial* inner = reference();
    KsSetMaterialColor(inner, ksFx(1), 0, 0);
    FILE* f = ksStreamOf(
        "modelbegin\ncolor 0 1 0\nclumpbegin\n"
        "clumpbegin\ncolor 1 0 0\nmaterialbegin\nmaterialbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
        "triangle 1 2 3\nclumpend\n"
        "materialend\nmaterialend\nmaterialend\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n"
        "clumpend\nmodelend\n");
    KsClump* c = KsReadScript(f);
    std::fclose(f);
    ASSERT_NE(c, nullptr) << KsGetError();
    KsFixed got[3], want[3];
    // The outer clump's own triangle; the inner triangle is reached through its first child.
    KsGetPolygonColor(ksPolygonsOf(c)[0], got);
    KsGetMaterialColor(outer, want);
    // For the outer triangle only the green component, the one its setter made 1, is compared.
    EXPECT_EQ(got[1], want[1]);
    KsGetPolygonColor(ksPolygonsOf(ksChildrenOf(c)[0])[0], got);
    KsGetMaterialColor(inner, want);
    EXPECT_EQ(got[0], want[0]);
    EXPECT_EQ(got[1], want[1]);
    KsDestroyClump(c);
    KsDestroyMaterial(outer);
    KsDestroyMaterial(inner);
    // Every stack the reader touches must be back at the depths the fixture saw before the test.
    EXPECT_EQ(ksReaderDepths(), before_);
}

// A clump read at the top level, outside any model, starts from the default material
// whatever the application left current, and leaves the application's material as it was.
TEST_F(ScriptMaterial, ABareClumpStartsFromTheDefaultMaterial) {
    // defaults is a fresh material with the library defaults, while app is the application's
    // current material given other values.
    KsMaterial* defaults = reference();
    KsMaterial* app = KsCurrentMaterial();
    KsSetMaterialColor(app, ksFx(1), 0, 0);
    KsSetMaterialSurface(app, ksFx(0.9), ksFx(0.1), ksFx(0.7));
    KsSetMaterialOpacity(app, ksFx(0.5));
    KsFixed before[3];
    KsGetMaterialColor(app, before);
    const KsFixed opacity = KsGetMaterialOpacity(app);
    // An empty line list makes a bare clump holding only the triangle.
    OneTriangle t = triangleAfter("");
    KsFixed got[3], want[3];
    KsGetPolygonColor(t.polygon, got);
    KsGetMaterialColor(defaults, want);
    EXPECT_EQ(std::vector<KsFixed>(got, got + 3), std::vector<KsFixed>(want, want + 3));
    EXPECT_EQ(KsGetPolygonAmbient(t.polygon), KsGetMaterialAmbient(defaults));
    EXPECT_EQ(KsGetPolygonDiffuse(t.polygon), KsGetMaterialDiffuse(defaults));
    EXPECT_EQ(KsGetPolygonSpecular(t.polygon), KsGetMaterialSpecular(defaults));
    EXPECT_EQ(KsGetPolygonOpacity(t.polygon), KsGetMaterialOpacity(defaults));
    KsDestroyClump(t.clump);
    // After the read the current material is the same object, with its colour and opacity as they
    // were set before.
    EXPECT_EQ(KsCurrentMaterial(), app);
    KsGetMaterialColor(app, got);
    EXPECT_EQ(std::vector<KsFixed>(got, got + 3), std::vector<KsFixed>(before, before + 3));
    EXPECT_EQ(KsGetMaterialOpacity(app), opacity);
    KsDestroyMaterial(defaults);
}

// A trace setting made during a read is undone when the read ends, whether the read succeeds or
// fails on an unknown word.
TEST_F(ScriptMaterial, SettingsLastUntilModelEndAndTheEndOfTheRead) {
    KsSetScriptTrace(KS_TRACE_OFF);
    OneTriangle t = triangleAfter("trace on");
    EXPECT_EQ(KsGetScriptTrace(), KS_TRACE_OFF);
    KsDestroyClump(t.clump);
    EXPECT_EQ(read("trace on\nbogus\n"), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_UNKNOWN_WORD);
    EXPECT_EQ(KsGetScriptTrace(), KS_TRACE_OFF);
    // Inside a read, "modelend" puts back what the model found.
    KsClump* c = read("trace on\nmodelbegin\ntrace off\nclumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                      "triangle 1 2 3\nclumpend\nmodelend\n");
    ASSERT_NE(c, nullptr);
    KsDestroyClump(c);
    EXPECT_EQ(KsGetScriptTrace(), KS_TRACE_OFF);
    EXPECT_EQ(KsScriptModelBegin(), -1);   // in the base context: model-time settings saved
    // Outside a read, a trace change made between model begin and model end is undone by the end.
    KsSetScriptTrace(KS_TRACE_ON);
    EXPECT_EQ(KsScriptModelEnd(), -1);
    EXPECT_EQ(KsGetScriptTrace(), KS_TRACE_OFF);
}

// At the base an unmatched end still returns -1, yet the depth stays at 0. One begin and one end
// move it to 1 and back.
TEST_F(ScriptMaterial, MaterialEndNeverReachesBelowTheBase) {
    EXPECT_EQ(KsScriptMaterialEnd(), -1);
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);
    EXPECT_EQ(KsScriptMaterialBegin(), -1);
    EXPECT_EQ(KsGetMaterialStackDepth(), 1);
    EXPECT_EQ(KsScriptMaterialEnd(), -1);
    EXPECT_EQ(KsGetMaterialStackDepth(), 0);
    // A texture-mode value of 4 is refused: the call returns 0 and sets its own error code.
    EXPECT_EQ(KsScriptTextureModes(4), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_TEXTURE_MODES);
}

// A texture registered in the top dictionary under `name`.
KsTexture* registeredTexture(const char* name) {
    KsImage* image = KsCreateImage(128, 128, 8);
    // The fill covers stride times height bytes, so any padding at the end of each row is set too.
    std::memset(image->pixels, 0x11, size_t(image->stride) * image->height);
    KsTexture* t = KsCreateTextureFromImage(image);
    // The top dictionary is the last one in the stack. Adding returns the texture itself when it
    // is stored.
    const KsTextureDictionaryStack& s = ks::textureStack();
    EXPECT_EQ(KsAddTextureToDictionary(s.dictionaries[s.count - 1], name, t), t);
    return t;
}

TEST_F(ScriptMaterial, TexturesAreFoundByName) {
    KsTexture* brick = registeredTexture("Brick");
    // The script name is matched without its directory or extension and in any case, so
    // textures/BRICK.BMP finds the texture registered as Brick.
    OneTriangle t = triangleAfter("texture textures/BRICK.BMP\ntexturemodes lit");
    EXPECT_EQ(KsGetPolygonTexture(t.polygon), brick);
    KsDestroyClump(t.clump);
    // A quoted name is accepted, and the later "texture null" clears it again.
    t = triangleAfter("texture \"brick\"\ntexture null");
    EXPECT_EQ(KsGetPolygonTexture(t.polygon), nullptr);
    KsDestroyClump(t.clump);
    // A file name of exactly 1022 characters, the most one holds, is taken whole.
    std::string longest = "BRICK.BMP";
    while (longest.size() < 1022) longest.insert(0, longest.size() + 2 <= 1022 ? "./" : "/");
    ASSERT_EQ(longest.size(), 1022u);
    t = triangleAfter("texture " + longest);
    EXPECT_EQ(KsGetPolygonTexture(t.polygon), brick);
    KsDestroyClump(t.clump);
    // The mask is read first: a mask that cannot be read leaves the texture as it was.
    expectFailure("texture brick mask holes.bmp\n", KS_E_CANNOT_OPEN);
}

// Dithering and gamma correction set in a read are put back when the read ends, as the trace is.
TEST_F(ScriptMaterial, TextureSettingsDoNotOutliveTheRead) {
    KsSetTextureDithering(KS_DITHER_AUTO);
    KsSetTextureGammaCorrection(KS_GAMMA_CORRECTION_ON);
    OneTriangle t = triangleAfter("texturedithering off\ntexturegammacorrection OFF");
    KsDestroyClump(t.clump);
    EXPECT_EQ(KsGetTextureDithering(), KS_DITHER_AUTO);
    EXPECT_EQ(KsGetTextureGammaCorrection(), KS_GAMMA_CORRECTION_ON);
    // Inside the read they are in force until "modelend".
    expectFailure("texturedithering on\nmodelbegin\ntexturedithering off\nclumpbegin\nbogus\n", KS_E_UNKNOWN_WORD);
    // The read that failed inside a model also restores the application's AUTO.
    EXPECT_EQ(KsGetTextureDithering(), KS_DITHER_AUTO);
    EXPECT_EQ(KsScriptModelBegin(), -1);
    // Outside a read, model begin saves the dithering and model end restores it, undoing the ON
    // set in between.
    KsSetTextureDithering(KS_DITHER_ON);
    EXPECT_EQ(KsScriptModelEnd(), -1);
    EXPECT_EQ(KsGetTextureDithering(), KS_DITHER_AUTO);
}

}  // namespace
