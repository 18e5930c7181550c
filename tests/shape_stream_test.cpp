// Shape-file bodies: the counted text and big-endian binary forms, their readers' checks of
// everything a file says, round trips, and a short mutation run over both readers.
#include <gtest/gtest.h>

#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "core/memory.h"
#include "core/ptr_array.h"
#include "core/shape_stream.h"
#include "files/byte_order.h"
#include "files/script_state.h"
#include "files/tokens.h"
#include "library_fixture.h"
#include "test_geometry.h"

namespace {

// Fixture for the shape-file tests. It resets the script reader's bulkBuildFlag after every test,
// so a test that sets the flag and then stops early on a failed ASSERT does not pass a running
// build on to the next test.
class ShapeStream : public KsLibraryTest {
protected:
    void TearDown() override {
        // Cleared before the base teardown runs, so the library's own cleanup sees no build in
        // progress.
        ks::scriptReaderState().bulkBuildFlag = 0;
        KsLibraryTest::TearDown();
    }
};

// A temporary stream holding the bytes, positioned at the start.
FILE* streamOf(const std::string& bytes) {
    FILE* f = std::tmpfile();
    // The whole string is written and then rewound. Embedded zero bytes and high bytes in binary
    // bodies reach the reader unchanged.
    std::fwrite(bytes.data(), 1, bytes.size(), f);
    std::rewind(f);
    return f;
}

std::string contentsOf(FILE* f) {
    std::rewind(f);
    std::string out;
    // The loop reads into an int so that a 0xFF byte is not mistaken for EOF.
    for (int c; (c = std::getc(f)) != EOF;) out += static_cast<char>(c);
    return out;
}

// What the shape-file reader does with a counted text file: the two counts, then the body.
KsClump* readText(FILE* f) {
    int32_t nv = -1, np = -1;
    // Both counts must scan, or nothing more is read.
    if (KsScanArgs(f, "dd", &nv, &np) != 2) return nullptr;
    // The vertex array is read first, with exactly nv records. Per the tests further down, the
    // clump reader then takes charge of the array, releasing it even when no clump can be made.
    KsVertexArray* array = KsReadVertexArrayText(f, nv);
    return array != nullptr ? KsReadClumpText(f, array, np) : nullptr;
}

KsClump* readText(const std::string& text) {
    FILE* f = streamOf(text);
    KsClump* c = readText(f);
    std::fclose(f);
    return c;
}

// What it does with a binary file: the header (16 bytes, or 12 without a version word),
// then the body.
KsClump* readBinary(FILE* f) {
    int32_t header[4] = {};
    // Sixteen bytes are always asked for, as four big-endian words. The read is refused unless all
    // sixteen arrive and the first word is the magic.
    if (KsReadBigEndian(f, header, 16, 4) != 16 || header[0] != KS_SHAPE_MAGIC) return nullptr;
    int32_t format = -1;
    // The top half of the fourth word is the version tag. The bottom half holds two ASCII digits,
    // and subtracting 0x3030 turns them into the format. For example "VN01" has a low half of
    // 0x3031, which gives format 1, and "VN02" gives 2.
    if ((header[3] >> 16) == KS_SHAPE_VERSION_TAG) {
        format = (header[3] & 0xFFFF) - 0x3030;
    } else {
        // Without a tag, the fourth word was already the start of the body. Seeking back to 12
        // lets the body reader start there, with format still -1.
        std::fseek(f, 12, SEEK_SET);
    }
    // header[1] counts the eight corner records along with the vertices, and header[2] is the
    // polygon count.
    KsVertexArray* array = KsReadVertexArrayBinary(f, header[1], format);
    return array != nullptr ? KsReadClumpBinary(f, array, header[2], format) : nullptr;
}

KsClump* readBinary(const std::string& bytes) {
    FILE* f = streamOf(bytes);
    KsClump* c = readBinary(f);
    std::fclose(f);
    return c;
}

// Big-endian bytes of a binary body, built by hand.
struct Bytes {
    std::string s;
    Bytes& w32(int32_t v) {
        // Writes the most significant byte first. The value is cast to uint32_t so that shifting a
        // negative value is well defined. For example 0x564E3031 becomes the bytes V, N, 0, 1.
        for (int shift = 24; shift >= 0; shift -= 8) s += static_cast<char>(uint32_t(v) >> shift & 0xFF);
        return *this;
    }
    Bytes& w16(int16_t v) {
        s += static_cast<char>(uint16_t(v) >> 8);
        s += static_cast<char>(uint16_t(v) & 0xFF);
        return *this;
    }
    // Each coordinate goes through fx and is written as one 32-bit word, 12 bytes per vertex
    // record.
    Bytes& vertex(double x, double y, double z) { return w32(fx(x)).w32(fx(y)).w32(fx(z)); }
    // A polygon record is a 16-bit index count, the 16-bit indices, then six words: the surface
    // value three times, the colour, and two zeros. With three indices that is 2 + 6 + 24 = 32
    // bytes.
    Bytes& polygon(std::vector<int16_t> indices, int32_t surface = 0x8000, int32_t colour = 0xFF00) {
        w16(static_cast<int16_t>(indices.size()));
        for (int16_t i : indices) w16(i);
        return w32(surface).w32(surface).w32(surface).w32(colour).w32(0).w32(0);
    }
};

// A format 1 file: header, eight corners, the vertices, then polygon records.
Bytes binaryFile(const std::vector<KsVector>& vertices, int32_t polygons) {
    Bytes b;
    // The vertex count adds the eight corner records that every file carries before its vertices.
    // The last word is the "VN01" version word, which readBinary turns into format 1.
    b.w32(KS_SHAPE_MAGIC).w32(static_cast<int32_t>(vertices.size()) + 8).w32(polygons).w32(0x564E3031);
    // All-zero corners. BoxCornersCoverEveryVertex relies on the reader widening them.
    for (int i = 0; i < 8; ++i) b.vertex(0, 0, 0);
    // The KsVector components are written as they are stored, without passing through fx as
    // vertex() does.
    for (const KsVector& v : vertices) b.w32(v.x).w32(v.y).w32(v.z);
    return b;
}

// Four vertices and one polygon. The polygon line is the index count, four 1-based indices, then
// six surface numbers. The test below reads 0.5 as ambient 128, 0.25 as diffuse 64, and the colour
// 1 0 0 as 0xFF000000.
const char kQuadText[] =
    "4 1\n"
    "0 0 0\n1 0 0\n1 1 0\n0 1 0\n"
    "4 1 2 3 4 0.5 0.25 0 1 0 0\n";

TEST_F(ShapeStream, CountedTextQuad) {
    KsClump* c = readText(kQuadText);
    ASSERT_NE(c, nullptr) << KsGetRawError();
    EXPECT_EQ(KsGetClumpVertexCount(c), 4);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    // Vertex indices are 1-based, so 3 is the third vertex, (1, 1, 0).
    EXPECT_EQ(positionOf(c, 3), vec(1, 1, 0));
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 1u);
    EXPECT_EQ(indicesOf(polygons[0]), (std::vector<int32_t>{1, 2, 3, 4}));
    EXPECT_EQ(polygons[0]->nextTriangle, nullptr);   // planar and convex: drawn whole
    EXPECT_EQ(polygons[0]->material.ambient, 128);
    EXPECT_EQ(polygons[0]->material.diffuse, 64);
    EXPECT_EQ(polygons[0]->material.color, static_cast<int32_t>(0xFF000000u));
    for (int32_t k = 1; k <= 4; ++k) {
        // The one polygon uses every vertex once, hence a reference count of 1 on each.
        const KsVertex* v = KsVertexFromIndex(c->vertices, k);
        EXPECT_EQ(v->polygonRefCount, 1);
        EXPECT_EQ(v->normal[2], 0x4000);   // computed at completion
        EXPECT_EQ(v->flags & KS_VERTEX_DEFERRED, 0);
    }
    // The deferral depth must be back at zero once the read has finished.
    EXPECT_EQ(c->orderDeferDepth, 0);
    KsDestroyClump(c);
}

TEST_F(ShapeStream, CountedTextAcceptsCommentsSpreadValuesAndMissingSurfaces) {
    // The counts are split across lines with comments between them. The coordinates run across
    // line breaks, so the lone 0.25 becomes the z of the third vertex. Text after the six surface
    // numbers on the last line is ignored.
    KsClump* c = readText(
        "# a comment line\n4\n 2 # counts\n"
        "0 0 0 1 0 0\n1 1\n0.25\n0 1 0\n"
        "4 1 2 3 4\n"                  // no surface on this line: the current material stays
        "3 1 2 3 0 0 0 0 0 1 and more\n");
    ASSERT_NE(c, nullptr) << KsGetRawError();
    EXPECT_EQ(positionOf(c, 3), vec(1, 1, 0.25));
    const auto polygons = polygonsOf(c);
    ASSERT_EQ(polygons.size(), 2u);
    EXPECT_EQ(polygons[0]->material.color, KsCurrentMaterial()->color);
    // The colour 0 0 1 lands in the third byte from the top. With 1 0 0 in the quad test filling
    // the top byte, the colour packs the three components into the top three bytes.
    EXPECT_EQ(polygons[1]->material.color, static_cast<int32_t>(0x0000FF00u));
    EXPECT_EQ(ksChainOf(polygons[0]).size(), 2u);   // the lifted corner makes it non-planar
    KsDestroyClump(c);
}

TEST_F(ShapeStream, CountedTextRefusals) {
    struct Case { const char* text; int32_t code; };
    // Each case pairs a text with the raw error the reader must leave. Case by case: index 0, an
    // index past the four vertices, a negative index, two indices, 300 indices, a polygon line cut
    // off, a second polygon line missing, a vertex with two coordinates, and counts that are
    // negative or larger than the text holds.
    const Case cases[] = {
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 0 2 3 4\n", KS_E_BAD_VERTEX_INDEX},
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 1 2 3 5\n", KS_E_BAD_VERTEX_INDEX},
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 -3 2 3 4\n", KS_E_BAD_VERTEX_INDEX},
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n2 1 2\n", KS_E_TOO_FEW_VERTICES},
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n300 1 2 3\n", KS_E_TOO_MANY_VERTICES},
        {"4 1\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n4 1 2", KS_E_READ_FAILED},          // cut short
        {"4 2\n0 0 0\n1 0 0\n1 1 0\n0 1 0\n3 1 2 3 0 0 0 0 0 0\n", KS_E_READ_FAILED},
        {"4 1\n0 0 0\n1 0 0\n1 1\n", KS_E_READ_FAILED},                         // a vertex cut short
        {"-1 1\n3 1 2 3\n", KS_E_READ_FAILED},                                  // negative count
        {"2000000000 1\n0 0 0\n", KS_E_READ_FAILED},                            // more than the file holds
        {"3 2000000000\n0 0 0\n1 0 0\n0 1 0\n3 1 2 3\n", KS_E_READ_FAILED},
        {"3 -2\n0 0 0\n1 0 0\n0 1 0\n", KS_E_READ_FAILED},
    };
    for (const auto& c : cases) {
        // The flag is set to zero before each case, so the check after the read shows the reader
        // put it back even on failure.
        ks::scriptReaderState().bulkBuildFlag = 0;
        EXPECT_EQ(readText(c.text), nullptr) << c.text;
        EXPECT_EQ(KsGetRawError(), c.code) << c.text;
        EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 0) << c.text;
        // Clearing the error means each case's raw error comes from that case alone.
        KsGetAndClearError();
    }
    // Indices that collapse to fewer than three vertices fail without a code of their own.
    EXPECT_EQ(readText("3 1\n0 0 0\n1 0 0\n0 1 0\n3 1 1 2\n"), nullptr);
    EXPECT_EQ(KsGetError(), 0);
}

// A polygon line longer than the line buffer is dropped whole: its tail never reads as the
// next polygon.
TEST_F(ShapeStream, LongPolygonLinesAreDroppedWhole) {
    // The 400 spaces push the tail " 3 3 2 1" past the line buffer. The clump must still come out
    // with exactly the two polygons the counts ask for.
    std::string text = "3 2\n0 0 0\n1 0 0\n0 1 0\n3 1 2 3 1 1 1 1 1 1" + std::string(400, ' ') + " 3 3 2 1\n"
                       "3 1 2 3\n";
    KsClump* c = readText(text);
    ASSERT_NE(c, nullptr) << KsGetRawError();
    EXPECT_EQ(KsGetClumpPolygonCount(c), 2);
    KsDestroyClump(c);
}

// A read nested in a bulk build leaves the outer build running, whether it succeeds or fails.
TEST_F(ShapeStream, ReadsPutTheBulkBuildFlagBack) {
    // Setting the flag by hand stands for an outer bulk build that is already running.
    ks::scriptReaderState().bulkBuildFlag = 1;
    KsClump* c = readText(kQuadText);
    ASSERT_NE(c, nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 1);
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->polygonRefCount, 1);   // completed all the same
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 1)->flags & KS_VERTEX_DEFERRED, 0);
    // Index 9 is past the three vertices, so this read fails while the outer build is on.
    EXPECT_EQ(readText("3 1\n0 0 0\n1 0 0\n0 1 0\n3 1 2 9\n"), nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 1);
    KsGetAndClearError();

    // The binary reader attaches outside any build, also inside one.
    FILE* f = std::tmpfile();
    // The binary writer returns -1 on success. The text writer returns 1, and both return 0 on
    // failure.
    ASSERT_EQ(KsWriteClumpBinary(c, f), -1);
    std::rewind(f);
    KsClump* b = readBinary(f);
    std::fclose(f);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(ks::scriptReaderState().bulkBuildFlag, 1);
    EXPECT_EQ(KsVertexFromIndex(b->vertices, 2)->polygonRefCount, 1);
    KsDestroyClump(b);
    KsDestroyClump(c);
}

// A clump with a decomposed polygon, a triangle and a quad, with varied surfaces and colours.
KsClump* sampleClump() {
    // The third vertex is lifted to z 0.25, which bends the first quad out of its plane. The sixth
    // vertex uses thirds and sevenths, values with no short decimal form.
    KsClump* c = ksTestClump({vec(0, 0, 0), vec(1, 0, 0), vec(1, 1, 0.25), vec(0, 1, 0), vec(-2.5, 3.125, 7),
                              vec(1.0 / 3, -1.0 / 7, 100.01)});
    KsPolygon* bent = ksTestPolygon(c, {1, 2, 3, 4});
    KsSetPolygonSurface(bent, 0x3000, 0x10000, 0x100);
    KsSetPolygonColor(bent, 0x8000, 0x4000, 0xFFFF);
    KsPolygon* tri = ksTestPolygon(c, {5, 6, 1});
    KsSetPolygonSurface(tri, 0x7F00, 0, 0x10000);
    KsSetPolygonColor(tri, 0, 0x10000, 0x1234);
    ksTestPolygon(c, {2, 5, 6, 4});
    return c;
}

void expectSameGeometry(KsClump* a, KsClump* b, int32_t positionTolerance, int32_t byteTolerance) {
    ASSERT_EQ(KsGetClumpVertexCount(a), KsGetClumpVertexCount(b));
    // Indices -7 to 0 address the eight corner records, and they are compared only when the
    // position tolerance is zero.
    const int32_t first = positionTolerance == 0 ? -7 : 1;   // text files hold no corners
    for (int32_t k = first; k <= KsGetClumpVertexCount(a); ++k) {
        EXPECT_TRUE(near(positionOf(a, k), positionOf(b, k), positionTolerance))
            << k << ": " << positionOf(a, k) << " " << positionOf(b, k);
    }
    const auto pa = polygonsOf(a), pb = polygonsOf(b);
    ASSERT_EQ(pa.size(), pb.size());
    for (size_t i = 0; i < pa.size(); ++i) {
        EXPECT_EQ(indicesOf(pa[i]), indicesOf(pb[i]));
        EXPECT_EQ(ksChainOf(pa[i]).size(), ksChainOf(pb[i]).size());
        const KsMaterial& ma = pa[i]->material;
        const KsMaterial& mb = pb[i]->material;
        EXPECT_NEAR(ma.ambient, mb.ambient, byteTolerance);
        EXPECT_NEAR(ma.diffuse, mb.diffuse, byteTolerance);
        EXPECT_NEAR(ma.specular, mb.specular, byteTolerance);
        // The top three colour bytes are compared one at a time, so the tolerance applies per
        // component. The low byte is not compared.
        for (int shift : {24, 16, 8}) {
            EXPECT_NEAR(uint32_t(ma.color) >> shift & 0xFF, uint32_t(mb.color) >> shift & 0xFF, byteTolerance);
        }
    }
}

TEST_F(ShapeStream, BinaryRoundTripIsExact) {
    KsClump* c = sampleClump();
    FILE* f = std::tmpfile();
    ASSERT_EQ(KsWriteClumpBinary(c, f), -1);
    const std::string bytes = contentsOf(f);
    // The header: magic, the vertex count with the corners, the polygon count, "VN01".
    EXPECT_EQ(bytes.substr(0, 4), "ABRH");
    EXPECT_EQ(bytes.substr(12, 4), "VN01");
    // 16 header bytes, plus 14 records of 12 bytes (six vertices and eight corners), plus the
    // quad, triangle and quad records: 16 + 168 + 34 + 32 + 34 = 284 bytes.
    EXPECT_EQ(bytes.size(), 16u + 14 * 12 + (2 + 8 + 24) + (2 + 6 + 24) + (2 + 8 + 24));
    std::rewind(f);
    KsClump* back = readBinary(f);
    std::fclose(f);
    ASSERT_NE(back, nullptr) << KsGetRawError();
    expectSameGeometry(c, back, 0, 0);
    KsDestroyClump(back);
    KsDestroyClump(c);
}

TEST_F(ShapeStream, TextRoundTripKeepsSixDecimals) {
    KsClump* c = sampleClump();
    FILE* f = std::tmpfile();
    ASSERT_EQ(KsWriteClumpText(c, f), 1);
    const std::string text = contentsOf(f);
    // The counts line is followed by a blank line.
    EXPECT_EQ(text.substr(0, 5), "6 3\n\n");
    // Polygon lines are written as the count, two spaces, then the indices.
    EXPECT_NE(text.find("\n4  1 2 3 4 "), std::string::npos);
    std::rewind(f);
    KsClump* back = readText(f);
    std::fclose(f);
    ASSERT_NE(back, nullptr) << KsGetRawError();
    expectSameGeometry(c, back, 0, 0);   // every number reads back to the value written
    EXPECT_EQ(positionOf(back, 5), vec(-2.5, 3.125, 7));   // exact where six decimals are
    KsDestroyClump(back);
    KsDestroyClump(c);
}

TEST_F(ShapeStream, OldHeaderAndItsLongRecords) {
    Bytes b;
    // With no version word the header is 12 bytes. Each of the 11 records is 24 bytes: a position
    // followed by three more words.
    b.w32(KS_SHAPE_MAGIC).w32(11).w32(1);   // no version word: format -1, 24-byte records
    for (int i = 0; i < 11; ++i) {
        // The records after the eight corners get x = 1, 2, 3, and the last also gets y = 1. That
        // makes vertex 3 (3, 1, 0).
        const double x = i < 8 ? 0 : i - 7;
        b.vertex(x, i == 10 ? 1 : 0, 0).w32(111).w32(222).w32(333);
    }
    b.polygon({1, 2, 3});
    KsClump* c = readBinary(b.s);
    ASSERT_NE(c, nullptr) << KsGetRawError();
    EXPECT_EQ(KsGetClumpVertexCount(c), 3);
    EXPECT_EQ(positionOf(c, 3), vec(3, 1, 0));
    // The first of the three extra words lands in sx.
    EXPECT_EQ(KsVertexFromIndex(c->vertices, 2)->sx, 111);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    KsDestroyClump(c);
}

// The corners of a file are widened to hold every vertex, whatever they said.
TEST_F(ShapeStream, BoxCornersCoverEveryVertex) {
    Bytes b = binaryFile({vec(-3, 1, 2), vec(4, -5, 0), vec(0, 0, 9)}, 1);
    b.polygon({1, 2, 3});
    KsClump* c = readBinary(b.s);
    ASSERT_NE(c, nullptr) << KsGetRawError();
    KsVector lo, hi;
    KsClumpWorldBounds(c, &lo, &hi);
    // The corners were written as zeros, but the bounds come out as the vertices' extremes on
    // every axis.
    EXPECT_EQ(lo, vec(-3, -5, 0));
    EXPECT_EQ(hi, vec(4, 1, 9));
    KsDestroyClump(c);
}

TEST_F(ShapeStream, BinaryRefusals) {
    const std::vector<KsVector> three = {vec(0, 0, 0), vec(1, 0, 0), vec(0, 1, 0)};
    struct Case { std::string bytes; int32_t code; const char* what; };
    std::vector<Case> cases;
    // Builds a file of three vertices and one polygon record with the given indices.
    auto with = [&](std::vector<int16_t> indices) {
        Bytes b = binaryFile(three, 1);
        b.polygon(indices);
        return b.s;
    };
    {
        Bytes b = binaryFile(three, 1);
        b.polygon({1, 2}).w32(0).w32(0);   // padded to the size of a smallest valid record
        cases.push_back({b.s, KS_E_TOO_FEW_VERTICES, "two indices"});
        Bytes n = binaryFile(three, 1);
        // A count of -1 followed by three indices and the six words of padding.
        n.w16(-1).w16(1).w16(2).w16(3).w32(0).w32(0).w32(0).w32(0).w32(0).w32(0);
        cases.push_back({n.s, KS_E_TOO_FEW_VERTICES, "a negative count"});
    }
    cases.push_back({with({0, 2, 3}), KS_E_BAD_VERTEX_INDEX, "index 0"});
    // Negative indices from -7 to 0 reach the corner records, and a polygon may not use them.
    cases.push_back({with({-3, 2, 3}), KS_E_BAD_VERTEX_INDEX, "a corner index"});
    cases.push_back({with({1, 2, 4}), KS_E_BAD_VERTEX_INDEX, "index beyond the vertices"});
    {
        Bytes b = binaryFile(three, 1);
        b.w16(257);
        // The 257 indices cycle through 1, 2 and 3, so only the count is wrong.
        for (int i = 0; i < 257; ++i) b.w16(static_cast<int16_t>(i % 3 + 1));
        cases.push_back({b.s, KS_E_TOO_MANY_VERTICES, "257 indices"});
    }
    {
        std::string s = with({1, 2, 3});
        // Dropping the last five bytes cuts into the colour and trailing words of the polygon
        // record.
        cases.push_back({s.substr(0, s.size() - 5), KS_E_READ_FAILED, "a record cut short"});
        // Ten full records, eight corners and two vertices, then 7 bytes into the third vertex.
        cases.push_back({s.substr(0, 16 + 10 * 12 + 7), KS_E_READ_FAILED, "a vertex cut short"});
    }
    {
        Bytes b;
        // Seven records cannot even cover the eight corners.
        b.w32(KS_SHAPE_MAGIC).w32(7).w32(0).w32(0x564E3031);
        for (int i = 0; i < 7; ++i) b.vertex(0, 0, 0);
        cases.push_back({b.s, KS_E_READ_FAILED, "fewer than eight records"});
    }
    {
        Bytes b;
        // The header promises 0x7FFFFFFF records, but no record bytes follow it.
        b.w32(KS_SHAPE_MAGIC).w32(0x7FFFFFFF).w32(0).w32(0x564E3031);
        cases.push_back({b.s, KS_E_READ_FAILED, "more records than the file holds"});
    }
    {
        Bytes b = binaryFile(three, 0x10000000);
        cases.push_back({b.s, KS_E_READ_FAILED, "more polygons than the file holds"});
        Bytes n = binaryFile(three, -1);
        cases.push_back({n.s, KS_E_READ_FAILED, "a negative polygon count"});
    }
    {
        Bytes b = binaryFile(three, 0);
        // Byte 15 is the last byte of the version word.
        b.s[15] = '2';   // "VN02"
        cases.push_back({b.s, KS_E_BAD_FORMAT_VERSION, "format 2"});
    }
    for (const auto& c : cases) {
        EXPECT_EQ(readBinary(c.bytes), nullptr) << c.what;
        EXPECT_EQ(KsGetRawError(), c.code) << c.what;
        KsGetAndClearError();
    }
    // The body readers check the format themselves too.
    FILE* f = streamOf(with({1, 2, 3}));
    KsVertexArray* array = KsCreateVertexArray(3);
    EXPECT_EQ(KsReadClumpBinary(f, array, 0, 5), nullptr);   // the array goes with the clump
    EXPECT_EQ(KsGetRawError(), KS_E_BAD_FORMAT_VERSION);
    std::fclose(f);
}

TEST_F(ShapeStream, WriteFailuresAreReported) {
    KsClump* c = sampleClump();
    uint8_t storage[64];
    // A stream opened for reading only, so every write to it fails.
    FILE* readOnly = fmemopen(storage, sizeof storage, "r");
    EXPECT_EQ(KsWriteClumpText(c, readOnly), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_WRITE_FAILED);
    EXPECT_EQ(KsWriteClumpBinary(c, readOnly), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_WRITE_FAILED);
    std::fclose(readOnly);
    // A stream that fills up part-way.
    for (const bool binary : {false, true}) {
        FILE* small = fmemopen(storage, sizeof storage, "w");
        // Unbuffered, so the overflow shows up at the write that crosses 64 bytes rather than
        // being held until fclose. Both sample files are longer than 64 bytes.
        std::setvbuf(small, nullptr, _IONBF, 0);
        EXPECT_EQ(binary ? KsWriteClumpBinary(c, small) : KsWriteClumpText(c, small), 0) << binary;
        EXPECT_EQ(KsGetAndClearError(), KS_E_WRITE_FAILED) << binary;
        std::fclose(small);
    }
    KsDestroyClump(c);
}

// Indices above 32767 do not fit the binary records: the clump is refused before anything is
// written, never written with cut indices.
TEST_F(ShapeStream, BinaryWriterRefusesIndicesItCannotStore) {
    KsClump* c = KsCreateClump(32768, 1);
    // Lays the 32768 vertices out on a grid 181 wide. The polygon's last index, 32768, is one more
    // than an int16_t holds.
    for (int32_t i = 0; i < 32768; ++i) KsClumpAppendVertex(c, fx(i % 181), fx(i / 181), 0);
    ksTestPolygon(c, {1, 2, 32768});
    FILE* f = std::tmpfile();
    EXPECT_EQ(KsWriteClumpBinary(c, f), 0);
    EXPECT_EQ(KsGetAndClearError(), KS_E_WRITE_FAILED);
    // A file position of zero shows that not even the header was written.
    EXPECT_EQ(std::ftell(f), 0);
    std::fclose(f);
    KsDestroyClump(c);
}

TEST_F(ShapeStream, ReadersReleaseTheArrayWhenTheClumpCannotBeMade) {
    // One stream serves both forms, since each read fails at its first allocation.
    FILE* f = streamOf("3 1 2 3\n");
    for (int32_t form = 0; form < 2; ++form) {
        KsVertexArray* array = KsCreateVertexArray(3);
        // From here every allocation fails, and failAllocationAfter(-1) below turns this off
        // again. Per the test's name, each reader must report out of memory and still release the
        // array it was handed.
        ks::failAllocationAfter(0);
        EXPECT_EQ(form == 0 ? KsReadClumpText(f, array, 1) : KsReadClumpBinary(f, array, 0, 1), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_OUT_OF_MEMORY);
        ks::failAllocationAfter(-1);
    }
    std::fclose(f);
}

// Damaged bodies, made by mutating valid ones, are read under the sanitizers: every read
// either succeeds or fails cleanly, and what it returns is a usable clump.
TEST_F(ShapeStream, MutatedBodiesNeverBreakTheReaders) {
    KsClump* c = sampleClump();
    FILE* f = std::tmpfile();
    KsWriteClumpText(c, f);
    const std::string text = contentsOf(f);
    std::fclose(f);
    f = std::tmpfile();
    KsWriteClumpBinary(c, f);
    const std::string binary = contentsOf(f);
    std::fclose(f);
    KsDestroyClump(c);

    // A fixed seed gives every run the same mutations.
    std::mt19937 rng(1234567);
    const char kTextAlphabet[] = "0123456789 -.\n#e";
    int32_t read = 0;
    for (int round = 0; round < 4000; ++round) {
        for (const bool isBinary : {false, true}) {
            std::string body = isBinary ? binary : text;
            const int edits = 1 + static_cast<int>(rng() % 4);
            for (int e = 0; e < edits; ++e) {
                // at is always less than the size, so resize(at) removes at least one byte.
                const size_t at = rng() % body.size();
                // The four edits are: overwrite with any byte, overwrite with a text character,
                // truncate, or insert a text character.
                switch (rng() % 4) {
                    case 0: body[at] = static_cast<char>(rng()); break;
                    case 1: body[at] = kTextAlphabet[rng() % (sizeof kTextAlphabet - 1)]; break;
                    case 2: body.resize(at); break;
                    default: body.insert(at, 1, kTextAlphabet[rng() % (sizeof kTextAlphabet - 1)]); break;
                }
                // Keeping the body non-empty stops the next rng() % body.size() from dividing by
                // zero.
                if (body.empty()) body = "0";
            }
            KsClump* back = isBinary ? readBinary(body) : readText(body);
            if (back != nullptr) {
                ++read;
                // A returned clump's polygon list must agree with its own count.
                EXPECT_EQ(polygonsOf(back).size(), static_cast<size_t>(KsGetClumpPolygonCount(back)));
                KsDestroyClump(back);
            }
            KsGetAndClearError();
            // ASSERT stops the run at the first read that leaves a build running.
            ASSERT_EQ(ks::scriptReaderState().bulkBuildFlag, 0);
        }
    }
    // At least one damaged body must still read, so the success path is exercised too.
    EXPECT_GT(read, 0);
}

}  // namespace
