// core/axis_align.cpp: axis alignment and sprite clumps. An aligned clump's world matrix is
// rebuilt from the camera's axes for the length of one drawing or picking call and put back
// afterwards from the one save area this file owns.
#include "core/axis_align.h"

#include "core/fixed.h"
#include "core/memory.h"
#include "core/vertex.h"

namespace {

struct SaveArea {
    KsMatrix world;
    KsMatrix inverseWorld;
};
SaveArea gSaved{};

// Columns 0, 1 and 2 of the view matrix are the camera's right, down and forward axes in
// world space (scaled by the viewport).
KsVector column(const KsMatrix& v, int c) { return KsVector{v.m[0][c], v.m[1][c], v.m[2][c]}; }
KsVector row(const KsMatrix& m, int r) { return KsVector{m.m[r][0], m.m[r][1], m.m[r][2]}; }
KsVector negate(const KsVector& v) { return KsVector{-v.x, -v.y, -v.z}; }

KsVector unit(const KsVector& v) {
    KsVector u;
    ks::normalizeVector(&u, &v);
    return u;
}

KsVector unitCross(const KsVector& a, const KsVector& b) {
    KsVector c;
    KsCrossVector(&a, &b, &c);
    return unit(c);
}

// A cross product of two unit vectors this short comes from parallel axes and rounding: it
// has no direction worth normalising.
bool nearlyZero(const KsVector& a, const KsVector& b) {
    KsVector c;
    KsCrossVector(&a, &b, &c);
    auto small = [](KsFixed v) { return v >= -8 && v <= 8; };
    return small(c.x) && small(c.y) && small(c.z);
}

KsFixed length(const KsVector& v) {
    KsVector u;
    return ks::normalizeVector(&u, &v);
}

void setRow(KsMatrix& m, int r, const KsVector& v) {
    m.m[r][0] = v.x;
    m.m[r][1] = v.y;
    m.m[r][2] = v.z;
}

// Rows 0 to 2 from the axes x, y (scaled by the clump's own x and y scales) and z.
void setAxes(KsClump* clump, const KsVector& x, KsFixed sx, const KsVector& y, KsFixed sy, const KsVector& z) {
    KsVector sxv, syv;
    KsScaleVector(&x, sx, &sxv);
    KsScaleVector(&y, sy, &syv);
    setRow(clump->world, 0, sxv);
    setRow(clump->world, 1, syv);
    setRow(clump->world, 2, z);
    KsMarkMatrixModified(&clump->world);
}

KsVector towardCamera(const KsCamera* camera) { return unit(negate(column(camera->viewMatrix, 2))); }

bool validAlignment(int32_t value) { return value >= KS_ALIGN_NONE && value <= KS_ALIGN_XYZ; }

}  // namespace

// The save area also keeps the inverse: lighting during the draw replaces it with the inverse
// of the aligned matrix, which must not outlive the alignment.
void KsSaveClumpMatrix(KsClump* clump) {
    gSaved.world = clump->world;
    gSaved.inverseWorld = clump->inverseWorld;
}

void KsRestoreClumpMatrix(KsClump* clump) {
    clump->world = gSaved.world;
    clump->inverseWorld = gSaved.inverseWorld;
}

KsClump* KsAlignClumpZOrientX(KsClump* clump, const KsCamera* camera) {
    const KsVector z = towardCamera(camera);
    const KsVector row0 = row(clump->world, 0);
    const KsFixed sx = length(row0), sy = length(row(clump->world, 1));
    KsVector x = unit(row0);
    const KsVector y = nearlyZero(z, x) ? unit(negate(column(camera->viewMatrix, 1))) : unitCross(z, x);
    x = unitCross(y, z);
    setAxes(clump, x, sx, y, sy, z);
    return clump;
}

KsClump* KsAlignClumpZOrientY(KsClump* clump, const KsCamera* camera) {
    const KsVector z = towardCamera(camera);
    const KsVector row1 = row(clump->world, 1);
    const KsFixed sx = length(row(clump->world, 0)), sy = length(row1);
    KsVector y = unit(row1);
    const KsVector x = nearlyZero(y, z) ? unit(column(camera->viewMatrix, 0)) : unitCross(y, z);
    y = unitCross(z, x);
    setAxes(clump, x, sx, y, sy, z);
    return clump;
}

KsClump* KsAlignClumpXYZ(KsClump* clump, const KsCamera* camera) {
    const KsFixed sx = length(row(clump->world, 0)), sy = length(row(clump->world, 1));
    setAxes(clump, unit(column(camera->viewMatrix, 0)), sx, unit(negate(column(camera->viewMatrix, 1))), sy,
            towardCamera(camera));
    return clump;
}

// The modelling matrix is marked first (the scene tree boxes an aligned clump differently), so
// a refused value still leaves that mark.
KsClump* KsSetClumpAxisAlignment(KsClump* clump, int32_t alignment) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    clump->modelling.changed = 1;
    if (!validAlignment(alignment)) {
        KsSetError(KS_E_BAD_AXIS_ALIGNMENT, alignment);
        return nullptr;
    }
    clump->axisAlignment = alignment;
    return clump;
}

int32_t KsGetClumpAxisAlignment(const KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    return clump->axisAlignment;
}

KsClump* KsApplyClumpAxisAlignment(KsClump* clump, const KsCamera* camera) {
    if (clump == nullptr || camera == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    switch (clump->axisAlignment) {
        case KS_ALIGN_NONE: return clump;
        case KS_ALIGN_ZORIENTX: return KsAlignClumpZOrientX(clump, camera);
        case KS_ALIGN_ZORIENTY: return KsAlignClumpZOrientY(clump, camera);
        case KS_ALIGN_XYZ: return KsAlignClumpXYZ(clump, camera);
        default:
            KsSetError(KS_E_BAD_AXIS_ALIGNMENT, clump->axisAlignment);
            return nullptr;
    }
}

// A textured unit square in the clump's x-y plane that always faces the camera.
KsClump* KsCreateSpriteClump(KsTexture* texture) {
    if (texture == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsClump* clump = KsCreateClump(4, 1);
    if (clump == nullptr) return nullptr;
    constexpr KsFixed h = KS_FIXED_ONE / 2;
    const KsFixed corners[4][2] = {{h, h}, {-h, h}, {-h, -h}, {h, -h}};
    const KsFixed uvs[4][2] = {{KS_FIXED_ONE, 0}, {0, 0}, {0, KS_FIXED_ONE}, {KS_FIXED_ONE, KS_FIXED_ONE}};
    bool ok = true;
    for (const auto& c : corners) ok = ok && KsAddClumpVertex(clump, c[0], c[1], 0) != 0;
    int32_t indices[4] = {1, 2, 3, 4};
    KsPolygon* quad = ok ? KsAddClumpPolygon(clump, 4, indices) : nullptr;
    ok = quad != nullptr;
    for (int32_t i = 0; ok && i < 4; ++i) ok = KsSetVertexUV(clump, i + 1, uvs[i][0], uvs[i][1]) != nullptr;
    ok = ok && KsSetPolygonTexture(quad, texture) != nullptr && KsSetPolygonTextureModes(quad, 0) != nullptr &&
         KsSetClumpAxisAlignment(clump, KS_ALIGN_XYZ) != nullptr;
    if (!ok) {
        KsDestroyClump(clump);
        return nullptr;
    }
    return clump;
}
