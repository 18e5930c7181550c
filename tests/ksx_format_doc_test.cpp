// docs/ksx-format.md against the reader: every keyword of the reader's table has a row in the
// page's statement tables and the page lists no statement the reader lacks; the page's worked
// model reads, into the clumps the page says; its error codes carry the numbers and names of
// kestrine.h; every mistake the page names gives the code the page gives it (each claim read
// from the page has a script here that makes it, and each script's claim is on the page); and
// a statement that sets its documented default changes nothing.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

#include "core/memory.h"
#include "doc_support.h"
#include "files/script_reader.h"
#include "image_fixtures.h"
#include "kestrine.h"
#include "script_support.h"

namespace {

// The page is read from docs/ksx-format.md under the repository root, so every test here follows
// the page's current text.
std::string formatPage() { return ksFileText(ksRepositoryRoot() / "docs" / "ksx-format.md"); }

// The lines from the heading `from` ("## ..." or "### ...") up to the next heading of its level
// or above (the page's title, and "#" lines in its ksx block, are no such headings).
std::vector<std::string> section(const std::string& text, const std::string& from) {
    // The heading's level is the position of its first space, which is its count of hashes: 2 for
    // "## Statements".
    const size_t level = from.find(' ');
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : ksLinesOf(text)) {
        const size_t hashes = line.find_first_not_of('#');
        // A line counts as a heading only with 2 to `level` hashes followed by a space. The
        // one-hash title and "#" script comments in the ksx block therefore never end a section,
        // and deeper "###" headings inside it are kept as content. Each heading sets `inside` to
        // whether it is exactly `from`, and the heading line itself is never collected. When
        // hashes is npos, the `<= level` test already fails.
        if (hashes >= 2 && hashes <= level && hashes != std::string::npos && line[hashes] == ' ') inside = line == from;
        else if (inside) out.push_back(line);
    }
    return out;
}

// The words in backquotes in a text.
std::vector<std::string> quotedWords(const std::string& text) {
    std::vector<std::string> words;
    // Backquotes are paired in order, and the search resumes after each closing one. A lone
    // trailing backquote ends the scan without adding a word.
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        words.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return words;
}

// The cells of a table row, trimmed.
std::vector<std::string> cellsOf(const std::string& line) {
    std::vector<std::string> cells;
    size_t start = line.find('|');
    while (start != std::string::npos) {
        const size_t end = line.find('|', start + 1);
        if (end == std::string::npos) break;
        // A cell is the text between two neighbouring pipes, so anything before the first pipe or
        // after the last is dropped.
        std::string cell = line.substr(start + 1, end - start - 1);
        // A cell of spaces only becomes empty: erase(0, npos) clears it, and find_last_not_of then
        // gives npos + 1 = 0.
        cell.erase(0, cell.find_first_not_of(' '));
        cell.erase(cell.find_last_not_of(' ') + 1);
        cells.push_back(cell);
        start = end;
    }
    return cells;
}

// The first cells of the table rows (header and rule rows left out).
std::vector<std::string> firstCells(const std::vector<std::string>& lines) {
    std::vector<std::string> cells;
    for (const std::string& line : lines) {
        // Only lines opening with "| " are table rows; "|---" rule rows are skipped. The first
        // cell is kept untrimmed, because its backquoted words are all that is used.
        if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0) continue;
        const size_t end = line.find('|', 1);
        if (end != std::string::npos) cells.push_back(line.substr(1, end - 1));
    }
    return cells;
}

// Words are taken from the first cells of every table under "## Statements", including its deeper
// subsections, and compared both ways with the reader's keyword table.
TEST(KsxFormatPage, EveryKeywordOfTheReaderHasARowAndEveryRowIsAKeyword) {
    const std::string page = formatPage();
    std::set<std::string> documented;
    for (const std::string& cell : firstCells(section(page, "## Statements"))) {
        for (const std::string& word : quotedWords(cell)) documented.insert(word);
    }
    // The word "keyword" is dropped from the page's set, so it is not required as a reader
    // keyword.
    documented.erase("keyword");
    std::set<std::string> reader;
    // The reader's table ends at the first entry with a null handler.
    for (const KsKeyword* k = KsKeywordTable; k->handler != nullptr; ++k) reader.insert(k->name);
    EXPECT_EQ(reader.size(), 60u);
    for (const std::string& name : reader) EXPECT_TRUE(documented.count(name) != 0) << name << " has no row";
    for (const std::string& name : documented) EXPECT_TRUE(reader.count(name) != 0) << name << " is no keyword";
}

TEST(KsxFormatPage, ErrorCodesCarryTheHeadersNumbers) {
// KS_CODE pairs each code's spelled name with its value from kestrine.h, so a row is matched by
// the name the page writes.
#define KS_CODE(name) {#name, name}
    const std::map<std::string, int32_t> header = {
        KS_CODE(KS_E_OUT_OF_MEMORY), KS_CODE(KS_E_UNKNOWN_WORD), KS_CODE(KS_E_MISSING_ARGUMENT),
        KS_CODE(KS_E_EMPTY_CLUMP), KS_CODE(KS_E_READ_FAILED), KS_CODE(KS_E_OUT_OF_RANGE),
        KS_CODE(KS_E_FILE_NOT_FOUND), KS_CODE(KS_E_CANNOT_OPEN), KS_CODE(KS_E_BAD_VERTEX_INDEX),
        KS_CODE(KS_E_UNKNOWN_GEOMETRY_SAMPLING), KS_CODE(KS_E_UNKNOWN_LIGHT_SAMPLING),
        KS_CODE(KS_E_UNKNOWN_PROTOTYPE), KS_CODE(KS_E_ZERO_VECTOR), KS_CODE(KS_E_NESTED_MODEL),
        KS_CODE(KS_E_NOTHING_TO_END), KS_CODE(KS_E_UNCLOSED_BLOCK), KS_CODE(KS_E_PROTOTYPE_IN_CLUMP),
        KS_CODE(KS_E_PROTOTYPE_OUTSIDE_MODEL), KS_CODE(KS_E_PROTOTYPE_WITHOUT_CLUMP),
        KS_CODE(KS_E_OUTSIDE_CLUMP), KS_CODE(KS_E_NO_CLUMP_READ), KS_CODE(KS_E_TOO_FEW_VERTICES),
        KS_CODE(KS_E_TOO_MANY_VERTICES), KS_CODE(KS_E_BAD_TRACE_WORD), KS_CODE(KS_E_UNKNOWN_HINT),
        KS_CODE(KS_E_UNKNOWN_AXIS_ALIGNMENT), KS_CODE(KS_E_UNKNOWN_TEXTURE_MODE),
        KS_CODE(KS_E_HINTS_MISSING), KS_CODE(KS_E_TEXTURE_MODES_MISSING),
        KS_CODE(KS_E_BAD_DITHERING_WORD), KS_CODE(KS_E_BAD_GAMMA_CORRECTION_WORD),
        KS_CODE(KS_E_BAD_IMAGE_FILE), KS_CODE(KS_E_BAD_IMAGE_SIZE), KS_CODE(KS_E_TEXTURE_KEY),
    };
#undef KS_CODE
    int32_t rows = 0;
    for (const std::string& line : section(formatPage(), "## Error codes")) {
        // Lines not starting with "| " are skipped, which also drops rule rows; the "| code"
        // header row is skipped by name.
        if (line.rfind("| ", 0) != 0 || line.rfind("| code", 0) == 0) continue;
        const std::vector<std::string> words = quotedWords(line);
        ASSERT_FALSE(words.empty()) << line;
        // The first backquoted word of a row is taken as the code's name.
        const auto known = header.find(words[0]);
        ASSERT_NE(known, header.end()) << words[0] << " is not a code this test knows";
        // atoi reads the number that opens the first cell, just after "| ".
        EXPECT_EQ(std::atoi(line.c_str() + 2), known->second) << line;
        ++rows;
    }
    EXPECT_GE(rows, 30);
}

class KsxWorkedModel : public ScriptTest {};

TEST_F(KsxWorkedModel, ReadsIntoTheClumpsThePageDescribes) {
    const std::string page = formatPage();
    const size_t start = page.find("```ksx\n");
    ASSERT_NE(start, std::string::npos) << "no ksx block";
    // The script body starts after "```ksx\n", which is 7 characters.
    const size_t body = start + 7;
    const size_t end = page.find("```", body);
    ASSERT_NE(end, std::string::npos);

    KsClump* lamp = read(page.substr(body, end - body));
    ASSERT_NE(lamp, nullptr) << "error " << KsGetError();
    EXPECT_EQ(KsGetError(), KS_E_NONE);
    // The reader's depths must match the fixture's before_ value after the read, so the worked
    // model is read as a whole script.
    EXPECT_EQ(ksReaderDepths(), before_);
    EXPECT_EQ(KsGetClumpTag(lamp), 1);
    EXPECT_EQ(KsGetClumpVertexCount(lamp), 40);
    EXPECT_EQ(KsGetClumpPolygonCount(lamp), 31);
    EXPECT_EQ(KsGetClumpHints(lamp) & KS_HINT_EDITABLE, KS_HINT_EDITABLE);
    // The polygon with tag 7 must exist, and its normal is then checked.
    KsPolygon* mat = KsFindClumpPolygonByTag(lamp, 7);
    ASSERT_NE(mat, nullptr);
    KsVector up{};
    ASSERT_NE(KsGetPolygonNormal(mat, &up), nullptr);
    EXPECT_GT(up.y, KS_FIXED_ONE / 2) << "the mat faces up";

    // The top clump must hold exactly one child, tag 2, with 26 vertices, 24 polygons and no
    // children of its own.
    const std::vector<KsClump*> children = ksChildrenOf(lamp);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(KsGetClumpTag(children[0]), 2);
    EXPECT_EQ(KsGetClumpVertexCount(children[0]), 26);
    EXPECT_EQ(KsGetClumpPolygonCount(children[0]), 24);
    EXPECT_EQ(KsGetClumpChildCount(children[0]), 0);
    KsDestroyClump(lamp);
}

//------------------------------------------------------------------------------------------
// The page's error claims
//------------------------------------------------------------------------------------------

// Each claim of the page's error section: a row's code with one of its "; "-separated
// mistakes, or code 0 with an item of the list of mistakes that raise no code.
std::set<std::pair<int32_t, std::string>> pageClaims() {
    std::set<std::pair<int32_t, std::string>> claims;
    for (const std::string& line : section(formatPage(), "## Error codes")) {
        // Each "- " list item becomes a claim with code 0, meaning the read fails with no code
        // pending.
        if (line.rfind("- ", 0) == 0) {
            claims.insert({0, line.substr(2)});
            continue;
        }
        const std::vector<std::string> cells = cellsOf(line);
        // Only rows of exactly three cells are used, leaving out the header and rule rows.
        if (cells.size() != 3 || cells[0] == "code" || cells[0].rfind("---", 0) == 0) continue;
        const std::string& mistakes = cells[2];
        for (size_t from = 0;;) {
            // Mistakes are split at "; ". For a cell "a; b" the claims are (code, "a") and (code,
            // "b"); once no separator is left, substr with npos takes the rest.
            const size_t end = mistakes.find("; ", from);
            claims.insert({std::atoi(cells[0].c_str()), mistakes.substr(from, end - from)});
            if (end == std::string::npos) break;
            from = end + 2;
        }
    }
    return claims;
}

// A mistake the page names, word for word as the page names it, and a script that makes it.
struct ErrorCase {
    int32_t code;               // 0: the read fails with no code pending
    // The claim must match a claim in pageClaims exactly, character for character.
    std::string claim;
    std::string script;
    bool readsOn = false;       // the read goes on: a clump comes back with the code pending
    // -1 arms no allocation failure; 0 makes the read's first allocation fail.
    int32_t failAllocation = -1;   // makes that allocation of the read fail
};

// kTri holds three vertices and one triangle numbered from 1, the least a clump needs to close
// without KS_E_EMPTY_CLUMP.
const std::string kTri = "vertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n";

std::string inClump(const std::string& body) { return "clumpbegin\n" + body + "clumpend\n"; }

// A texture statement over a triangle.
std::string textured(const std::string& texture) { return inClump("texture " + texture + "\n" + kTri); }

// A prototype of a sphere of 120,034 items (40,002 vertices, 80,000 triangles, one clump),
// counted three times, and as many instances of it, counted three times each: five pass
// 2^21, four (about 1.8 million) do not.
std::string prototypeCopies(int32_t copies) {
    // With 360,102 counted per copy, five instances plus the prototype give 6 × 360,102 =
    // 2,160,612, above 2^21 = 2,097,152. Four give 1,800,510, which is below it.
    std::string script = "modelbegin\nprotobegin ball\nsphere 1 100\nprotoend\nclumpbegin\n";
    for (int32_t i = 0; i < copies; ++i) script += "protoinstance ball\n";
    return script + "clumpend\nmodelend\n";
}

std::vector<ErrorCase> errorCases() {
    std::string nested;
    // 257 nested clumpbegin lines open one clump more than the 256 allowed.
    for (int i = 0; i < 257; ++i) nested += "clumpbegin\n";
    // Several scripts may share one claim, so more than one way of making the same mistake is
    // checked. A "#" starts a comment, so "color 1 # 0 0" and "removehint # none" lose their later
    // words. The file names used here are written by KsxPageErrors::SetUp.
    return {
        {3, "memory ran out", inClump(kTri), false, 0},
        {3, "more than 256 clumps open at once (includes counted)", nested + kTri},
        {3, "the read would count more than about two million items (2^21): a vertex, a triangle and a "
            "thirty-second of a clump each count once when made, once when a solid, include or instance hands "
            "them to a clump, and once when that clump is merged at `clumpend` (`sphere 1 10`, 402 vertices "
            "and 800 triangles, counts 3,702, and each instance of a prototype as much again)",
         prototypeCopies(5)},
        {4, "a keyword no statement has", inClump("vertexx 0 0 0\n")},
        {4, "an option word the statement does not take (`vertex 0 0 0 colour 1`)", inClump("vertex 0 0 0 colour 1\n")},
        {5, "fewer arguments than the statement takes", inClump("vertex 0 0\n")},
        {5, "fewer arguments than the statement takes", inClump("color 1 # 0 0\n")},
        {5, "an argument that is not a number where a number is expected", inClump("vertex 0 zero 0\n")},
        {5, "the input ends before `modelend` or the top-level `clumpend`", "clumpbegin\n" + kTri},
        {5, "the input ends before `modelend` or the top-level `clumpend`", "modelbegin\n" + inClump(kTri)},
        {5, "`surface` with a first word that is neither a number nor `Intrinsic`", inClump("surface intrinsic\n" + kTri)},
        {5, "a `protobegin` name longer than 31 characters", "modelbegin\nprotobegin " + std::string(32, 'p') + "\n"},
        {7, "a `clumpend` of a clump with no polygon and no child", inClump("vertex 0 0 0\n")},
        {10, "an included file that is empty or cut short", inClump("include empty.ksx\n" + kTri)},
        {10, "an included file that is empty or cut short", inClump("include short.txt\n" + kTri)},
        {10, "a texture or mask image cut short", textured("short.bmp")},
        {10, "a texture or mask image cut short", textured("brick.bmp mask short.bmp")},
        {11, "a `uv` outside 0 .. 1", inClump("vertex 0 0 0 uv 1.5 0\n")},
        {11, "a solid with too few or too many segments or subdivisions", inClump("cone 1 1 2\n")},
        {11, "a solid with too few or too many segments or subdivisions", inClump("cylinder 1 1 1 32768\n")},
        {11, "a solid with a radius of 0", inClump("cone 1 0 8\n")},
        {11, "a cylinder whose radii have different signs", inClump("cylinder 1 1 -1 8\n")},
        {11, "a solid too large to make", inClump("sphere 1 23170\n")},
        {13, "an `include` file not found along the shape path", inClump("include nothing.ksx\n")},
        {13, "an `include` of a folder or of anything else that is not a regular file", inClump("include folder\n")},
        {13, "an include name longer than 511 characters", inClump("include " + std::string(512, 'i') + "\n")},
        {13, "a texture or mask name longer than 1022 characters", textured(std::string(1023, 't'))},
        {13, "a texture or mask name longer than 1022 characters", textured("brick.bmp mask " + std::string(1023, 'm'))},
        {14, "a `texture` image not found along the shape path", textured("nothing.bmp")},
        {14, "a `mask` image not found along the shape path", textured("brick.bmp mask nothing.bmp")},
        {14, "includes nested more than 32 deep (a file that includes itself)", inClump("include self.ksx\n")},
        {24, "a polygon's vertex number outside 1 .. the clump's vertex count", inClump(kTri + "triangle 1 2 4\n")},
        {24, "a polygon's vertex number outside 1 .. the clump's vertex count", inClump(kTri + "triangle 0 1 2\n")},
        {27, "`geometrysampling` with another word", inClump("geometrysampling dots\n")},
        {29, "`lightsampling` with another word", inClump("lightsampling phong\n")},
        {30, "`protoinstance` of a name no prototype of the file has", "modelbegin\n" + inClump("protoinstance none\n")},
        {30, "a `protoinstance` name longer than 31 characters",
         "modelbegin\nprotobegin " + std::string(31, 'p') + "\n" + kTri + "protoend\n" +
             inClump("protoinstance " + std::string(32, 'p') + "\n")},
        {31, "`rotate` or `rotatejoint` about 0 0 0", inClump("rotate 0 0 0 30\n")},
        {31, "`rotate` or `rotatejoint` about 0 0 0", inClump("rotatejoint 0 0 0 30\n")},
        {31, "a vertex `normal 0 0 0`", inClump("vertex 0 0 0 normal 0 0 0\n")},
        {32, "`modelbegin` inside a model", "modelbegin\nmodelbegin\n"},
        {32, "`modelbegin` inside a clump", "clumpbegin\nmodelbegin\n"},
        {33, "`clumpend` with no clump open", "modelbegin\nclumpend\n"},
        {33, "`modelend` with no model open", "modelend\n"},
        {33, "`protoend` with no prototype open", "modelbegin\nprotoend\n"},
        {34, "`modelend` while a clump is open", "modelbegin\nclumpbegin\n" + kTri + "modelend\n"},
        {34, "`modelend` while a prototype is open", "modelbegin\nprotobegin p\n" + kTri + "modelend\n"},
        {34, "a prototype closed by `clumpend`", "modelbegin\nprotobegin p\n" + kTri + "clumpend\n"},
        {35, "`protobegin` inside a clump", "modelbegin\nclumpbegin\nprotobegin p\n"},
        {35, "`protobegin` inside another prototype", "modelbegin\nprotobegin p\nprotobegin q\n"},
        {36, "`protobegin` outside a model", "protobegin p\n"},
        {36, "`protoend` outside a model", "protoend\n"},
        {37, "`protoinstance` of a prototype not yet closed", "modelbegin\nprotobegin p\n" + kTri + "protoinstance p\n"},
        {38, "a statement that needs a clump outside every clump", "vertex 0 0 0\n"},
        {38, "a statement that needs a clump outside every clump", "modelbegin\ntag 3\n"},
        {39, "a model that closed no clump", "modelbegin\nmodelend\n"},
        {40, "`polygon` with a count below 3: the polygon is skipped and the read goes on",
         inClump(kTri + "polygon 2 1 2\n"), true},
        {41, "`polygon` with a count above 256: the polygon is skipped and the read goes on",
         inClump(kTri + "polygon 257 1 2 3\n"), true},
        {43, "a texture name whose base name (the name without its folder and extension) is empty", textured("images/.bmp")},
        {43, "a texture name whose base name is 128 characters or more", textured(std::string(128, 'b') + ".bmp")},
        {52, "`trace` with a word other than `on` or `off`", "trace yes\n"},
        {53, "a hint list word other than `container`, `hs`, `editable`", inClump("hints hs fast\n")},
        {53, "`null` with another word after it", inClump("addhint null hs\n")},
        {54, "`axisalignment` with another word", inClump("axisalignment camera\n")},
        {57, "a texture-mode word other than `lit`, `foreshorten`", inClump("texturemode lit flat\n")},
        {57, "`null` with another word after it", inClump("texturemodes null lit\n")},
        {58, "`hints`, `addhint` or `removehint` with no word", inClump("removehint # none\n")},
        {59, "a texture-mode statement with no word", inClump("addtexturemode\n")},
        {62, "a mask with another number of frames than its texture", textured("brick.bmp mask frames2.bmp")},
        {67, "`texturedithering` with another word", "texturedithering always\n"},
        {68, "`texturegammacorrection` with another word", "texturegammacorrection auto\n"},
        {69, "a texture or mask image that is a BMP or Sun raster file of a kind the reader does not take (below)",
         textured("bits16.bmp")},
        {69, "a texture or mask image that is a BMP or Sun raster file of a kind the reader does not take (below)",
         textured("brick.bmp mask depth2.ras")},
        {69, "a BMP stored top row first (a negative height)", textured("topdown.bmp")},
        {69, "a texture or mask picture more than 16384 pixels across or down", textured("wide.bmp")},
        {0, "a `block` with a size of 0", inClump("block 1 0 1\n")},
        {0, "a polygon that has fewer than three different vertices", inClump(kTri + "quad 1 2 2 1\n")},
        {0, "a texture or mask file that is neither a BMP nor a Sun raster file (a text file, say)", textured("text.bmp")},
        {0, "a texture or mask file that is neither a BMP nor a Sun raster file (a text file, say)",
         textured("brick.bmp mask text.bmp")},
        {0, "a texture or mask BMP file of height 0", textured("flat.bmp")},
        {0, "a texture or mask Sun raster file of a type above 3", textured("type4.ras")},
    };
}

// The files the cases name, in a folder that is the shape path.
class KsxPageErrors : public ScriptTest {
protected:
    void SetUp() override {
        // The base fixture's setup runs first, before any file is written.
        ScriptTest::SetUp();
        const auto write = [this](const std::string& name, const std::vector<uint8_t>& bytes) {
            // A failed ASSERT inside the lambda returns only from the lambda, so SetUp goes on
            // writing the other files.
            ASSERT_TRUE(ksWriteFile(dir_.file(name), bytes)) << name;
        };
        const auto text = [](const std::string& t) { return std::vector<uint8_t>(t.begin(), t.end()); };
        // Words at the given offset of a file, little- or big-endian.
        const auto patched = [](std::vector<uint8_t> f, size_t at, uint32_t value, bool big) {
            // Overwrites the 32-bit word at `at`, least significant byte first, or most
            // significant first when `big` is set.
            for (size_t k = 0; k < 4; ++k) f[at + k] = uint8_t(value >> (big ? 24 - 8 * k : 8 * k));
            return f;
        };
        std::vector<KsRgb> grey(256);
        for (size_t i = 0; i < grey.size(); ++i) grey[i] = {uint8_t(i), uint8_t(i), uint8_t(i)};
        // A 64×64 picture whose x^y is at most 63, so (x^y)·4 never passes 252 and stays a valid
        // grey index.
        const KsPicture square = ksPicture(64, 64, [](int32_t x, int32_t y) { return uint32_t(x ^ y) * 4; });
        // An 8-bit BMP with a 40-byte info header and the full 256-entry grey palette; the broken
        // BMPs below are patched from it.
        const std::vector<uint8_t> bmp = ksBmpFile(square, {8, 40, false, grey});
        write("brick.bmp", bmp);
        // This mask is 64 by 128 while brick.bmp is 64 by 64.
        write("frames2.bmp", ksBmpFile(ksPicture(64, 128, [](int32_t, int32_t y) { return uint32_t(y); }), {8, 40, false, grey}));
        // short.bmp keeps only the first half of brick's bytes.
        write("short.bmp", std::vector<uint8_t>(bmp.begin(), bmp.begin() + long(bmp.size() / 2)));
        // In the BMP written here, width is at offset 18, height at 22 and bit count at 28. So
        // this sets 16 bits, topdown.bmp gets height -64, wide.bmp gets width 16385 and flat.bmp
        // gets height 0.
        write("bits16.bmp", patched(bmp, 28, 16, false));
        write("topdown.bmp", patched(bmp, 22, uint32_t(-64), false));
        write("wide.bmp", patched(bmp, 18, 16385, false));
        write("flat.bmp", patched(bmp, 22, 0, false));
        const std::vector<uint8_t> ras = ksSunFile(square, {8, 1, 1, grey});
        // In the Sun raster header, depth is at offset 12 and type at 20, both big-endian words;
        // these give depth 2 and type 4.
        write("depth2.ras", patched(ras, 12, 2, true));
        write("type4.ras", patched(ras, 20, 4, true));
        write("text.bmp", text("not an image\n"));
        write("empty.ksx", {});
        write("short.txt", text("3 1\n0 0 0\n1 0 0\n"));
        // self.ksx includes itself, so a read of it nests past the include depth limit.
        write("self.ksx", text(inClump("include self.ksx\n" + kTri)));
        std::filesystem::create_directories(dir_.path() / "folder");
        // The shape path is set to the temporary folder, so every name in the cases resolves to
        // the files written above.
        KsSetShapePath(dir_.path().c_str(), KS_SHAPE_PATH_SET);
    }
    // The folder is made when the fixture is constructed, before SetUp runs, and is removed with
    // its files when the fixture is destroyed.
    KsTempDir dir_{"ksx-page"};
};

// Checks both ways: each case's (code, claim) pair is a claim on the page, and each claim on the
// page has a case.
TEST_F(KsxPageErrors, EveryMistakeThePageNamesHasACaseAndEveryCaseIsOnThePage) {
    const std::set<std::pair<int32_t, std::string>> page = pageClaims();
    EXPECT_GE(page.size(), 60u);
    std::set<std::pair<int32_t, std::string>> checked;
    for (const ErrorCase& c : errorCases()) {
        checked.insert({c.code, c.claim});
        EXPECT_TRUE(page.count({c.code, c.claim}) != 0) << "the page no longer says that " << c.claim << " gives " << c.code;
    }
    for (const auto& [code, claim] : page) {
        EXPECT_TRUE(checked.count({code, claim}) != 0) << "no case checks that " << claim << " gives " << code;
    }
}

TEST_F(KsxPageErrors, EachMistakeGivesTheCodeThePageGivesIt) {
    for (const ErrorCase& c : errorCases()) {
        SCOPED_TRACE(c.claim);
        KsGetAndClearError();
        // The allocation failure is armed before the read, so the case's allocation count starts
        // from the read itself.
        if (c.failAllocation >= 0) ks::failAllocationAfter(c.failAllocation);
        if (!c.readsOn) {
            expectFailure(c.script, c.code);
        } else {
            KsClump* clump = read(c.script);
            EXPECT_NE(clump, nullptr);
            EXPECT_EQ(KsGetAndClearError(), c.code);
            // A readsOn case keeps only the kTri triangle, because the bad polygon is skipped.
            EXPECT_EQ(KsGetClumpPolygonCount(clump), 1);
            KsDestroyClump(clump);
        }
        // Disarming after every case keeps an armed failure from reaching the next case.
        ks::failAllocationAfter(-1);
    }
}

// The two-million case passes the limit by little: one instance fewer reads.
TEST_F(KsxPageErrors, TheReadsLimitIsAboutTwoMillionItems) {
    KsClump* clump = read(prototypeCopies(4));
    ASSERT_NE(clump, nullptr) << "error " << KsGetAndClearError();
    // Each instance brings the sphere's 4 × 100 × 100 + 2 = 40,002 vertices, so four give 160,008.
    EXPECT_EQ(KsGetClumpVertexCount(clump), 4 * (4 * 100 * 100 + 2));
    KsDestroyClump(clump);
}

//------------------------------------------------------------------------------------------
// The page's defaults
//------------------------------------------------------------------------------------------

// What a statement can set on a polygon and its clump, read back through the library.
struct Settings {
    // These are the polygon's red, green and blue, then ambient, diffuse, specular, opacity, both
    // samplings, texture modes and polygon tag.
    std::vector<KsFixed> material;
    const KsTexture* texture;
    int32_t tag, hints, alignment;
    // The defaulted comparison covers every field, and the texture is compared by pointer.
    bool operator==(const Settings&) const = default;
};

Settings settingsOf(KsClump* clump) {
    // at(0) throws if the clump has no polygon.
    KsPolygon* p = ksPolygonsOf(clump).at(0);
    KsFixed rgb[3] = {};
    KsGetPolygonColor(p, rgb);
    return {{rgb[0], rgb[1], rgb[2], KsGetPolygonAmbient(p), KsGetPolygonDiffuse(p), KsGetPolygonSpecular(p),
             KsGetPolygonOpacity(p), KsGetPolygonGeometrySampling(p), KsGetPolygonLightSampling(p),
             KsGetPolygonTextureModes(p), KsGetPolygonTag(p)},
            KsGetPolygonTexture(p), KsGetClumpTag(clump), KsGetClumpHints(clump), KsGetClumpAxisAlignment(clump)};
}

class KsxPageDefaults : public ScriptTest {
protected:
    Settings settingsAfter(const std::string& statement) {
        // The statement comes before kTri so that it applies to the triangle.
        KsClump* clump = read(inClump(statement + "\n" + kTri));
        EXPECT_NE(clump, nullptr) << statement << ": error " << KsGetAndClearError();
        // A failed read returns Settings with an empty material, which never equals a read clump's
        // eleven values, so the failure also shows as a mismatch.
        if (clump == nullptr) return {};
        const Settings s = settingsOf(clump);
        KsDestroyClump(clump);
        return s;
    }
};

// The default columns of the material and clump attribute tables, read from the page: each
// default written as a statement leaves a clump as it was without it.
TEST_F(KsxPageDefaults, EachDefaultOfTheTablesChangesNothing) {
    const std::string page = formatPage();
    const Settings plain = settingsAfter("");
    int32_t defaults = 0;
    for (const char* table : {"### Materials", "### Clump attributes"}) {
        for (const std::string& line : section(page, table)) {
            const std::vector<std::string> cells = cellsOf(line);
            // Only four-cell rows with a non-empty third (default) cell are used; the header and
            // rule rows are skipped.
            if (cells.size() != 4 || cells[2].empty() || cells[2] == "default" || cells[2].rfind("---", 0) == 0) continue;
            std::string value = cells[2];
            std::erase(value, '`');
            // The statement is the first backquoted word of the first cell followed by the default
            // with its backquotes removed; for example, a `tag` row whose default is 0 gives "tag
            // 0". If the first cell has no backquoted word, at(0) throws.
            const std::string statement = quotedWords(cells[0]).at(0) + " " + value;
            EXPECT_EQ(settingsAfter(statement), plain) << statement;
            ++defaults;
        }
    }
    // The two tables must give twelve defaults in all.
    EXPECT_EQ(defaults, 12);
}

// The defaults the page gives in words: a black material without light, opaque, solid and
// facet-lit, untextured with the mode lit; clump tag 0 with the library's default hints (hs)
// and no alignment; polygon tag 0; vertices where they were written, without texture
// coordinates.
TEST_F(KsxPageDefaults, APlainClumpHasTheDefaultsThePageGives) {
    KsClump* clump = read(inClump(kTri));
    ASSERT_NE(clump, nullptr);
    const Settings expected{{0, 0, 0, 0, 0, 0, KS_FIXED_ONE, KS_GEOMETRY_SOLID, KS_LIGHT_FACET, KS_TEXMODE_LIT, 0},
                            nullptr, 0, KS_HINT_HS, KS_ALIGN_NONE};
    EXPECT_EQ(settingsOf(clump), expected);
    EXPECT_EQ(KsGetDefaultClumpHints(), KS_HINT_HS);
    // x must equal KS_FIXED_ONE, the 1 written in kTri's second vertex.
    EXPECT_EQ(ksVertexAt(clump, 2).x, KS_FIXED_ONE);
    // The vertex's KS_VERTEX_HAS_UV flag must be clear, since no uv option is written.
    EXPECT_EQ(clump->vertices->vertices[KS_CORNER_COUNT].flags & KS_VERTEX_HAS_UV, 0);
    KsDestroyClump(clump);
}

}  // namespace
