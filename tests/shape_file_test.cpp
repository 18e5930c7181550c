// Shape files, the shape search path and the file-name helpers: path edits and their limits,
// the search order and its quirks, telling the three forms apart, includes of each form, and
// the names never searched or never opened.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "core/ptr_array.h"
#include "core/shape_stream.h"
#include "script_support.h"
#include "test_geometry.h"

namespace fs = std::filesystem;

namespace {

// Each test gets a fresh directory that becomes the whole shape path, so a test sees only the
// files it writes with put; the previous path is restored afterwards.
class ShapeFile : public ScriptTest {
protected:
    void SetUp() override {
        ScriptTest::SetUp();
        // The process id and the test name keep runs and tests from sharing a directory;
        // remove_all clears anything left from an earlier run with the same name.
        dir_ = fs::temp_directory_path() / ("kestrine-shape-" + std::to_string(getpid()) + "-" +
                                            ::testing::UnitTest::GetInstance()->current_test_info()->name());
        fs::remove_all(dir_);
        fs::create_directories(dir_);
        // The path is saved before it is replaced so TearDown can restore it; savedPath_ has room
        // for the 1023-character limit shown below plus its terminator.
        KsGetShapePath(savedPath_);
        KsSetShapePath(dir_.c_str(), KS_SHAPE_PATH_SET);
    }
    void TearDown() override {
        // The path is restored before the directory is removed, so later tests do not keep
        // searching a deleted directory.
        KsSetShapePath(savedPath_, KS_SHAPE_PATH_SET);
        fs::remove_all(dir_);
        ScriptTest::TearDown();
    }

    // Parent directories inside the name are created, so "B/x.ksx" also makes B. The temporary
    // ofstream is closed at the end of its statement, so the file is complete when the full path
    // is returned.
    std::string put(const std::string& name, const std::string& bytes) {
        const fs::path p = dir_ / name;
        fs::create_directories(p.parent_path());
        std::ofstream(p, std::ios::binary) << bytes;
        return p.string();
    }

    fs::path dir_;
    char savedPath_[1024] = "";
};

// A minimal script clump: three vertices and one triangle that refers to them by 1-based index.
constexpr char kTriangleScript[] =
    "clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n";

// Writes each word most significant byte first, so 11 becomes 00 00 00 0B. The cast to uint32_t
// keeps the shift well defined for negative words.
std::string bigEndian(const std::vector<int32_t>& words) {
    std::string out;
    for (int32_t w : words) {
        for (int shift = 24; shift >= 0; shift -= 8) out += static_cast<char>((static_cast<uint32_t>(w) >> shift) & 0xFF);
    }
    return out;
}

// Writes each 16-bit value high byte first, so 3 becomes 00 03.
std::string bigEndian16(const std::vector<int16_t>& halves) {
    std::string out;
    for (int16_t h : halves) {
        out += static_cast<char>((static_cast<uint16_t>(h) >> 8) & 0xFF);
        out += static_cast<char>(h & 0xFF);
    }
    return out;
}

// A clump written by the body writers of the geometry code.
std::string writtenBy(int32_t (*writer)(KsClump*, FILE*), KsClump* clump) {
    // The writer must return nonzero on success. EXPECT is used instead of ASSERT so the function
    // still reads back whatever was written and closes the file.
    FILE* f = std::tmpfile();
    EXPECT_NE(writer(clump, f), 0);
    std::rewind(f);
    std::string out;
    for (int c; (c = std::getc(f)) != EOF;) out += static_cast<char>(c);
    std::fclose(f);
    return out;
}

// Four vertices and one four-index polygon; the form tests expect 4 vertices and 1 polygon after
// reading this clump back.
KsClump* testQuad() {
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0), vec(0, 1, 0)});
    ksTestPolygon(c, {1, 2, 3, 4});
    return c;
}

TEST_F(ShapeFile, PathEditsAndTheirLimits) {
    // A path holds at most 1023 characters, set whole or reached by an edit.
    const std::string a1023(1023, 'a');
    // A return of -1 means success and 0 means failure. 1023 characters are accepted; 1024 are
    // refused and the path stays as it was.
    EXPECT_EQ(KsSetShapePath(a1023.c_str(), KS_SHAPE_PATH_SET), -1);
    EXPECT_EQ(KsSetShapePath((a1023 + "b").c_str(), KS_SHAPE_PATH_SET), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_PATH_TOO_LONG);
    char buffer[1024];
    EXPECT_EQ(std::string(KsGetShapePath(buffer)), a1023);   // unchanged
    KsSetShapePath(std::string(1000, 'a').c_str(), KS_SHAPE_PATH_SET);
    // 1000 + 1 separator + 22 = 1023, exactly the limit. Appending "c" afterwards would need 1025.
    EXPECT_EQ(KsSetShapePath(std::string(22, 'b').c_str(), KS_SHAPE_PATH_APPEND), -1);
    EXPECT_EQ(std::string(KsGetShapePath(buffer)), std::string(1000, 'a') + ";" + std::string(22, 'b'));
    EXPECT_EQ(KsSetShapePath("c", KS_SHAPE_PATH_APPEND), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_PATH_TOO_LONG);

    const std::string p1000(1000, 'p');
    KsSetShapePath(p1000.c_str(), KS_SHAPE_PATH_SET);
    // 23 + 1 + 1000 = 1024, one over the limit; with 22 characters the result fits.
    EXPECT_EQ(KsSetShapePath(std::string(23, 'x').c_str(), KS_SHAPE_PATH_PREPEND), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_PATH_TOO_LONG);
    EXPECT_EQ(KsSetShapePath(std::string(22, 'x').c_str(), KS_SHAPE_PATH_PREPEND), -1);
    EXPECT_EQ(std::string(KsGetShapePath(buffer)), std::string(22, 'x') + ";" + p1000);

    KsSetShapePath("A", KS_SHAPE_PATH_SET);
    KsSetShapePath("B", KS_SHAPE_PATH_APPEND);
    KsSetShapePath("C", KS_SHAPE_PATH_PREPEND);
    KsSetShapePath("", KS_SHAPE_PATH_APPEND);   // an empty entry is accepted
    EXPECT_STREQ(KsGetShapePath(buffer), "C;A;B;");
    // 7 is not a valid mode when the path is non-empty.
    EXPECT_EQ(KsSetShapePath("D", 7), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_MODE);
    // The next allocation fails, and the prepend leaves the earlier path untouched.
    ks::failAllocationAfter(0);
    EXPECT_EQ(KsSetShapePath("D", KS_SHAPE_PATH_PREPEND), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
    EXPECT_STREQ(KsGetShapePath(buffer), "C;A;B;");

    // With an empty path every mode sets it, an invalid one too.
    for (int32_t mode : {3, 7}) {
        KsSetShapePath("", KS_SHAPE_PATH_SET);
        EXPECT_EQ(KsSetShapePath("T", mode), -1);
        EXPECT_STREQ(KsGetShapePath(buffer), "T");
    }
    // The error is read only once, after both null-argument calls.
    EXPECT_EQ(KsSetShapePath(nullptr, 1), 0);
    EXPECT_EQ(KsGetShapePath(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

TEST_F(ShapeFile, SearchOrderAndItsQuirks) {
    const std::string a = (dir_ / "A").string(), b = (dir_ / "B").string(), c = (dir_ / "C").string();
    put("B/x.ksx", kTriangleScript);
    put("C/x.ksx", kTriangleScript);
    fs::create_directories(a);
    char result[512];
    // A exists but has no x.ksx, so the search moves on to B and stops there, before C. The result
    // joins the entry and the name with "/".
    EXPECT_EQ(KsSearchShapePath((a + ";" + b + ";" + c).c_str(), "x.ksx", result), -1);
    EXPECT_EQ(std::string(result), b + "/x.ksx");
    // An empty entry ends the search, so B is never reached; a leading ";" does the same.
    EXPECT_EQ(KsSearchShapePath((a + ";;" + b).c_str(), "x.ksx", result), 0);    // stops at ";;"
    EXPECT_EQ(KsSearchShapePath((";" + b).c_str(), "x.ksx", result), 0);
    // The trailing empty entry does no harm because C is found before it.
    EXPECT_EQ(KsSearchShapePath((a + ";" + c + ";").c_str(), "x.ksx", result), -1);
    EXPECT_EQ(std::string(result), c + "/x.ksx");
    EXPECT_EQ(KsSearchShapePath("", "x.ksx", result), 0);
    EXPECT_EQ(KsSearchShapePath(nullptr, "x.ksx", result), 0);
    // Names written with "\" find the file; directories and over-long names do not count.
    EXPECT_EQ(KsSearchShapePath(dir_.c_str(), "C\\x.ksx", result), -1);
    EXPECT_EQ(std::string(result), c + "/x.ksx");
    EXPECT_EQ(KsSearchShapePath(dir_.c_str(), "C", result), 0);
    // A 600-character name cannot fit in the 512-byte result, so nothing is found.
    EXPECT_EQ(KsSearchShapePath(dir_.c_str(), std::string(600, 'n').c_str(), result), 0);
}

TEST_F(ShapeFile, AbsoluteAndDriveNamesAreNeverSearched) {
    put("x.ksx", kTriangleScript);
    KsSetShapePath(dir_.c_str(), KS_SHAPE_PATH_SET);
    // x.ksx is present in dir_, which is the path, yet none of these forms is looked up on the
    // path.
    for (const char* name : {"C:x.ksx", "\\x.ksx", "/x.ksx"}) {
        EXPECT_EQ(KsFindShapeFile(name), nullptr) << name;
        EXPECT_EQ(KsReadShape(name), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_FILE_NOT_FOUND) << name;
    }
    const std::string absolute = (dir_ / "x.ksx").string();
    // An absolute name is checked where it stands and returned unchanged.
    ASSERT_NE(KsFindShapeFile(absolute.c_str()), nullptr);
    EXPECT_EQ(std::string(KsFindShapeFile(absolute.c_str())), absolute);
    EXPECT_EQ(KsFindShapeFile("x.ksx") != nullptr, true);
    KsSetShapePath("/nowhere", KS_SHAPE_PATH_SET);
    EXPECT_EQ(KsFindShapeFile("x.ksx"), nullptr);   // the current directory is not implied
}

TEST_F(ShapeFile, FileNameHelpers) {
    char out[64];
    const struct {
        const char* path;
        const char* base;
    } bases[] = {{"C:\\TEX\\BRICK.BMP", "BRICK"}, {"A.DIR\\WALL", "WALL"}, {"C:X.Y.BMP", "X.Y"},
                 {"tex/stone.bmp", "stone"}, {"../a.b/c", "c"}, {"plain", "plain"}, {"", ""}};
    // The base name drops the directories (with either separator), any drive prefix and only the
    // last extension: "C:X.Y.BMP" gives "X.Y", and the dot in "A.DIR" or "a.b" is ignored. The
    // return value points at the terminator written into out.
    for (const auto& b : bases) {
        char* end = KsGetBaseName(b.path, out, sizeof out);
        ASSERT_NE(end, nullptr);
        EXPECT_STREQ(out, b.base) << b.path;
        EXPECT_EQ(*end, '\0');
    }
    // 100 characters do not fit in the 64-byte buffer.
    EXPECT_EQ(KsGetBaseName(std::string(100, 'n').c_str(), out, sizeof out), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_PATH_TOO_LONG);

    // An extension is added only when the final name has none. A dot in a directory such as
    // "dir.d" does not count. 62 + 4 characters and a terminator need 67 bytes, more than 64.
    EXPECT_STREQ(KsAddFileExtension("WALL", ".bmp", out, sizeof out), "WALL.bmp");
    EXPECT_STREQ(KsAddFileExtension("../dir.d/WALL", ".bmp", out, sizeof out), "../dir.d/WALL.bmp");
    EXPECT_EQ(KsAddFileExtension("WALL.BMP", ".bmp", out, sizeof out), nullptr);
    EXPECT_EQ(KsAddFileExtension(std::string(62, 'w').c_str(), ".bmp", out, sizeof out), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_PATH_TOO_LONG);

    // Backslashes become "/" and the parts are joined with "/". "dir/a" needs 6 bytes with its
    // terminator, so a 5-byte buffer fails.
    EXPECT_STREQ(KsJoinPath(out, sizeof out, "dir\\sub", "a\\b"), "dir/sub/a/b");
    EXPECT_EQ(KsJoinPath(out, 5, "dir", "a"), nullptr);

    // A leading separator, or a letter followed by ":", makes a name absolute; a digit followed by
    // ":" does not.
    EXPECT_EQ(KsIsAbsolutePath("\\x"), 1);
    EXPECT_EQ(KsIsAbsolutePath("/x"), 1);
    EXPECT_EQ(KsIsAbsolutePath("c:x"), 1);
    EXPECT_EQ(KsIsAbsolutePath("1:x"), 0);
    EXPECT_EQ(KsIsAbsolutePath("x"), 0);

    EXPECT_EQ(KsNamesEqualNoCase("Brick.Bmp", "BRICK.BMP"), 1);
    EXPECT_EQ(KsNamesEqualNoCase("Brick", "Bricks"), 0);

    const std::string file = put("f", "x");
    // A result of 0 means the file is accessible, for both modes tried; a missing file gives
    // nonzero.
    EXPECT_EQ(KsIsFileAccessible(file.c_str(), 1), 0);
    EXPECT_EQ(KsIsFileAccessible(file.c_str(), 2), 0);
    EXPECT_NE(KsIsFileAccessible((dir_ / "missing").c_str(), 1), 0);
}

TEST_F(ShapeFile, TheThreeFormsAreToldApart) {
    KsClump* source = testQuad();
    put("quad.bin", writtenBy(KsWriteClumpBinary, source));
    put("quad.txt", writtenBy(KsWriteClumpText, source));
    KsDestroyClump(source);
    // A leading comment line and a model wrapped around the clump are still read as a script.
    put("commented.ksx", std::string("# a comment\nmodelbegin\n") + kTriangleScript + "modelend\n");
    put("number.ksx", "12 clumpbegin\n");
    // Two counts, 3 vertices and 1 polygon, come before the records; the polygon line gives its
    // index count and then the indices.
    put("counted.txt", "# two counts follow\n3\n\n1\n0 0 0\n1 0 0\n0 1 0\n3 1 2 3\n");
    // The older 12-byte header: vertex records of six words, the box corners first.
    std::vector<int32_t> words = {KS_SHAPE_MAGIC, 11, 1};
    // Eight zeroed six-word records stand for the box corners, then come three real vertices.
    // After them are the 16-bit polygon (count 3, indices 1 2 3) and six trailing zero words.
    for (int i = 0; i < 8; ++i) words.insert(words.end(), {0, 0, 0, 0, 0, 0});
    for (const KsVector& v : {vec(0, 0, 0), vec(2, 0, 0), vec(0, 2, 0)}) words.insert(words.end(), {v.x, v.y, v.z, 0, 0, 0});
    put("old.bin", bigEndian(words) + bigEndian16({3, 1, 2, 3}) + bigEndian({0, 0, 0, 0, 0, 0}));

    const struct {
        const char* name;
        int32_t vertices, polygons;
    } forms[] = {{"quad.bin", 4, 1}, {"quad.txt", 4, 1}, {"commented.ksx", 3, 1}, {"counted.txt", 3, 1}, {"old.bin", 3, 1}};
    // Each file is found through the shape path and its form is chosen from its contents. Every
    // read must leave the error at 0.
    for (const auto& f : forms) {
        KsClump* c = KsReadShape(f.name);
        ASSERT_NE(c, nullptr) << f.name << " error " << KsGetError();
        EXPECT_EQ(KsGetClumpVertexCount(c), f.vertices) << f.name;
        EXPECT_EQ(KsGetClumpPolygonCount(c), f.polygons) << f.name;
        KsDestroyClump(c);
        EXPECT_EQ(KsGetAndClearError(), 0) << f.name;
    }
    KsClump* old = KsReadShape("old.bin");
    // The eight corner records are not counted as vertices: index 2 is the second real vertex,
    // (2,0,0).
    EXPECT_EQ(ksVertexAt(old, 2), vec(2, 0, 0));
    KsDestroyClump(old);
    // One number and then a word is a script, and this one is not a good one.
    EXPECT_EQ(KsReadShape("number.ksx"), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_UNKNOWN_WORD);
    // The failed read must leave the reader's nesting depths as they were at setup.
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ShapeFile, BrokenAndUnusualFilesAreRefused) {
    put("empty", "");
    // The magic-like bytes and one word give only 8 bytes, too few for any header.
    put("short.bin", "ABRH" + bigEndian({11}));
    // Two bytes with no header are tried as a script and fail as an unknown word.
    put("ab", "AB");
    fs::create_directories(dir_ / "folder.ksx");
    put("badversion.bin", bigEndian({KS_SHAPE_MAGIC, 8, 0, 0x564E3039}));
    const struct {
        const char* name;
        int32_t code;
    } cases[] = {{"empty", KS_E_READ_FAILED}, {"short.bin", KS_E_READ_FAILED}, {"ab", KS_E_UNKNOWN_WORD},
                 {"folder.ksx", KS_E_FILE_NOT_FOUND}, {"missing.ksx", KS_E_FILE_NOT_FOUND},
                 {"badversion.bin", KS_E_INTERNAL}};   // KS_E_BAD_FORMAT_VERSION reads as 70
    for (const auto& c : cases) {
        EXPECT_EQ(KsReadShape(c.name), nullptr) << c.name;
        EXPECT_EQ(KsGetAndClearError(), c.code) << c.name;
    }
    // A full path given to the binary reader skips the search, so a missing file reports
    // KS_E_CANNOT_OPEN rather than KS_E_FILE_NOT_FOUND.
    EXPECT_EQ(KsReadBinaryShape((dir_ / "missing").c_str()), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_CANNOT_OPEN);
    EXPECT_EQ(KsReadShape(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // None of the refused reads left a clump in the default scene.
    EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0);
}

TEST_F(ShapeFile, IncludesOfEveryFormInsideAClump) {
    KsClump* source = testQuad();
    put("quad.bin", writtenBy(KsWriteClumpBinary, source));
    put("quad.txt", writtenBy(KsWriteClumpText, source));
    KsDestroyClump(source);
    put("parts/tri.ksx", kTriangleScript);
    // After each include more polygons follow: the counted text body's own build must not end
    // the build of the clump around it.
    KsClump* c = read("clumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                      "include quad.txt\ntriangle 1 2 3\ninclude quad.bin\n"
                      "translate 5 0 0\nincludegeometry parts\\tri.ksx\nquad 1 2 3 1\nclumpend\n");
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetAndClearError(), 0);
    // 3 own vertices + 4 from quad.txt + 4 from quad.bin + 3 from tri.ksx.
    EXPECT_EQ(KsGetClumpVertexCount(c), 3 + 4 + 4 + 3);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2 + 3);   // the quad of repeated vertices is a triangle
    // Vertex 12 is the first vertex of tri.ksx, (0,0,0), moved by the translate to (5,0,0). The
    // file was named with a backslash.
    EXPECT_EQ(ksVertexAt(c, 12), vec(5, 0, 0));
    KsPtrArray* snapshot = KsSnapshotClumpPolygons(c);
    ASSERT_NE(snapshot, nullptr);
    KsDestroyPtrArray(snapshot);
    int32_t references = 0;
    for (int32_t i = 1; i <= KsGetClumpVertexCount(c); ++i) references += KsVertexFromIndex(c->vertices, i)->polygonRefCount;
    // Per polygon: triangle 3, the two quads 4 each, tri.ksx's triangle 3, and the final quad,
    // kept as a triangle, 3, giving 17 in all.
    EXPECT_EQ(references, 3 + 4 + 4 + 3 + 3);
    KsDestroyClump(c);
    EXPECT_EQ(ksReaderDepths(), before_);
}

TEST_F(ShapeFile, IncludeRulesAndLimits) {
    put("tri.ksx", kTriangleScript);
    put("self.ksx", "clumpbegin\ninclude self.ksx\nclumpend\n");
    put("long.ksx", "clumpbegin\ninclude " + std::string(600, 'n') + "\nclumpend\n");
    // The file is read before the frame is checked.
    expectFailure("include tri.ksx\n", KS_E_OUTSIDE_CLUMP);
    expectFailure("clumpbegin\ninclude missing.ksx\n", KS_E_FILE_NOT_FOUND);
    // A file that includes itself fails to open instead of recursing.
    expectFailure("clumpbegin\ninclude self.ksx\n", KS_E_CANNOT_OPEN);
    expectFailure("clumpbegin\ninclude long.ksx\n", KS_E_FILE_NOT_FOUND);
    // A name of exactly 511 characters, the most one holds, is taken whole; one more is not.
    std::string longest = "tri.ksx";
    // "./" is prepended while two more characters still fit, otherwise "/", so the total lands
    // exactly on 511. For example, a length of 510 gets a single "/".
    while (dir_.string().size() + 1 + longest.size() < 511)
        longest.insert(0, dir_.string().size() + 1 + longest.size() + 2 <= 511 ? "./" : "/");
    longest = dir_.string() + "/" + longest;
    ASSERT_EQ(longest.size(), 511u);
    KsClump* c = read("clumpbegin\ninclude " + longest + "\nclumpend\n");
    ASSERT_NE(c, nullptr) << KsGetAndClearError();
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    KsDestroyClump(c);
    // The extra leading "/" makes the name 512 characters, one over the limit.
    expectFailure("clumpbegin\ninclude /" + longest + "\n", KS_E_FILE_NOT_FOUND);
    // Prototypes of the including read are not visible in the included one.
    put("uses.ksx", "modelbegin\nclumpbegin\nprotoinstance p\nclumpend\nmodelend\n");
    // The prototype p is defined in the outer model, but the included file cannot name it.
    expectFailure(std::string("modelbegin\nprotobegin p\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\n"
                              "triangle 1 2 3\nprotoend\nclumpbegin\ninclude uses.ksx\n"),
                  KS_E_UNKNOWN_PROTOTYPE);
}

TEST_F(ShapeFile, ShapePathFromTheEnvironmentAtOpen) {
    // The library is closed and reopened so the environment variable is read at open.
    KsClose();
    setenv("KSSHAPEPATH", "one;two", 1);
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
    unsetenv("KSSHAPEPATH");
    char buffer[1024];
    // The path still reads "one;two" after the variable is removed, so it was taken when the
    // library opened.
    EXPECT_STREQ(KsGetShapePath(buffer), "one;two");
}

}  // namespace
