// The script reader's statement loop: keywords, comments, line ends, the end of the input, the
// keyword table, and what a failed read leaves behind.
#include <cstring>
#include <iterator>
#include <random>
#include <string>

#include "files/tokens.h"
#include "script_support.h"

namespace {

using ScriptReader = ScriptTest;

// The smallest complete clump, three vertices and one triangle. It serves both as a working script
// and as the tail of others.
constexpr char kTriangle[] =
    "clumpbegin\n"
    "vertex 0 0 0\n"
    "vertex 1 0 0\n"
    "vertex 0 1 0\n"
    "triangle 1 2 3\n"
    "clumpend\n";

// Rows 0 to 59 all have handlers and lower-case names. Row 60 ends the table with an empty name
// and no handler. "texture" shares its handler with the row after it. Scripts may write keywords
// in any case, as tested below, while the table itself holds only lower case.
TEST_F(ScriptReader, KeywordTableHasSixtyRowsInOrderThenAnEmptyRow) {
    EXPECT_STREQ(KsKeywordTable[0].name, "modelbegin");
    EXPECT_STREQ(KsKeywordTable[12].name, "include");
    EXPECT_STREQ(KsKeywordTable[35].name, "texture");
    EXPECT_EQ(KsKeywordTable[35].handler, KsKeywordTable[36].handler);
    EXPECT_STREQ(KsKeywordTable[59].name, "modelend");
    EXPECT_STREQ(KsKeywordTable[60].name, "");
    EXPECT_EQ(KsKeywordTable[60].handler, nullptr);
    for (int i = 0; i < 60; ++i) {
        ASSERT_NE(KsKeywordTable[i].handler, nullptr) << i;
        for (const char* p = KsKeywordTable[i].name; *p != '\0'; ++p) EXPECT_FALSE(*p >= 'A' && *p <= 'Z');
    }
}

// Without modelbegin the read returns as soon as the clump ends, leaving the rest of the stream
// unread for the caller.
TEST_F(ScriptReader, OneClumpWithoutAModelStopsAtItsEnd) {
    FILE* f = ksStreamOf(std::string(kTriangle) + "bogus line that is never read\n");
    KsClump* c = KsReadScript(f);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(KsGetAndClearError(), 0);
    EXPECT_EQ(KsGetClumpVertexCount(c), 3);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    // rest is zero-filled and large enough for the whole remaining line.
    char rest[64] = {};
    ASSERT_NE(std::fgets(rest, sizeof rest, f), nullptr);   // positioned after the last line read
    EXPECT_STREQ(rest, "bogus line that is never read\n");
    std::fclose(f);
    EXPECT_EQ(ksReaderDepths(), before_);
    KsDestroyClump(c);
}

TEST_F(ScriptReader, KeywordsInAnyCaseQuotedOrAfterBlanksAndCarriageReturns) {
    // Keywords may be in any case or in quotes. Lines may end in CR LF, start with blanks and
    // tabs, or carry a trailing comment. Blank lines and comment lines are skipped, and the last
    // line needs no newline.
    const char* scripts[] = {
        "ClumpBegin\nVERTEX 0 0 0\nVertex 1 0 0\nvertex 0 1 0\nTriangle 1 2 3\nCLUMPEND\n",
        "\"clumpbegin\"\r\n  \t vertex 0 0 0\r\nvertex 1 0 0\r\nvertex 0 1 0\r\ntriangle 1 2 3\r\nclumpend\r\n",
        "# a comment\n\n#clumpbegin is a comment too\nclumpbegin\n\t\nvertex 0 0 0 # tail\nvertex 1 0 0\n"
        "vertex 0 1 0\ntriangle 1 2 3\nclumpend",
    };
    for (const char* s : scripts) {
        KsClump* c = read(s);
        ASSERT_NE(c, nullptr) << s;
        EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
        KsDestroyClump(c);
        EXPECT_EQ(KsGetAndClearError(), 0);
    }
}

// A word that is no keyword fails, even when cut to 24 characters. So does input that ends before
// a stopping statement, even after a clump was built inside a model, and a model with no clump.
// Arguments stop at "#" and at the end of the line.
TEST_F(ScriptReader, StatementErrorsOfTheLoop) {
    const struct {
        const char* script;
        int32_t code;
    } cases[] = {
        {"clumpbegin#x\n", KS_E_UNKNOWN_WORD},                     // one token, no keyword
        {"frobnicate\n", KS_E_UNKNOWN_WORD},
        {"clumpbeginclumpbeginclumpbegin\n", KS_E_UNKNOWN_WORD},   // cut to 24, still unknown
        {"", KS_E_MISSING_ARGUMENT},                               // input ends before a stop
        {"modelbegin\nclumpbegin\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\nclumpend\n",
         KS_E_MISSING_ARGUMENT},                                   // even after a clump was built
        {"modelbegin\nmodelend\n", KS_E_NO_CLUMP_READ},
        {"translate 1 # 0 0\n", KS_E_MISSING_ARGUMENT},            // "#" is no number
        {"translate 1 0\n0\n", KS_E_MISSING_ARGUMENT},             // arguments never cross a line
    };
    for (const auto& c : cases) expectFailure(c.script, c.code);
}

// Only the first three numbers of translate are taken; "4 five" and the colour's fourth number are
// ignored. The translation lands in row 3 of the modelling matrix, x in column 0 and z in column
// 2.
TEST_F(ScriptReader, WordsAfterTheArgumentsAreIgnored) {
    KsClump* c = read(std::string("modelbegin\ntranslate 1 2 3 4 five\ncolor 1 0 0 0.5\n") + kTriangle + "modelend\n");
    ASSERT_NE(c, nullptr);
    KsMatrix m;
    KsGetClumpModellingMatrix(c, &m);
    EXPECT_EQ(m.m[3][0], ksFx(1));
    EXPECT_EQ(m.m[3][2], ksFx(3));
    KsDestroyClump(c);
}

// A read may fail several frames deep, inside a prototype, or outside any clump. Each failure must
// leave the reader's stacks where they were and no clump in the default scene, and a plain read
// must work right after.
TEST_F(ScriptReader, AFailedReadLeavesNothingAndTheNextReadWorks) {
    const char* broken[] = {
        "clumpbegin\nvertex 0 0 0\nclumpbegin\nclumpbegin\nbogus\n",              // three frames deep
        "modelbegin\ntransformbegin\nmaterialbegin\nclumpbegin\nclumpbegin\n",     // end of input
        "modelbegin\nprotobegin p\nvertex 0 0 0\nbogus\n",
        "transformbegin\njointtransformbegin\nmaterialbegin\ntranslate 1 1 1\n",   // outside any clump
    };
    for (const char* s : broken) {
        EXPECT_EQ(read(s), nullptr) << s;
        EXPECT_NE(KsGetAndClearError(), 0);
        EXPECT_EQ(ksReaderDepths(), before_) << s;
        EXPECT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0) << s;
        KsClump* c = read(kTriangle);
        ASSERT_NE(c, nullptr);
        KsDestroyClump(c);
    }
}

// The application pushes a model matrix holding a translation of 7, and a material, before the
// read. The ends at the top of the script must not pop them, so the depths and the translation
// stay unchanged.
TEST_F(ScriptReader, ReadsKeepTheApplicationsStackLevels) {
    KsPushModelMatrix();
    KsTranslateMatrix(KsGetModelMatrix(), ksFx(7), 0, 0, KS_COMBINE_REPLACE);
    KsPushMaterial();
    const KsReaderDepths depths = ksReaderDepths();
    // Ends without begins never reach below where the read started.
    KsClump* c = read(std::string("transformend\nmaterialend\njointtransformend\n") + kTriangle);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ksReaderDepths(), depths);
    EXPECT_EQ(KsGetModelMatrix()->m[3][0], ksFx(7));
    KsDestroyClump(c);
}

// The reader's bulk-build flag is left as the read found it, set or clear, whether the read fails
// before a clump or inside one.
TEST_F(ScriptReader, ABulkBuildInProgressIsLeftAsFound) {
    ks::scriptReaderState().bulkBuildFlag = 1;
    EXPECT_EQ(read("bogus\n"), nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 1);
    ks::scriptReaderState().bulkBuildFlag = 0;
    EXPECT_EQ(read("clumpbegin\nbogus\n"), nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 0);
    KsGetAndClearError();
}

// A null stream is refused with its own code. After KsClose a read fails with some error, and the
// library is then reopened, -1 being its success value.
TEST_F(ScriptReader, NullStreamAndClosedLibraryAreRefused) {
    EXPECT_EQ(KsReadScript(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    KsClose();
    FILE* f = ksStreamOf(kTriangle);
    EXPECT_EQ(KsReadScript(f), nullptr);
    EXPECT_NE(KsGetAndClearError(), 0);
    std::fclose(f);
    ASSERT_EQ(KsOpen("NullDevice", nullptr), -1);
}

TEST_F(ScriptReader, OptionWordsAndNames) {
    FILE* f = ksStreamOf("  TAG 5\n# x\n\"\"\n");
    char word[ks::kOptionWordSize];
    // readOptionWord skips the leading blanks and lowers the word.
    ASSERT_TRUE(ks::readOptionWord(f, word));
    EXPECT_STREQ(word, "tag");
    std::fclose(f);

    // readName takes words of at most 31 characters. The stream holds abc, then "#abc", which
    // gives 0, then a 40-character word.
    f = ksStreamOf("abc\n#abc\n" + std::string(40, 'n') + "\n");
    char name[32];
    EXPECT_EQ(ks::readName(f, name, 31), 1);
    EXPECT_STREQ(name, "abc");
    // Consumes the newline after abc so the next word is "#abc".
    std::fgetc(f);
    EXPECT_EQ(ks::readName(f, name, 31), 0);   // a word beginning with "#" is no name
    // Skips the rest of the comment line.
    while (std::fgetc(f) != '\n') {}
    EXPECT_EQ(ks::readName(f, name, 31), -1);   // too long: refused, not cut
    EXPECT_EQ(ks::readName(f, name, 31), 0);    // the long word was read whole
    std::fclose(f);
}

}  // namespace

namespace {

// Seeds for the mutation run: every kind of statement, nested clumps, a model with prototypes.
const char* const kSeeds[] = {
    "modelbegin\ntranslate 0.3 -7 2\nrotatejoint 1 1 0 33.3\nclumpbegin\ncolor 0.2 0.4 0.6\n"
    "surface 0.1 0.7 0.35\nlightsampling vertex\nvertex 0 -2 3 uv 0.25 0.75\nvertex 1 0 0 normal 0 0 1\n"
    "vertex 0 1 0\nvertex 1 1 0 uv 1 0 normal 1 2 2\ntriangle 1 2 3 tag 5\nopacity 0.3\nquad 2 4 3 1\n"
    "geometrysampling wireframe\ntexturemodes lit\npolygon 3 1 2 4\nhints container hs\n"
    "axisalignment xyz\ntag 77\nscale 2 3 4\nclumpbegin\ntransform 0.5 0 0 0 0 2 0 0 0 0 1 0 1 2 3 1\n"
    "block 1 2 3\nsphere 0.7 2\nclumpend\nclumpbegin\ncone 1 0.5 5\nclumpbegin\ncylinder 1 0.5 0.25 4\n"
    "clumpend\nclumpend\nclumpend\nmodelend\n",
    "modelbegin\nprotobegin wheel\nvertex 0 0 0\nvertex 1 0 0\nvertex 0 1 0\ntriangle 1 2 3\n"
    "clumpbegin\ndisc 0.5 1 6\nclumpend\nprotoend\nmaterialbegin\ntexturedithering off\n"
    "clumpbegin\ntranslate 1 0 0\nprotoinstance wheel\nprotoinstancegeometry wheel\nhemisphere 1 2\n"
    "materialend\njointtransformbegin\nidentityjoint\njointtransformend\nclumpend\ntrace on\nmodelend\n",
    "\"clumpbegin\"\r\n# comment\nvertex 1 1 1\nvertex 2 2 2\nvertex 3 1 2\ntriangle 1 2 3\n"
    "transformbegin\nidentity\nrotate 0 1 0 45\nblock 1 1 1\ntransformend\nremovehint hs\nclumpend\n",
};

// Fragments that mutate inserts: keywords, a prototype name, comment, quote and escape marks, an
// integer too large for 32 bits, an out-of-range float, nan, and line breaks.
const char* const kWords[] = {"clumpbegin", "clumpend", "modelbegin", "modelend", "protobegin p",
                              "protoend", "protoinstance wheel", "vertex", "triangle", "polygon 300",
                              "transformend", "materialend", "#", "\"", "\\", "-", "9999999999",
                              "1e308", "nan", " ", "\n", "sphere", "block 0", "tag", "null"};

// Applies one to four random edits. Each edit cuts up to eight characters, inserts one character,
// inserts a fragment, overwrites a byte with any value, repeats a line, or cuts the text short.
// Edits stop early once the text is empty, since every edit needs a position inside it.
std::string mutate(std::string s, std::mt19937& random) {
    const int edits = 1 + static_cast<int>(random() % 4);
    for (int e = 0; e < edits && !s.empty(); ++e) {
        const size_t at = random() % s.size();
        switch (random() % 6) {
            case 0: s.erase(at, 1 + random() % 8); break;
            case 1: s.insert(at, 1, static_cast<char>(" \n#\"\\-.0123456789abcxyz"[random() % 24])); break;
            case 2: s.insert(at, kWords[random() % std::size(kWords)]); break;
            case 3: s[at] = static_cast<char>(random() % 256); break;
            case 4: {   // a line repeated
                // The line holding `at` runs from after the previous newline to its own newline,
                // and the copy, newline included, goes in front of it. On a last line without a
                // newline the copy has none and joins the original.
                const size_t start = s.rfind('\n', at) == std::string::npos ? 0 : s.rfind('\n', at) + 1;
                const size_t end = s.find('\n', at);
                s.insert(start, s.substr(start, end == std::string::npos ? std::string::npos : end - start + 1));
                break;
            }
            default: s.resize(at); break;
        }
    }
    return s;
}

// Makes 12000 mutated reads from a fixed seed, so a failing text comes back on every run. After
// each read, failed or not, the stacks, the default scene and the trace must be as they were
// before.
TEST_F(ScriptReader, MutatedScriptsNeverBreakTheReader) {
    ks::setReadBudgetLimit(200000);   // keeps a mutated count from making a huge but legal solid
    std::mt19937 random(20261212);
    int32_t readOk = 0;
    for (int i = 0; i < 12000; ++i) {
        // The seeds are taken in turn, each mutated afresh.
        const std::string text = mutate(kSeeds[i % std::size(kSeeds)], random);
        KsClump* c = read(text);
        KsGetAndClearError();
        if (c != nullptr) {
            ++readOk;
            KsDestroyClump(c);
        }
        ASSERT_EQ(ksReaderDepths(), before_) << text;
        ASSERT_EQ(KsGetSceneClumpCount(KsGetDefaultScene()), 0) << text;
        ASSERT_EQ(KsGetScriptTrace(), KS_TRACE_OFF) << text;
    }
    ks::setReadBudgetLimit(-1);
    EXPECT_GT(readOk, 100);   // the run reaches past the first statements
}

}  // namespace
