// The script writer: the written text of a small clump line by line, the material lines that
// change between polygons, write-then-read round trips with exact values, what it refuses
// (texture names the reader would not turn back into the texture among them), and shape files
// written through a temporary file, through symbolic links, into files with more names, pipes
// and devices, keeping their permissions.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

#include "core/texture.h"
#include "files/script_writer.h"
#include "files/tokens.h"
#include "script_support.h"
#include "test_geometry.h"

namespace fs = std::filesystem;

namespace {

using ScriptWriter = ScriptTest;

std::string textOf(FILE* f) {
    std::rewind(f);
    std::string out;
    for (int c; (c = std::getc(f)) != EOF;) out += static_cast<char>(c);
    return out;
}

// Writes the clump; the text, or "" when the writer refused.
std::string written(KsClump* c) {
    FILE* f = std::tmpfile();
    const bool ok = KsWriteModel(c, f) != nullptr;
    std::string text = ok ? textOf(f) : "";
    std::fclose(f);
    return text;
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

std::string fixedText(KsFixed v) {
    char text[ks::kFixedTextSize];
    return ks::formatFixed(v, text);
}

KsClump* triangle() {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)});
    ksTestPolygon(c, {1, 2, 3});
    return c;
}

TEST_F(ScriptWriter, AnIdentityClumpWithOneTriangle) {
    KsClump* c = triangle();
    const std::vector<std::string> lines = linesOf(written(c));
    const KsMaterial* m = KsCurrentMaterial();
    KsFixed rgb[3];
    KsGetMaterialColor(m, rgb);
    const std::string b = std::string(8, ' ');
    const int32_t modes = KsGetMaterialTextureModes(m);
    const std::string modeWords = modes == 0 ? " NULL"
                                  : std::string((modes & KS_TEXMODE_LIT) != 0 ? " Lit" : "") +
                                        ((modes & KS_TEXMODE_FORESHORTEN) != 0 ? " Foreshorten" : "");
    const std::vector<std::string> expected = {
        "ModelBegin",
        "  TransformBegin",
        "    Identity",
        "    JointTransformBegin",
        "      IdentityJoint",
        "      ClumpBegin",
        b + "Color " + fixedText(rgb[0]) + " " + fixedText(rgb[1]) + " " + fixedText(rgb[2]),
        b + "Surface " + fixedText(KsGetMaterialAmbient(m)) + " " + fixedText(KsGetMaterialDiffuse(m)) + " " +
            fixedText(KsGetMaterialSpecular(m)),
        b + "Opacity 1.000000",
        b + "LightSampling Facet",
        b + "GeometrySampling Solid",
        b + "TextureModes" + modeWords,
        b + "Texture NULL",
        "",
        "",
        b + "Vertex  0.000000  0.000000  0.000000",
        b + "Vertex  1.000000  0.000000  0.000000",
        b + "Vertex  0.000000  1.000000  0.000000",
        "",
        b + "Triangle 1 2 3",
        "      ClumpEnd",
        "      JointTransformEnd",
        "  TransformEnd",
        "ModelEnd",
    };
    EXPECT_EQ(lines, expected);
    KsDestroyClump(c);
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ScriptWriter, VertexPolygonHintAndMaterialLines) {
    KsClump* c = ksTestClump({vec(1, -2, 0.5), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0), vec(-1, 0, 0)});
    KsPolygon* five = ksTestPolygon(c, {1, 2, 3, 4, 5});
    KsSetPolygonTag(five, 7);
    KsPolygon* second = ksTestPolygon(c, {1, 2, 3});
    KsSetPolygonOpacity(second, ksFx(0.5));
    KsSetClumpHints(c, 0);
    std::string text = written(c);
    EXPECT_NE(text.find("        Vertex  1.000000 -2.000000  0.500000\n"), std::string::npos) << text;
    EXPECT_NE(text.find("        PolygonExt 5 1 2 3 4 5 Tag 7\n        Opacity 0.500000\n        Triangle 1 2 3\n"),
              std::string::npos)
        << text;
    EXPECT_NE(text.find("        RemoveHint HS\n"), std::string::npos);
    KsSetClumpHints(c, 7);
    KsSetClumpTag(c, -3);
    KsSetClumpAxisAlignment(c, KS_ALIGN_ZORIENTY);
    text = written(c);
    EXPECT_NE(text.find("        Tag -3\n        AddHint Container Editable\n        AxisAlignment ZOrientY\n\n"),
              std::string::npos)
        << text;
    KsDestroyClump(c);
}

// Reads the text back; the hierarchy it gives.
KsClump* readBack(const std::string& text) {
    FILE* f = ksStreamOf(text);
    KsClump* c = KsReadScript(f);
    std::fclose(f);
    return c;
}

void expectSameMaterial(KsPolygon* a, KsPolygon* b) {
    KsFixed ca[3], cb[3];
    KsGetPolygonColor(a, ca);
    KsGetPolygonColor(b, cb);
    EXPECT_EQ(std::vector<KsFixed>(ca, ca + 3), std::vector<KsFixed>(cb, cb + 3));
    EXPECT_EQ(KsGetPolygonAmbient(a), KsGetPolygonAmbient(b));
    EXPECT_EQ(KsGetPolygonDiffuse(a), KsGetPolygonDiffuse(b));
    EXPECT_EQ(KsGetPolygonSpecular(a), KsGetPolygonSpecular(b));
    EXPECT_EQ(KsGetPolygonOpacity(a), KsGetPolygonOpacity(b));
    EXPECT_EQ(KsGetPolygonLightSampling(a), KsGetPolygonLightSampling(b));
    EXPECT_EQ(KsGetPolygonGeometrySampling(a), KsGetPolygonGeometrySampling(b));
    EXPECT_EQ(KsGetPolygonTextureModes(a), KsGetPolygonTextureModes(b));
    EXPECT_EQ(KsGetPolygonTag(a), KsGetPolygonTag(b));
}

void expectSameHierarchy(KsClump* a, KsClump* b) {
    ASSERT_EQ(KsGetClumpVertexCount(a), KsGetClumpVertexCount(b));
    for (int32_t i = 1; i <= KsGetClumpVertexCount(a); ++i) {
        const KsVertex* va = KsVertexFromIndex(a->vertices, i);
        const KsVertex* vb = KsVertexFromIndex(b->vertices, i);
        EXPECT_EQ(ksVertexAt(a, i), ksVertexAt(b, i)) << i;
        EXPECT_EQ(va->flags & (KS_VERTEX_HAS_UV | KS_VERTEX_HAS_NORMAL), vb->flags & (KS_VERTEX_HAS_UV | KS_VERTEX_HAS_NORMAL));
        if ((va->flags & KS_VERTEX_HAS_UV) != 0) {
            EXPECT_EQ(va->uv, vb->uv) << i;
        }
        if ((va->flags & KS_VERTEX_HAS_NORMAL) != 0) {
            for (int k = 0; k < 3; ++k) EXPECT_EQ(va->normal[k], vb->normal[k]) << i;
        }
    }
    const std::vector<KsPolygon*> pa = ksPolygonsOf(a), pb = ksPolygonsOf(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(ksPolygonIndices(pa[i]), ksPolygonIndices(pb[i]));
        expectSameMaterial(pa[i], pb[i]);
    }
    EXPECT_EQ(KsGetClumpTag(a), KsGetClumpTag(b));
    EXPECT_EQ(KsGetClumpHints(a), KsGetClumpHints(b));
    EXPECT_EQ(KsGetClumpAxisAlignment(a), KsGetClumpAxisAlignment(b));
    KsMatrix ma, mb;
    for (auto get : {KsGetClumpModellingMatrix, KsGetClumpJointMatrix}) {
        get(a, &ma);
        get(b, &mb);
        for (int r = 0; r < 4; ++r) {
            for (int k = 0; k < 4; ++k) EXPECT_EQ(ma.m[r][k], mb.m[r][k]) << r << k;
        }
    }
    const std::vector<KsClump*> ca = ksChildrenOf(a), cb = ksChildrenOf(b);
    ASSERT_EQ(ca.size(), cb.size());
    for (size_t i = 0; i < ca.size(); ++i) expectSameHierarchy(ca[i], cb[i]);
}

constexpr char kRichScript[] =
    "modelbegin\n"
    "translate 0.3 -7.123457 2\nrotatejoint 1 1 0 33.3\n"
    "clumpbegin\n"
    "  color 0.2 0.4 0.6\n  surface 0.1 0.7 0.35\n  lightsampling vertex\n"
    "  vertex 0.0000153 -1.9999 3.14159 uv 0.25 0.75\n  vertex 1 0 0 normal 0 0 1\n  vertex 0 1 0\n"
    "  vertex 1 1 0.001 uv 1 0 normal 1 2 2\n"
    "  triangle 1 2 3 tag 5\n  opacity 0.3\n  quad 2 4 3 1\n  geometrysampling wireframe\n"
    "  texturemodes lit\n  polygon 3 1 2 4\n  specular 0.9\n  triangle 4 3 2 tag -9\n"
    "  hints container\n  axisalignment xyz\n  tag 77\n"
    "  scale 2 3 4\n  clumpbegin\n    transform 0.5 0 0 0 0 2 0 0 0 0 1 0 1.5 2.5 -3.5 1\n"
    "    block 1 2 3\n    sphere 0.7 2\n  clumpend\n"
    "  clumpbegin\n    cone 1 0.5 5\n    clumpbegin\n      texturemodes foreshorten\n"
    "      cylinder 1 0.5 0.25 4\n    clumpend\n  clumpend\n"
    "clumpend\n"
    "modelend\n";

TEST_F(ScriptWriter, WriteThenReadGivesTheSameHierarchy) {
    KsClump* original = readBack(kRichScript);
    ASSERT_NE(original, nullptr) << KsGetError();
    const std::string first = written(original);
    ASSERT_FALSE(first.empty()) << KsGetError();
    KsClump* again = readBack(first);
    ASSERT_NE(again, nullptr) << KsGetError() << "\n" << first;
    EXPECT_EQ(KsGetAndClearError(), 0);
    expectSameHierarchy(original, again);
    // A second round writes the very same text: nothing drifts.
    EXPECT_EQ(written(again), first);
    KsDestroyClump(original);
    KsDestroyClump(again);
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ScriptWriter, EveryRepresentableValueReadsBackExactly) {
    const KsFixed values[] = {1, -1, 2, 3, 0x8000, 0x7FFFFFFF, INT32_MIN + 1, 12345678, -98765, 0x10001, 655};
    for (KsFixed v : values) {
        KsClump* c = ksTestClump({KsVector{v, -v, v / 3}, vec(1, 0, 0), vec(0, 1, 0)});
        ksTestPolygon(c, {1, 2, 3});
        KsClump* back = readBack(written(c));
        ASSERT_NE(back, nullptr) << v;
        EXPECT_EQ(ksVertexAt(back, 1), ksVertexAt(c, 1)) << v;
        KsDestroyClump(c);
        KsDestroyClump(back);
    }
    for (int b = 0; b < 256; ++b) {   // every coefficient byte and every opacity step
        KsClump* c = triangle();
        KsPolygon* p = ksPolygonsOf(c)[0];
        KsSetPolygonSurface(p, b << 8, (255 - b) << 8, b << 8);
        KsSetPolygonOpacity(p, b << 8);
        KsClump* back = readBack(written(c));
        ASSERT_NE(back, nullptr);
        expectSameMaterial(p, ksPolygonsOf(back)[0]);
        KsDestroyClump(c);
        KsDestroyClump(back);
    }
}

// Reads the script, writes it, reads that and writes again: both texts must be equal and the
// second model must hold the first one's stored values (expectSameHierarchy compares the
// packed texel words and the 2.14 normals bit for bit).
void expectStableRoundTrip(const std::string& script) {
    KsClump* original = readBack(script);
    ASSERT_NE(original, nullptr) << KsGetError() << "\n" << script;
    const std::string first = written(original);
    ASSERT_FALSE(first.empty()) << KsGetError();
    KsClump* again = readBack(first);
    ASSERT_NE(again, nullptr) << KsGetError() << "\n" << first;
    expectSameHierarchy(original, again);
    EXPECT_EQ(written(again), first);
    KsDestroyClump(original);
    KsDestroyClump(again);
}

std::string clumpOf(const std::vector<std::string>& vertexLines) {
    std::string s = "clumpbegin\n";
    for (const std::string& line : vertexLines) s += line + "\n";
    return s + "triangle 1 2 3\nclumpend\n";
}

// Texels are packed with truncation and read back as a truncated quotient, so the value the
// getter returns can pack one texel lower; normals are stored as 2.14 after a normalisation
// that a second normalisation of the shortened vector need not reproduce. Both must survive.
TEST_F(ScriptWriter, TexelsAndNormalsSurviveWriteAndRead) {
    const std::vector<std::string> table = {
        "vertex 0 0 1 uv .3 0", "vertex 0 0 1 normal 0 8 1", "vertex 1 0 0 uv 1 1 normal 0 0 -1",
        "vertex 0 1 0 uv 0 0.999 normal 1 1 1", "vertex 0 0 0 uv 0.00001 0.5 normal -3 0.001 7",
        "vertex 2 0 0 uv 0.1 0.2 normal 1000 -0.5 2", "vertex 0 2 0 normal 0.0001 0 0",
        "vertex 0 0 2 uv 0.7 0.9 normal 5 -5 0.25",
    };
    for (const std::string& line : table) {
        SCOPED_TRACE(line);
        expectStableRoundTrip(clumpOf({line, "vertex 1 0 0", "vertex 0 1 0"}));
        KsGetAndClearError();
    }
    // A seeded sweep over texture coordinates 0..1.0 and normals of every size and direction.
    uint32_t seed = 2024;
    auto next = [&seed] { return seed = seed * 1664525u + 1013904223u; };
    std::vector<std::string> lines;
    for (int i = 0; i < 3000; ++i) {
        const KsFixed u = static_cast<KsFixed>(next() % 65537), v = static_cast<KsFixed>(next() % 65537);
        const int shift = static_cast<int>(next() % 24);
        KsFixed n[3];
        for (KsFixed& c : n) c = static_cast<KsFixed>(static_cast<int32_t>(next()) >> (8 + shift));
        if (n[0] == 0 && n[1] == 0 && n[2] == 0) n[2] = 1;
        lines.push_back("vertex " + std::to_string(i) + " 0 0 uv " + fixedText(u) + " " + fixedText(v) + " normal " +
                        fixedText(n[0]) + " " + fixedText(n[1]) + " " + fixedText(n[2]));
    }
    expectStableRoundTrip(clumpOf(lines));
}

TEST_F(ScriptWriter, RefusalsWriteNothingAndKeepTheMaterialStack) {
    KsClump* empty = KsCreateClump(4, 1);
    KsClumpAppendVertex(empty, 0, 0, 0);
    FILE* f = std::tmpfile();
    EXPECT_EQ(KsWriteModel(empty, f), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_EMPTY_CLUMP);
    EXPECT_EQ(textOf(f), "");
    // An empty leaf anywhere in the hierarchy is refused as well.
    KsClump* parent = triangle();
    KsAddChildClump(parent, empty);
    EXPECT_EQ(KsWriteModel(parent, f), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_EMPTY_CLUMP);
    EXPECT_EQ(textOf(f), "");
    std::fclose(f);
    KsDestroyClump(parent);

    // A stream that cannot be written: the failure is raised and the stack is as it was.
    KsClump* c = triangle();
    KsPushMaterial();
    const int32_t depth = KsGetMaterialStackDepth();
    FILE* readOnly = std::fopen("/dev/null", "r");
    ASSERT_NE(readOnly, nullptr);
    EXPECT_EQ(KsWriteModel(c, readOnly), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_TEXT_WRITE_FAILED);
    EXPECT_EQ(KsGetMaterialStackDepth(), depth);
    std::fclose(readOnly);
    EXPECT_EQ(KsWriteModel(nullptr, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyClump(c);
}

TEST_F(ScriptWriter, ShapeFilesAreReplacedOnlyWhenComplete) {
    const fs::path dir = fs::temp_directory_path() / ("kestrine-writer-" + std::to_string(getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir);
    const std::string target = (dir / "shape.ksx").string();

    KsClump* c = readBack(kRichScript);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsWriteShape(target.c_str(), c), -1);
    KsClump* back = KsReadShape(target.c_str());
    ASSERT_NE(back, nullptr) << KsGetError();
    expectSameHierarchy(c, back);
    KsDestroyClump(back);

    // A refused write leaves the earlier file whole, and no temporary file behind.
    const std::string before = [&] { std::ifstream in(target); return std::string(std::istreambuf_iterator<char>(in), {}); }();
    KsClump* empty = KsCreateClump(4, 1);
    EXPECT_EQ(KsWriteShape(target.c_str(), empty), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_EMPTY_CLUMP);
    const std::string after = [&] { std::ifstream in(target); return std::string(std::istreambuf_iterator<char>(in), {}); }();
    EXPECT_EQ(after, before);
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);

    EXPECT_EQ(KsWriteShape((dir / "missing" / "x.ksx").c_str(), c), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CANNOT_OPEN);
    EXPECT_EQ(KsWriteShape(nullptr, c), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsDestroyClump(empty);
    KsDestroyClump(c);
    fs::remove_all(dir);
}

TEST_F(ScriptWriter, TextureNamesAreWrittenSoTheyReadBack) {
    const KsTextureDictionaryStack& s = ks::textureStack();
    KsTexture* textures[3] = {};
    const char* names[3] = {"Brick", "old \"red\" wall", "#1"};
    for (int i = 0; i < 3; ++i) {
        KsImage* image = KsCreateImage(128, 128, 8);
        std::fill(image->pixels, image->pixels + size_t(image->stride) * image->height, uint8_t(i));
        textures[i] = KsCreateTextureFromImage(image);
        ASSERT_EQ(KsAddTextureToDictionary(s.dictionaries[s.count - 1], names[i], textures[i]), textures[i]);
    }
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0), vec(1, 1, 0)});
    for (int i = 0; i < 4; ++i) KsSetPolygonTexture(ksTestPolygon(c, {1, 2, 3 + i % 2}), i < 3 ? textures[i] : nullptr);
    const std::string text = written(c);
    EXPECT_NE(text.find("Texture Brick\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Texture \"old \\\"red\\\" wall\"\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Texture \"#1\"\n"), std::string::npos) << text;
    KsClump* back = readBack(text);
    ASSERT_NE(back, nullptr) << KsGetError() << text;
    const std::vector<KsPolygon*> polygons = ksPolygonsOf(back);
    for (int i = 0; i < 4; ++i) EXPECT_EQ(KsGetPolygonTexture(polygons[i]), i < 3 ? textures[i] : nullptr) << i;
    KsDestroyClump(c);
    KsDestroyClump(back);
}

// A texture of plain colour i, registered in the top dictionary under the name (null: in none).
KsTexture* textureNamed(const char* name, uint8_t colour) {
    KsImage* image = KsCreateImage(128, 128, 8);
    std::fill(image->pixels, image->pixels + size_t(image->stride) * image->height, colour);
    KsTexture* t = KsCreateTextureFromImage(image);
    const KsTextureDictionaryStack& s = ks::textureStack();
    if (name != nullptr) {
        EXPECT_GE(KsDictionaryAddTexture(s.dictionaries[s.count - 1], name, t), 0) << name;
    }
    return t;
}

std::string contentsOf(const fs::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// A directory of its own for a test's files, removed with it.
struct ScratchDir {
    fs::path path;
    explicit ScratchDir(const std::string& tag)
        : path(fs::temp_directory_path() / ("kestrine-" + tag + "-" + std::to_string(getpid()))) {
        fs::remove_all(path);
        fs::create_directories(path);
    }
    ~ScratchDir() { fs::remove_all(path); }
    size_t entries() const { return size_t(std::distance(fs::directory_iterator(path), fs::directory_iterator())); }
};

// Writes a clump of a triangle with the texture, then an untextured one, over an earlier file.
// An accepted name reads back as the very texture (and none after it); a refused one leaves
// its code and the earlier file as it was.
void expectTextureRoundTrip(const ScratchDir& dir, KsTexture* texture, int32_t code, const std::string& what) {
    const fs::path target = dir.path / "model.ksx";
    KsClump* c = triangle();
    ksTestPolygon(c, {3, 2, 1});
    ASSERT_EQ(KsWriteShape(target.c_str(), c), -1) << what;
    const std::string before = contentsOf(target);
    KsSetPolygonTexture(ksPolygonsOf(c)[0], texture);
    const int32_t result = KsWriteShape(target.c_str(), c);
    if (code == 0) {
        EXPECT_EQ(result, -1) << what;
        EXPECT_EQ(KsGetError(), 0) << what;
        KsClump* back = KsReadShape(target.c_str());
        EXPECT_NE(back, nullptr) << what << " " << KsGetRawError() << "\n" << contentsOf(target);
        if (back != nullptr) {
            const std::vector<KsPolygon*> p = ksPolygonsOf(back);
            EXPECT_EQ(KsGetPolygonTexture(p[0]), texture) << what;
            EXPECT_EQ(KsGetPolygonTexture(p[1]), nullptr) << what;
            KsDestroyClump(back);
        }
    } else {
        EXPECT_EQ(result, 0) << what;
        EXPECT_NE(KsGetError(), 0) << what;
        EXPECT_EQ(KsGetRawError(), code) << what;   // the stored code, not limited to 70
        EXPECT_EQ(contentsOf(target), before) << what;
        EXPECT_EQ(dir.entries(), 1u) << what;   // no temporary file left behind
    }
    KsGetAndClearError();
    KsDestroyClump(c);
}

TEST_F(ScriptWriter, EveryTextureNameReadsBackOrIsRefused) {
    const ScratchDir dir("texture-names");
    struct Case {
        std::string name;
        int32_t code;   // 0: written and read back
    };
    const Case cases[] = {
        {"Brick", 0},
        {"old \"red\" wall", 0},
        {"#1", 0},
        {"#", 0},
        {"\"", 0},
        {" padded ", 0},
        {"tab\there", 0},
        {"feed\fand\vtab", 0},
        {"ab:c", 0},
        {"semi;colon", 0},
        {"nulls", 0},
        {"caf\xc3\xa9", 0},
        {std::string(127, 'x'), 0},
        {"NULL", KS_E_TEXTURE_KEY},   // reads back as no texture
        {"null", KS_E_TEXTURE_KEY},
        {"Null", KS_E_TEXTURE_KEY},
        {"", KS_E_TEXTURE_KEY},   // reads as a missing argument
        {std::string(128, 'y'), KS_E_TEXTURE_KEY},
        {"a.b", KS_E_TEXTURE_KEY},   // reads back as the texture "a"
        {".hidden", KS_E_TEXTURE_KEY},
        {"dir/wall", KS_E_TEXTURE_KEY},
        {"dir\\wall", KS_E_TEXTURE_KEY},
        {"c:wall", KS_E_TEXTURE_KEY},
        {"line\nbreak", KS_E_TEXTURE_KEY},
        {"carriage\rreturn", KS_E_TEXTURE_KEY},
    };
    for (const Case& k : cases) {
        KsTexture* t = textureNamed(k.name.c_str(), 1);
        expectTextureRoundTrip(dir, t, k.code, "name \"" + k.name + "\"");
        KsDestroyTexture(t);
    }
}

// Textures whose registered name the reader would resolve to another texture, or to none.
TEST_F(ScriptWriter, TexturesTheReaderCannotFindByNameAreRefused) {
    const ScratchDir dir("texture-lookup");
    KsTexture* loose = textureNamed(nullptr, 1);
    expectTextureRoundTrip(dir, loose, KS_E_NOT_IN_DICTIONARY, "in no dictionary");
    KsDestroyTexture(loose);

    // The same name in another letter case listed first: the reader finds that one.
    KsTexture* first = textureNamed("wall", 1);
    KsTexture* second = textureNamed("WALL", 2);
    expectTextureRoundTrip(dir, second, KS_E_NOT_IN_DICTIONARY, "listed after its name");
    expectTextureRoundTrip(dir, first, 0, "listed first");
    KsDestroyTexture(second);

    // A dictionary above holding the same name hides it; out of the lookup scope it is not found.
    ASSERT_EQ(KsPushTextureDictionary(), -1);
    KsTexture* above = textureNamed("Wall", 3);
    expectTextureRoundTrip(dir, first, KS_E_NOT_IN_DICTIONARY, "hidden by the dictionary above");
    expectTextureRoundTrip(dir, above, 0, "in the top dictionary");
    KsDestroyTexture(above);
    expectTextureRoundTrip(dir, first, 0, "in scope");
    ASSERT_EQ(KsSetTextureLookupScope(KS_TEXTURE_SCOPE_TOP), -1);
    expectTextureRoundTrip(dir, first, KS_E_NOT_IN_DICTIONARY, "outside the lookup scope");
    ASSERT_EQ(KsSetTextureLookupScope(KS_TEXTURE_SCOPE_ALL), -1);
    ASSERT_EQ(KsPopTextureDictionary(), -1);
    KsDestroyTexture(first);
}

// A texture that no line names, on the polygon after a textured one, used to read back with
// the earlier polygon's texture; in the application's material that opens every block it
// writes no line, and the polygons then name their own textures whatever they are.
TEST_F(ScriptWriter, UnnamedTexturesNeverTakeTheTextureBeforeThem) {
    KsTexture* brick = textureNamed("Brick", 1);
    KsTexture* loose = textureNamed(nullptr, 2);
    KsTexture* dotted = textureNamed("a.b", 3);
    KsClump* c = triangle();
    KsSetPolygonTexture(ksPolygonsOf(c)[0], brick);
    KsSetPolygonTexture(ksTestPolygon(c, {3, 2, 1}), loose);
    FILE* f = std::tmpfile();
    EXPECT_EQ(KsWriteModel(c, f), nullptr);
    EXPECT_NE(KsGetAndClearError(), 0);
    EXPECT_EQ(KsGetRawError(), KS_E_NOT_IN_DICTIONARY);
    std::fclose(f);
    KsDestroyClump(c);

    const std::string plain = [&] {
        KsClump* k = triangle();
        KsSetPolygonTexture(ksTestPolygon(k, {3, 2, 1}), brick);
        std::string text = written(k);
        KsDestroyClump(k);
        return text;
    }();
    for (KsTexture* opening : {loose, dotted}) {
        KsSetMaterialTexture(KsCurrentMaterial(), opening);
        c = triangle();
        KsSetPolygonTexture(ksPolygonsOf(c)[0], nullptr);
        KsSetPolygonTexture(ksTestPolygon(c, {3, 2, 1}), brick);
        const std::string text = written(c);
        // Only the opening material's texture line is missing; the untextured polygon names none.
        std::string expected = plain;
        const std::string none = "        Texture NULL\n";
        expected.erase(expected.find(none), none.size());
        expected.insert(expected.find("        Triangle 1 2 3\n"), none);
        EXPECT_EQ(text, expected);
        KsClump* back = readBack(text);
        ASSERT_NE(back, nullptr) << KsGetError() << text;
        EXPECT_EQ(KsGetPolygonTexture(ksPolygonsOf(back)[0]), nullptr);
        EXPECT_EQ(KsGetPolygonTexture(ksPolygonsOf(back)[1]), brick);
        KsDestroyClump(back);
        // A polygon holding the opening material's texture is refused.
        KsSetPolygonTexture(ksPolygonsOf(c)[0], opening);
        EXPECT_EQ(written(c), "");
        EXPECT_NE(KsGetAndClearError(), 0);
        KsDestroyClump(c);
    }
    KsSetMaterialTexture(KsCurrentMaterial(), nullptr);
    KsDestroyTexture(loose);
}

// What KsWriteShape writes for the clump, taken from a plain new file.
std::string shapeText(const ScratchDir& dir, KsClump* c) {
    const fs::path plain = dir.path / "plain.ksx";
    EXPECT_EQ(KsWriteShape(plain.c_str(), c), -1);
    std::string text = contentsOf(plain);
    fs::remove(plain);
    return text;
}

mode_t modeOf(const fs::path& p) {
    struct stat info {};
    EXPECT_EQ(lstat(p.c_str(), &info), 0) << p;
    return info.st_mode;
}

TEST_F(ScriptWriter, ShapeFilesAreWrittenThroughSymbolicLinks) {
    const ScratchDir dir("shape-links");
    fs::create_directories(dir.path / "real");
    fs::create_directories(dir.path / "links");
    KsClump* c = triangle();
    const std::string text = shapeText(dir, c);
    std::ofstream(dir.path / "real" / "model.ksx") << "old";
    // A relative link is taken from its own directory; a link to a link is followed as well.
    fs::create_symlink("../real/model.ksx", dir.path / "links" / "model.ksx");
    fs::create_symlink("links/model.ksx", dir.path / "outer.ksx");
    EXPECT_EQ(KsWriteShape((dir.path / "outer.ksx").c_str(), c), -1);
    EXPECT_EQ(contentsOf(dir.path / "real" / "model.ksx"), text);
    EXPECT_EQ(fs::read_symlink(dir.path / "outer.ksx"), "links/model.ksx");
    EXPECT_EQ(fs::read_symlink(dir.path / "links" / "model.ksx"), "../real/model.ksx");
    EXPECT_EQ(dir.entries(), 3u);   // real, links, outer.ksx: no temporary file anywhere
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path / "real"), fs::directory_iterator()), 1);

    // A dangling link names the file to make; a refused write leaves link and file as they were.
    fs::create_symlink(dir.path / "real" / "new.ksx", dir.path / "dangling.ksx");
    EXPECT_EQ(KsWriteShape((dir.path / "dangling.ksx").c_str(), c), -1);
    EXPECT_EQ(contentsOf(dir.path / "real" / "new.ksx"), text);
    EXPECT_TRUE(fs::is_symlink(dir.path / "dangling.ksx"));
    KsClump* empty = KsCreateClump(4, 1);
    EXPECT_EQ(KsWriteShape((dir.path / "outer.ksx").c_str(), empty), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_EMPTY_CLUMP);
    EXPECT_EQ(contentsOf(dir.path / "real" / "model.ksx"), text);
    EXPECT_TRUE(fs::is_symlink(dir.path / "outer.ksx"));

    // A loop of links cannot be written.
    fs::create_symlink("loop-b", dir.path / "loop-a");
    fs::create_symlink("loop-a", dir.path / "loop-b");
    EXPECT_EQ(KsWriteShape((dir.path / "loop-a").c_str(), c), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CANNOT_OPEN);
    KsDestroyClump(empty);
    KsDestroyClump(c);
}

TEST_F(ScriptWriter, ShapeFilesKeepTheirPermissions) {
    const ScratchDir dir("shape-modes");
    const mode_t mask = umask(022);
    KsClump* c = triangle();
    for (const mode_t mode : {0600, 0640, 0604, 0666}) {
        const fs::path p = dir.path / "model.ksx";
        std::ofstream(p) << "old";
        ASSERT_EQ(chmod(p.c_str(), mode), 0);
        EXPECT_EQ(KsWriteShape(p.c_str(), c), -1);
        EXPECT_EQ(modeOf(p), S_IFREG | mode) << std::oct << mode;
        EXPECT_NE(contentsOf(p), "old");
        fs::remove(p);
    }
    // A new file takes the usual mode less the process's mask.
    const fs::path fresh = dir.path / "fresh.ksx";
    EXPECT_EQ(KsWriteShape(fresh.c_str(), c), -1);
    EXPECT_EQ(modeOf(fresh), S_IFREG | 0644);
    umask(077);
    fs::remove(fresh);
    EXPECT_EQ(KsWriteShape(fresh.c_str(), c), -1);
    EXPECT_EQ(modeOf(fresh), S_IFREG | 0600);
    umask(mask);

    // A write-protected file is not replaced (superuser may write anything, as with open).
    if (geteuid() != 0) {
        const fs::path locked = dir.path / "locked.ksx";
        std::ofstream(locked) << "old";
        ASSERT_EQ(chmod(locked.c_str(), 0444), 0);
        EXPECT_EQ(KsWriteShape(locked.c_str(), c), 0);
        EXPECT_EQ(KsGetAndClearError(), KS_E_CANNOT_OPEN);
        EXPECT_EQ(contentsOf(locked), "old");
    }
    KsDestroyClump(c);
}

TEST_F(ScriptWriter, ShapeFilesWithMoreNamesKeepThemAll) {
    const ScratchDir dir("shape-hard-links");
    KsClump* c = triangle();
    const std::string text = shapeText(dir, c);
    const fs::path a = dir.path / "a.ksx", b = dir.path / "b.ksx";
    std::ofstream(a) << "old";
    fs::create_hard_link(a, b);
    ASSERT_EQ(chmod(a.c_str(), 0600), 0);
    struct stat info {};
    ASSERT_EQ(lstat(a.c_str(), &info), 0);
    const ino_t inode = info.st_ino;
    KsClump* empty = KsCreateClump(4, 1);
    EXPECT_EQ(KsWriteShape(b.c_str(), empty), 0);   // refused before the file is touched
    EXPECT_EQ(KsGetAndClearError(), KS_E_EMPTY_CLUMP);
    EXPECT_EQ(contentsOf(a), "old");
    EXPECT_EQ(KsWriteShape(b.c_str(), c), -1);
    EXPECT_EQ(contentsOf(a), text);
    EXPECT_EQ(fs::hard_link_count(a), 2u);
    ASSERT_EQ(lstat(b.c_str(), &info), 0);
    EXPECT_EQ(info.st_ino, inode);
    EXPECT_EQ(info.st_mode, S_IFREG | 0600);
    EXPECT_EQ(dir.entries(), 2u);
    KsDestroyClump(empty);
    KsDestroyClump(c);
}

// A pipe is written into, not replaced: a reader on the other end gets the text. The reader
// opens without waiting and reads until the writer is done, so the test cannot hang whatever
// the writer does.
TEST_F(ScriptWriter, PipesAndDevicesAreWrittenDirectly) {
    const ScratchDir dir("shape-pipe");
    KsClump* c = triangle();
    const std::string text = shapeText(dir, c);
    const fs::path pipe = dir.path / "pipe.ksx";
    ASSERT_EQ(mkfifo(pipe.c_str(), 0600), 0);
    const int fd = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(fd, 0);
    std::atomic<bool> done{false};
    std::string received;
    std::thread reader([&] {
        char buffer[4096];
        for (;;) {
            const bool finished = done.load();
            const ssize_t n = ::read(fd, buffer, sizeof buffer);
            if (n > 0) {
                received.append(buffer, size_t(n));
            } else if (finished) {
                break;
            } else {
                pollfd p{fd, POLLIN, 0};
                poll(&p, 1, 10);
            }
        }
    });
    const int32_t result = KsWriteShape(pipe.c_str(), c);
    done = true;
    reader.join();
    close(fd);
    EXPECT_EQ(result, -1);
    EXPECT_EQ(received, text);
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
    EXPECT_EQ(dir.entries(), 1u);

    // A reader that leaves without reading: more text than the pipe holds (about 300 KB)
    // meets a broken pipe, which is a failed write and not the end of the program.
    std::vector<KsVector> points;
    for (int i = 0; i < 8000; ++i) points.push_back(vec(i * 0.001, -i * 0.002, 0.123457));
    KsClump* big = ksTestClump(points);
    for (int i = 1; i + 2 <= 8000; i += 3) ksTestPolygon(big, {i, i + 1, i + 2});
    const int leaving = open(pipe.c_str(), O_RDONLY | O_NONBLOCK);
    ASSERT_GE(leaving, 0);
    done = false;
    std::thread leaver([&] {
        pollfd p{leaving, POLLIN, 0};
        while (!done.load() && poll(&p, 1, 10) == 0) {
        }
        close(leaving);
    });
    const int32_t broken = KsWriteShape(pipe.c_str(), big);
    done = true;
    leaver.join();
    EXPECT_EQ(broken, 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_WRITE_FAILED);
    EXPECT_TRUE(S_ISFIFO(modeOf(pipe)));
    sigset_t pending;
    sigpending(&pending);
    EXPECT_EQ(sigismember(&pending, SIGPIPE), 0);
    KsDestroyClump(big);

    // A device takes the text and stays a device; a directory cannot be written.
    // The device is a node of its own in the scratch directory (the system's null device,
    // where this process may make one), never the system's own node.
    const fs::path device = dir.path / "null";
    if (mknod(device.c_str(), S_IFCHR | 0666, makedev(1, 3)) == 0) {
        EXPECT_EQ(KsWriteShape(device.c_str(), c), -1);
        EXPECT_TRUE(S_ISCHR(modeOf(device)));
        fs::remove(device);
    }
    EXPECT_EQ(KsWriteShape(dir.path.c_str(), c), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CANNOT_OPEN);
    EXPECT_TRUE(fs::is_directory(dir.path));
    KsDestroyClump(c);
}

}  // namespace
