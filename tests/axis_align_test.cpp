// Axis alignment toward the camera and sprite clumps.
#include <gtest/gtest.h>

#include <cmath>
#include <cstring>

#include "core/axis_align.h"
#include "core/device.h"
#include "library_fixture.h"
#include "recording_device.h"
#include "test_geometry.h"

namespace {

struct D3 { double x, y, z; };
// Converts a 16.16 fixed vector to doubles by dividing each part by 65536, so 0x18000 becomes 1.5.
D3 d3(const KsVector& v) { return {v.x / 65536.0, v.y / 65536.0, v.z / 65536.0}; }
// Takes the first three columns of row r. The tests treat rows 0 to 2 as the clump's x, y and z
// axes in world space, and row 3 as its position (see the translation check in the XYZ test).
D3 rowOf(const KsMatrix& m, int r) { return {m.m[r][0] / 65536.0, m.m[r][1] / 65536.0, m.m[r][2] / 65536.0}; }
double dot(D3 a, D3 b) { return a.x * b.x + a.y * b.y + a.z * b.z; }
double len(D3 a) { return std::sqrt(dot(a, a)); }
D3 scaled(D3 a, double s) { return {a.x * s, a.y * s, a.z * s}; }
// Scales a direction to length 1. angle() relies on this, so its dot product is the cosine,
// clamped to [-1, 1] before acos.
D3 unitOf(D3 a) { return scaled(a, 1 / len(a)); }
D3 minus(D3 a, D3 b) { return {a.x - b.x, a.y - b.y, a.z - b.z}; }

// Angle between two directions, in radians.
double angle(D3 a, D3 b) { return std::acos(std::min(1.0, std::max(-1.0, dot(unitOf(a), unitOf(b))))); }

// Each test gets a recording device and a 320x200 camera with a full-size viewport. Every clump
// pushed onto `clumps` is destroyed in TearDown, the sprite clump included.
class AxisAlignment : public KsLibraryTest {
protected:
    void SetUp() override {
        ASSERT_NO_FATAL_FAILURE(KsLibraryTest::SetUp());
        // Draws reach the recording device, so ksRecordedDraws can show what a render produced.
        ksInstallRecordingDevice();
        camera = KsCreateCamera(320, 200, nullptr);
        KsSetCameraViewport(camera, 0, 0, 320, 200);
    }
    void TearDown() override {
        for (KsClump* c : clumps) KsDestroyClump(c);
        KsEndCameraUpdate(camera);
        KsLibraryTest::TearDown();
    }
    // A unit square in the clump's x-y plane facing +z, scaled (2, 3, 5) and turned a little.
    KsClump* square(bool scaledAndTurned = true) {
        KsClump* c = KsCreateClump(4, 1);
        const double h = 0.5;
        KsClumpAppendVertex(c, fx(-h), fx(-h), 0);
        KsClumpAppendVertex(c, fx(h), fx(-h), 0);
        KsClumpAppendVertex(c, fx(h), fx(h), 0);
        KsClumpAppendVertex(c, fx(-h), fx(h), 0);
        // Vertex indices count from 1 in append order, as KsVertexFromIndex(c->vertices, i + 1)
        // does in the sprite test.
        int32_t indices[4] = {1, 2, 3, 4};
        KsClumpAppendPolygon(c, 4, indices);
        KsSetClumpHints(c, 0);
        if (scaledAndTurned) {
            KsMatrix m;
            // Replace with diag(2, 3, 5), then post-concatenate the turn. Each row of the product
            // is a scaled row of the rotation, so the x, y and z rows keep lengths 2, 3 and 5,
            // which the tests check after alignment.
            KsScaleMatrix(&m, 2 * KS_FIXED_ONE, 3 * KS_FIXED_ONE, 5 * KS_FIXED_ONE, KS_COMBINE_REPLACE);
            KsRotateMatrix(&m, fx(0.3), fx(0.9), fx(0.2), 35 * KS_FIXED_ONE, KS_COMBINE_POSTCONCAT);
            KsTransformClump(c, &m, KS_COMBINE_REPLACE);
        }
        clumps.push_back(c);
        return c;
    }
    // The camera at `eye`, looking at the origin.
    void look(D3 eye) {
        KsSetCameraPosition(camera, fx(eye.x), fx(eye.y), fx(eye.z));
        // The matrix update after pointing is what the right(), up() and toward() getters read
        // from.
        KsPointCameraAt(camera, 0, 0, 0);
        KsUpdateCameraMatrix(camera);
    }
    D3 right() const { KsVector v; return d3(*KsGetCameraLookRight(camera, &v)); }
    D3 up() const { KsVector v; return d3(*KsGetCameraLookUp(camera, &v)); }
    // Negates the look-at direction so it points from the scene back to the eye. This is the
    // direction an aligned clump's z row must take.
    D3 toward() const { KsVector v; return scaled(d3(*KsGetCameraLookAt(camera, &v)), -1); }

    KsCamera* camera = nullptr;
    std::vector<KsClump*> clumps;
};

// The eyes are spread over the sphere, including one almost straight above the origin and one
// almost on the -x axis, so near-degenerate view directions are covered.
const D3 kEyes[] = {{0, 0, 10}, {7, 3, -6}, {-4, -8, 2}, {0.5, 9, 0.3}, {-10, 0.1, 0}};

TEST_F(AxisAlignment, SettingChecksTheValueAfterMarkingTheMatrix) {
    KsClump* c = square(false);
    for (int32_t value : {1, 2, 3, 4}) {
        EXPECT_EQ(KsSetClumpAxisAlignment(c, value), c);
        EXPECT_EQ(KsGetClumpAxisAlignment(c), value);
    }
    for (int32_t value : {0, 5}) {
        // Clears the modelling changed flag first. The check after the rejected call then shows
        // that even a failed set marks the matrix.
        KsUpdateClumpWorldMatrix(c);
        ASSERT_EQ(c->modelling.changed, 0);
        EXPECT_EQ(KsSetClumpAxisAlignment(c, value), nullptr);
        EXPECT_EQ(KsGetAndClearError(), KS_E_BAD_AXIS_ALIGNMENT);
        // A rejected value leaves the last accepted alignment (4) in place.
        EXPECT_EQ(KsGetClumpAxisAlignment(c), 4);
        EXPECT_EQ(c->modelling.changed, 1);
    }
    EXPECT_EQ(KsSetClumpAxisAlignment(nullptr, 2), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    EXPECT_EQ(KsApplyClumpAxisAlignment(c, nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
}

// XYZ takes all three axes from the camera and keeps the x and y scales; z becomes 1.
TEST_F(AxisAlignment, XYZFacesTheCameraAndKeepsScales) {
    KsClump* c = square();
    KsSetClumpAxisAlignment(c, KS_ALIGN_XYZ);
    for (const D3& eye : kEyes) {
        // The world matrix is rebuilt for each eye because applying the alignment overwrites it.
        KsUpdateClumpWorldMatrix(c);
        look(eye);
        // A byte-for-byte copy taken before saving. After the restore, memcmp must find no
        // difference at all, not just a near match.
        const KsMatrix before = c->world;
        KsSaveClumpMatrix(c);
        ASSERT_EQ(KsApplyClumpAxisAlignment(c, camera), c);
        const KsMatrix& w = c->world;
        EXPECT_LT(angle(rowOf(w, 0), right()), 1e-3);
        EXPECT_LT(angle(rowOf(w, 1), up()), 1e-3);
        EXPECT_LT(angle(rowOf(w, 2), toward()), 1e-3);
        EXPECT_NEAR(len(rowOf(w, 0)), 2, 2e-3);
        EXPECT_NEAR(len(rowOf(w, 1)), 3, 2e-3);
        EXPECT_NEAR(len(rowOf(w, 2)), 1, 2e-3);
        // Alignment replaces only the axes: the position row must come through unchanged, exactly.
        for (int k = 0; k < 3; ++k) EXPECT_EQ(w.m[3][k], before.m[3][k]);
        EXPECT_EQ(w.changed, 1);
        EXPECT_EQ(w.isIdentity, 0);
        KsRestoreClumpMatrix(c);
        EXPECT_EQ(std::memcmp(&c->world, &before, sizeof before), 0);
    }
}

// ZOrientX and ZOrientY turn z toward the camera and keep x (or y) as near to the clump's own
// as a direction across the view can be.
TEST_F(AxisAlignment, ZOrientKeepsOneAxisNearItsOwn) {
    for (const int32_t mode : {KS_ALIGN_ZORIENTX, KS_ALIGN_ZORIENTY}) {
        // A fresh square for each mode, so neither run sees the other's alignment setting.
        KsClump* c = square();
        KsSetClumpAxisAlignment(c, mode);
        for (const D3& eye : kEyes) {
            KsUpdateClumpWorldMatrix(c);
            look(eye);
            const int kept = mode == KS_ALIGN_ZORIENTX ? 0 : 1;
            // The kept axis is read from the unaligned world matrix, before the save and apply.
            const D3 own = rowOf(c->world, kept);
            KsSaveClumpMatrix(c);
            KsApplyClumpAxisAlignment(c, camera);
            const D3 z = toward();
            // Removes the part of `own` along the line of sight. For example, own (1, 0, 1) with z
            // (0, 0, 1) gives (1, 0, 0).
            const D3 expected = minus(own, scaled(z, dot(own, z)));   // own axis across the view
            EXPECT_LT(angle(rowOf(c->world, kept), expected), 2e-3) << mode;
            EXPECT_LT(angle(rowOf(c->world, 2), z), 1e-3) << mode;
            // The two remaining axes must be perpendicular once normalised, whatever their
            // lengths.
            EXPECT_NEAR(dot(unitOf(rowOf(c->world, 0)), unitOf(rowOf(c->world, 1))), 0, 2e-3) << mode;
            EXPECT_NEAR(len(rowOf(c->world, 0)), 2, 2e-3) << mode;
            EXPECT_NEAR(len(rowOf(c->world, 1)), 3, 2e-3) << mode;
            KsRestoreClumpMatrix(c);
        }
    }
}

// With the kept axis along the line of sight there is no nearest direction across it: the
// camera's up (for x kept) or right (for y kept) stands in.
TEST_F(AxisAlignment, ZOrientFallsBackToTheCameraAxes) {
    // With the eye at (0, 0, 10) looking at the origin, toward() is +z. Each case below puts its
    // kept axis on (0, 0, 1), so its projection across the view is zero.
    look({0, 0, 10});
    const KsFixed one = KS_FIXED_ONE;
    struct Case {
        int32_t mode;
        KsFixed rows[3][3];   // the clump's axes; the kept one along the line of sight
    } cases[] = {
        {KS_ALIGN_ZORIENTX, {{0, 0, one}, {0, one, 0}, {-one, 0, 0}}},
        {KS_ALIGN_ZORIENTY, {{one, 0, 0}, {0, 0, one}, {0, -one, 0}}},
    };
    for (const Case& k : cases) {
        KsClump* c = square(false);
        for (int r = 0; r < 3; ++r)
            for (int col = 0; col < 3; ++col) c->modelling.m[r][col] = k.rows[r][col];
        KsMarkMatrixModified(&c->modelling);
        KsUpdateClumpWorldMatrix(c);
        KsSetClumpAxisAlignment(c, k.mode);
        KsApplyClumpAxisAlignment(c, camera);
        EXPECT_LT(angle(rowOf(c->world, 0), right()), 1e-3) << k.mode;
        EXPECT_LT(angle(rowOf(c->world, 1), up()), 1e-3) << k.mode;
        EXPECT_LT(angle(rowOf(c->world, 2), toward()), 1e-3) << k.mode;
    }
}

// Drawn from any direction, an aligned square shows its face, as wide as it is high (the
// viewport's pixels are 1.6 times as tall as wide), and its matrix is the same afterwards.
TEST_F(AxisAlignment, AlignedClumpFacesTheCameraOnlyWhileDrawn) {
    for (const int32_t mode : {KS_ALIGN_ZORIENTX, KS_ALIGN_ZORIENTY, KS_ALIGN_XYZ}) {
        KsClump* c = square(false);
        KsSetClumpAxisAlignment(c, mode);
        for (const D3& eye : kEyes) {
            look(eye);
            KsUpdateClumpWorldMatrix(c);
            // Copies of world and its inverse taken before drawing. Both must match byte for byte
            // after the render, showing the alignment is undone.
            const KsMatrix world = c->world, inverse = c->inverseWorld;
            KsBeginCameraUpdate(camera);
            // Clears earlier recordings, so the single draw expected below belongs to this render
            // alone.
            ksClearRecording();
            ASSERT_EQ(KsRenderClump(c), c);
            KsEndCameraUpdate(camera);
            EXPECT_EQ(std::memcmp(&c->world, &world, sizeof world), 0) << mode;
            EXPECT_EQ(std::memcmp(&c->inverseWorld, &inverse, sizeof inverse), 0) << mode;
            const auto draws = ksRecordedDraws();
            ASSERT_EQ(draws.size(), 1u) << mode;
            EXPECT_GT(ksRecordedArea(draws[0]), 0) << mode;
            if (mode == KS_ALIGN_XYZ) {
                double minX = 1e9, maxX = -1e9, minY = 1e9, maxY = -1e9;
                for (const KsRecordedVertex& v : draws[0].vertices) {
                    minX = std::min(minX, v.sx / 65536.0);
                    maxX = std::max(maxX, v.sx / 65536.0);
                    minY = std::min(minY, v.sy / 65536.0);
                    maxY = std::max(maxY, v.sy / 65536.0);
                }
                // Compares width to height in screen coordinates taken from 16.16 fixed values.
                EXPECT_NEAR((maxX - minX) / (maxY - minY), 1.6, 0.02);
            }
        }
    }
}

// A clump that turns out off screen is put back as well.
TEST_F(AxisAlignment, UnseenAlignedClumpIsPutBack) {
    KsClump* c = square();
    KsSetClumpAxisAlignment(c, KS_ALIGN_ZORIENTX);
    look({0, 0, -10});
    // The eye is at z = -10 but looks along -z, away from the clump at the origin.
    KsSetCameraLookAt(camera, 0, 0, -KS_FIXED_ONE);   // looking away from it
    KsUpdateClumpWorldMatrix(c);
    const KsMatrix world = c->world;
    KsBeginCameraUpdate(camera);
    EXPECT_EQ(KsRenderClump(c), c);
    KsEndCameraUpdate(camera);
    // A clipFlags value of -1 is what this test expects for the rejected clump.
    EXPECT_EQ(c->clipFlags, -1);
    EXPECT_EQ(std::memcmp(&c->world, &world, sizeof world), 0);
    EXPECT_TRUE(ksRecordedDraws().empty());
}

// The screen rectangle of an aligned clump is taken with the alignment, which is then undone.
TEST_F(AxisAlignment, ScreenRectLeavesTheMatrixAsItWas) {
    KsClump* c = square();
    KsSetClumpAxisAlignment(c, KS_ALIGN_XYZ);
    look({3, 2, 10});
    KsUpdateClumpWorldMatrix(c);
    const KsMatrix world = c->world;
    int32_t x, y, w, h;
    ASSERT_EQ(KsGetClumpScreenRect(c, camera, &x, &y, &w, &h), c);
    EXPECT_GT(w, 0);
    EXPECT_EQ(std::memcmp(&c->world, &world, sizeof world), 0);
    // XYZ alignment would make this row length 1 (as in the XYZ test). Length 5 shows the
    // alignment was undone after measuring.
    EXPECT_NEAR(len(rowOf(c->world, 2)), 5, 1e-3);   // the z scale survives
}

TEST_F(AxisAlignment, SaveAreaKeepsTheInverseToo) {
    KsClump* c = square();
    KsUpdateClumpWorldMatrix(c);
    // Fills the inverse explicitly, so the save area holds a non-identity inverse to bring back.
    KsInvertMatrixAffine(&c->world, &c->inverseWorld);
    const KsMatrix world = c->world, inverse = c->inverseWorld;
    KsSaveClumpMatrix(c);
    // Both matrices are overwritten, so the restore must bring back the inverse as well as the
    // world matrix.
    KsSetMatrixIdentity(&c->world);
    KsSetMatrixIdentity(&c->inverseWorld);
    KsRestoreClumpMatrix(c);
    EXPECT_EQ(std::memcmp(&c->world, &world, sizeof world), 0);
    EXPECT_EQ(std::memcmp(&c->inverseWorld, &inverse, sizeof inverse), 0);
}

TEST_F(AxisAlignment, SpriteClump) {
    EXPECT_EQ(KsCreateSpriteClump(nullptr), nullptr);
    EXPECT_EQ(KsGetAndClearError(), KS_E_NULL_ARGUMENT);
    // A 128x128 image at depth 8, turned into a texture.
    KsTexture* texture = KsCreateTextureFromImage(KsCreateImage(128, 128, 8));
    ASSERT_NE(texture, nullptr);
    KsClump* c = KsCreateSpriteClump(texture);
    ASSERT_NE(c, nullptr);
    clumps.push_back(c);
    EXPECT_EQ(KsGetClumpVertexCount(c), 4);
    EXPECT_EQ(KsGetClumpPolygonCount(c), 1);
    EXPECT_NE(c->hints & KS_HINT_EDITABLE, 0);
    EXPECT_EQ(KsGetClumpAxisAlignment(c), KS_ALIGN_XYZ);
    // Expected packed uv of each vertex, in vertex order, compared as whole words.
    const uint32_t uvs[4] = {0x01007F00, 0x01000100, 0x7F000100, 0x7F007F00};
    // Corners run from (0.5, 0.5) around the unit square, matching the uv order above.
    const double corners[4][2] = {{0.5, 0.5}, {-0.5, 0.5}, {-0.5, -0.5}, {0.5, -0.5}};
    for (int32_t i = 0; i < 4; ++i) {
        const KsVertex* v = KsVertexFromIndex(c->vertices, i + 1);
        EXPECT_EQ(v->uv, uvs[i]) << i;
        EXPECT_NE(v->flags & KS_VERTEX_HAS_UV, 0);
        EXPECT_EQ(v->x, fx(corners[i][0]));
        EXPECT_EQ(v->y, fx(corners[i][1]));
        EXPECT_EQ(v->z, 0);
    }
    // The sprite's single quad, the first entry of its render polygon list.
    KsPolygon* quad = static_cast<KsPolygon*>(c->renderPolygons->items[0]);
    EXPECT_EQ(KsGetPolygonTexture(quad), texture);
    EXPECT_EQ(KsGetPolygonTextureModes(quad), 0);
    // Only the texture is destroyed here; the clump goes in TearDown through `clumps`.
    KsDestroyTexture(texture);
}

}  // namespace
