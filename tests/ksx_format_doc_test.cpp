// docs/ksx-format.md against the reader: every keyword of the reader's table has a row in the
// page's statement tables and the page lists no statement the reader lacks; the page's worked
// model reads, into the clumps the page says; its error codes carry the numbers and names of
// kestrine.h.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "files/script_reader.h"
#include "kestrine.h"
#include "script_support.h"

namespace {

std::string formatPage() {
    const std::filesystem::path page =
        std::filesystem::path(__FILE__).parent_path().parent_path() / "docs" / "ksx-format.md";
    std::ifstream in(page);
    EXPECT_TRUE(in.good()) << "cannot read " << page;
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// The lines from the heading `from` up to the next heading of the same level.
std::vector<std::string> section(const std::string& text, const std::string& from) {
    std::vector<std::string> out;
    bool inside = false;
    for (const std::string& line : linesOf(text)) {
        if (line.rfind("## ", 0) == 0) inside = line == from;
        else if (inside) out.push_back(line);
    }
    return out;
}

// The words in backquotes in a text.
std::vector<std::string> quotedWords(const std::string& text) {
    std::vector<std::string> words;
    for (size_t open = text.find('`'); open != std::string::npos; open = text.find('`', open)) {
        const size_t close = text.find('`', open + 1);
        if (close == std::string::npos) break;
        words.push_back(text.substr(open + 1, close - open - 1));
        open = close + 1;
    }
    return words;
}

// The first cells of the table rows (header and rule rows left out).
std::vector<std::string> firstCells(const std::vector<std::string>& lines) {
    std::vector<std::string> cells;
    for (const std::string& line : lines) {
        if (line.rfind("| ", 0) != 0 || line.rfind("|---", 0) == 0) continue;
        const size_t end = line.find('|', 1);
        if (end != std::string::npos) cells.push_back(line.substr(1, end - 1));
    }
    return cells;
}

TEST(KsxFormatPage, EveryKeywordOfTheReaderHasARowAndEveryRowIsAKeyword) {
    const std::string page = formatPage();
    std::set<std::string> documented;
    for (const std::string& cell : firstCells(section(page, "## Statements"))) {
        for (const std::string& word : quotedWords(cell)) documented.insert(word);
    }
    documented.erase("keyword");
    std::set<std::string> reader;
    for (const KsKeyword* k = KsKeywordTable; k->handler != nullptr; ++k) reader.insert(k->name);
    EXPECT_EQ(reader.size(), 60u);
    for (const std::string& name : reader) EXPECT_TRUE(documented.count(name) != 0) << name << " has no row";
    for (const std::string& name : documented) EXPECT_TRUE(reader.count(name) != 0) << name << " is no keyword";
}

TEST(KsxFormatPage, ErrorCodesCarryTheHeadersNumbers) {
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
        if (line.rfind("| ", 0) != 0 || line.rfind("| code", 0) == 0) continue;
        const std::vector<std::string> words = quotedWords(line);
        ASSERT_FALSE(words.empty()) << line;
        const auto known = header.find(words[0]);
        ASSERT_NE(known, header.end()) << words[0] << " is not a code this test knows";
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
    const size_t body = start + 7;
    const size_t end = page.find("```", body);
    ASSERT_NE(end, std::string::npos);

    KsClump* lamp = read(page.substr(body, end - body));
    ASSERT_NE(lamp, nullptr) << "error " << KsGetError();
    EXPECT_EQ(KsGetError(), KS_E_NONE);
    EXPECT_EQ(ksReaderDepths(), before_);
    EXPECT_EQ(KsGetClumpTag(lamp), 1);
    EXPECT_EQ(KsGetClumpVertexCount(lamp), 40);
    EXPECT_EQ(KsGetClumpPolygonCount(lamp), 31);
    EXPECT_EQ(KsGetClumpHints(lamp) & KS_HINT_EDITABLE, KS_HINT_EDITABLE);
    KsPolygon* mat = KsFindClumpPolygonByTag(lamp, 7);
    ASSERT_NE(mat, nullptr);
    KsVector up{};
    ASSERT_NE(KsGetPolygonNormal(mat, &up), nullptr);
    EXPECT_GT(up.y, KS_FIXED_ONE / 2) << "the mat faces up";

    const std::vector<KsClump*> children = ksChildrenOf(lamp);
    ASSERT_EQ(children.size(), 1u);
    EXPECT_EQ(KsGetClumpTag(children[0]), 2);
    EXPECT_EQ(KsGetClumpVertexCount(children[0]), 26);
    EXPECT_EQ(KsGetClumpPolygonCount(children[0]), 24);
    EXPECT_EQ(KsGetClumpChildCount(children[0]), 0);
    KsDestroyClump(lamp);
}

}  // namespace
