// core/material.cpp: materials and the material stack. Owns the stack. A material's render
// pair is taken from the device table by sampling, opacity and texture, and its samplings are
// read back from which slot the pair came from. Every polygon begins with a material of its
// own (its head, flagged KS_MATERIAL_POLYGON); a change to a head also refreshes what the
// polygon's clump and vertices cached from it and runs down the polygon's triangle chain.
#include "core/material.h"

#include <algorithm>
#include <cstring>
#include <unordered_set>
#include <vector>

#include "core/clump.h"
#include "core/device.h"
#include "core/memory.h"
#include "core/ptr_array.h"
#include "core/vertex.h"

namespace {

KsMaterialStack gStack{};
// Every free-standing material (the stack's and the application's), so that a texture that
// goes can be taken off every material still naming it.
std::unordered_set<KsMaterial*> gFreeMaterials;

constexpr int32_t kStackCapacity = 32;
constexpr uint8_t kOpaque = 255;
constexpr uint8_t kTextureModeBits = KS_TEXMODE_LIT | KS_TEXMODE_FORESHORTEN;

// The first render slot of each geometry sampling, facet-lit; the vertex-lit pair sits two
// slots on. Only solid geometry looks at opacity and texture.
int32_t baseSlot(int32_t geometry, bool translucent, bool textured) {
    if (geometry == KS_GEOMETRY_POINTCLOUD) return KS_SLOT_POINT_CLOUD;
    if (geometry == KS_GEOMETRY_WIREFRAME) return KS_SLOT_WIRE_FRAME;
    return KS_SLOT_SOLID + (translucent ? 4 : 0) + (textured ? 8 : 0);
}

KsRenderRoutine slotRoutine(int32_t slot) { return *ks::renderSlot(KsDevice, slot); }

void choosePair(KsMaterial* m, int32_t geometry, int32_t light) {
    const int32_t slot = baseSlot(geometry, m->opacity < kOpaque, m->texture != nullptr) +
                         (light == KS_LIGHT_VERTEX ? 2 : 0);
    m->renderFn = slotRoutine(slot);
    m->renderFnZ = slotRoutine(slot + 1);
}

// 16.16 coefficient to byte: below 0 is 0, 1.0 or more is 255.
uint8_t coefficientByte(KsFixed value) {
    if (value < 0) return 0;
    if (value >= KS_FIXED_ONE) return 255;
    return static_cast<uint8_t>(value >> 8);
}

KsFixed byteValue(uint8_t b) { return KsFixed{b} << 8; }

KsFixed clampColour(KsFixed c) { return c < 0 ? 0 : c > 0xFFFF ? 0xFFFF : c; }

bool textureHasImage(const KsTexture* texture) { return texture->image != nullptr; }

KsMaterial* nullMaterial() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return nullptr;
}

// The polygon a material heads, or null for a free-standing material.
KsPolygon* headOf(KsMaterial* m) {
    return (m->flags & KS_MATERIAL_POLYGON) != 0 ? reinterpret_cast<KsPolygon*>(m) : nullptr;
}

bool isWhole(const KsPolygon* p) { return p->parent == p; }

// The next triangle of the chain when a setter's change is to be passed down to it: not
// while a copy runs, which walks the chain itself.
KsMaterial* passDownTo(const KsPolygon* p) {
    if (gStack.copyGuard != 0 || p->nextTriangle == nullptr) return nullptr;
    return &p->nextTriangle->material;
}

// What the clump and the vertices cached from a changed polygon head. The clump fields are
// touched only when the polygon is attached.
void refreshVertexSurfaces(KsPolygon* p) {
    for (int32_t i = 0; i < p->vertexCount; ++i) KsComputeVertexSurface(p->vertices[i]);
}
void markRenderDue(KsPolygon* p) {
    if (p->clump != nullptr) p->clump->renderSelect = -1;
}
void markRelight(KsPolygon* p) {
    if (p->clump != nullptr) p->clump->lightStamp = 0;
}
void addClumpLightSampling(KsPolygon* p, int32_t light) {
    if (p->clump != nullptr) p->clump->lightSampling |= light;
}

void releaseMaterial(KsMaterial* m) {
    gFreeMaterials.erase(m);
    ks::release(m);
}

bool onTheStack(const KsMaterial* m) {
    return gStack.materials != nullptr &&
           std::find(gStack.materials, gStack.materials + gStack.capacity, m) != gStack.materials + gStack.capacity;
}

bool growStack(int32_t by) {
    const int64_t capacity = int64_t{gStack.capacity} + by;
    if (capacity > INT32_MAX) {
        KsSetError(KS_E_OUT_OF_MEMORY);
        return false;
    }
    auto* grown = static_cast<KsMaterial**>(
        ks::reallocate(gStack.materials, static_cast<size_t>(capacity) * sizeof(KsMaterial*)));
    if (grown == nullptr) return false;
    for (int64_t i = gStack.capacity; i < capacity; ++i) grown[i] = nullptr;
    gStack.materials = grown;
    gStack.capacity = static_cast<int32_t>(capacity);
    return true;
}

}  // namespace

namespace ks {

const KsMaterialStack& materialStack() { return gStack; }

void forEveryFreeMaterial(void (*fn)(KsMaterial* m, void* data), void* data) {
    const std::vector<KsMaterial*> materials(gFreeMaterials.begin(), gFreeMaterials.end());
    for (KsMaterial* m : materials) fn(m, data);
}

}  // namespace ks

//------------------------------------------------------------------------------------------
// Records
//------------------------------------------------------------------------------------------

KsMaterial* KsCreateMaterial(void) {
    auto* m = ks::allocateRecord<KsMaterial>();
    if (m == nullptr) return nullptr;
    gFreeMaterials.insert(m);
    return KsSetMaterialDefaults(m);
}

// Applied through the setters, so that on a polygon head the clump and the chain follow.
KsMaterial* KsSetMaterialDefaults(KsMaterial* m) {
    if (m == nullptr) return nullMaterial();
    m->renderFn = slotRoutine(KS_SLOT_SOLID);
    m->renderFnZ = slotRoutine(KS_SLOT_SOLID + 1);
    KsSetMaterialTexture(m, nullptr);
    KsSetMaterialTextureModes(m, KS_TEXMODE_LIT);
    KsSetMaterialSurface(m, 0, 0, 0);
    KsSetMaterialOpacity(m, KS_FIXED_ONE);
    KsSetMaterialColor(m, 0, 0, 0);
    return m;
}

KsMaterial* KsDuplicateMaterial(const KsMaterial* src) {
    if (src == nullptr) return nullMaterial();
    KsMaterial* m = KsCreateMaterial();
    if (m == nullptr) return nullptr;
    return KsCopyMaterial(src, m);
}

// A material of the stack (the current one, one below it, or one kept above it for reuse) is
// the stack's to destroy, as a polygon's head is its polygon's: both are refused alike.
int32_t KsDestroyMaterial(KsMaterial* m) {
    if (m == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return 0;
    }
    if ((m->flags & KS_MATERIAL_POLYGON) != 0 || onTheStack(m)) {
        KsSetError(KS_E_MATERIAL_IS_POLYGON);
        return 0;
    }
    releaseMaterial(m);
    return -1;
}

// Copying onto a whole polygon's head refreshes its vertices and clump, then the copy runs
// down the triangle chain; the guard keeps setters from passing changes down meanwhile.
KsMaterial* KsCopyMaterial(const KsMaterial* src, KsMaterial* dst) {
    if (src == nullptr || dst == nullptr) return nullMaterial();
    ++gStack.copyGuard;
    if (src != dst) {
        const uint8_t polygonFlag = dst->flags & KS_MATERIAL_POLYGON;
        *dst = *src;
        dst->flags = static_cast<uint8_t>((src->flags & ~KS_MATERIAL_POLYGON) | polygonFlag);
    }
    if (KsPolygon* p = headOf(dst)) {
        if (isWhole(p)) {
            refreshVertexSurfaces(p);
            markRenderDue(p);
            addClumpLightSampling(p, KsGetMaterialLightSampling(src));
            markRelight(p);
        }
        if (p->nextTriangle != nullptr) KsCopyMaterial(src, &p->nextTriangle->material);
    }
    --gStack.copyGuard;
    return dst;
}

//------------------------------------------------------------------------------------------
// The material stack
//------------------------------------------------------------------------------------------

// A failed open leaves the stack as it was.
int32_t KsOpenMaterialStack(void) {
    auto* materials =
        static_cast<KsMaterial**>(ks::allocateZeroed(kStackCapacity * sizeof(KsMaterial*)));
    if (materials == nullptr) return 0;
    KsMaterial* base = KsCreateMaterial();
    if (base == nullptr) {
        ks::release(materials);
        return 0;
    }
    materials[0] = base;
    KsCloseMaterialStack();   // a stack left by an open without a close goes first
    gStack = KsMaterialStack{materials, kStackCapacity, 0, 0};
    return -1;
}

void KsCloseMaterialStack(void) {
    for (int32_t i = 0; i < gStack.capacity && gStack.materials[i] != nullptr; ++i) {
        releaseMaterial(gStack.materials[i]);
    }
    ks::release(gStack.materials);
    gStack = KsMaterialStack{};
}

// Grows by half the capacity, at least one entry, so a stack trimmed to one entry still grows.
KsMaterial* KsPushMaterial(void) {
    if (gStack.materials == nullptr) return nullptr;
    const int32_t below = gStack.top;
    const int32_t top = below + 1;
    if (top == gStack.capacity) {
        const int32_t half = gStack.capacity / 2;
        if (!growStack(half > 1 ? half : 1)) return nullptr;
    }
    KsMaterial*& entry = gStack.materials[top];
    if (entry != nullptr) {
        KsCopyMaterial(gStack.materials[below], entry);
    } else {
        entry = KsDuplicateMaterial(gStack.materials[below]);
        if (entry == nullptr) return nullptr;
    }
    gStack.top = top;
    return entry;
}

KsMaterial* KsPopMaterial(void) {
    if (gStack.materials == nullptr) return nullptr;
    if (gStack.top > 0) --gStack.top;
    return gStack.materials[gStack.top];
}

KsMaterial* KsCurrentMaterial(void) {
    return gStack.materials != nullptr ? gStack.materials[gStack.top] : nullptr;
}

int32_t KsGetMaterialStackDepth(void) { return gStack.top; }

int32_t KsTrimMaterialStack(void) {
    if (gStack.materials == nullptr) return 0;
    for (int32_t i = gStack.top + 1; i < gStack.capacity && gStack.materials[i] != nullptr; ++i) {
        releaseMaterial(gStack.materials[i]);
        gStack.materials[i] = nullptr;
    }
    const int32_t capacity = gStack.top + 1;
    auto* shrunk = static_cast<KsMaterial**>(
        ks::reallocate(gStack.materials, static_cast<size_t>(capacity) * sizeof(KsMaterial*)));
    if (shrunk == nullptr) return 0;
    gStack.materials = shrunk;
    gStack.capacity = capacity;
    return -1;
}

//------------------------------------------------------------------------------------------
// Setters. On a polygon head each one refreshes what the clump and the vertices cached from
// the head (for a whole polygon), then passes the stored value down the triangle chain.
//------------------------------------------------------------------------------------------

KsMaterial* KsSetMaterialSurface(KsMaterial* m, KsFixed ambient, KsFixed diffuse,
                                 KsFixed specular) {
    if (m == nullptr) return nullMaterial();
    m->ambient = coefficientByte(ambient);
    m->diffuse = coefficientByte(diffuse);
    m->specular = coefficientByte(specular);
    if (KsPolygon* p = headOf(m)) {
        if (isWhole(p)) {
            refreshVertexSurfaces(p);
            markRelight(p);
        }
        if (KsMaterial* next = passDownTo(p)) {
            KsSetMaterialSurface(next, byteValue(m->ambient), byteValue(m->diffuse),
                                 byteValue(m->specular));
        }
    }
    return m;
}

KsMaterial* KsSetMaterialAmbient(KsMaterial* m, KsFixed value) {
    if (m == nullptr) return nullMaterial();
    return KsSetMaterialSurface(m, value, byteValue(m->diffuse), byteValue(m->specular));
}

KsMaterial* KsSetMaterialDiffuse(KsMaterial* m, KsFixed value) {
    if (m == nullptr) return nullMaterial();
    return KsSetMaterialSurface(m, byteValue(m->ambient), value, byteValue(m->specular));
}

KsMaterial* KsSetMaterialSpecular(KsMaterial* m, KsFixed value) {
    if (m == nullptr) return nullMaterial();
    return KsSetMaterialSurface(m, byteValue(m->ambient), byteValue(m->diffuse), value);
}

// Translucency is stored in steps of 4 (the two low bits clear); only 1.0 or more is opaque.
// The pair is then chosen again for the samplings the material had.
KsMaterial* KsSetMaterialOpacity(KsMaterial* m, KsFixed value) {
    if (m == nullptr) return nullMaterial();
    const int32_t geometry = KsGetMaterialGeometrySampling(m);
    const int32_t light = KsGetMaterialLightSampling(m);
    m->opacity = value < 0                ? 0
                 : value >= KS_FIXED_ONE ? kOpaque
                                         : static_cast<uint8_t>((value >> 8) & ~3);
    if (KsPolygon* p = headOf(m)) {
        if (isWhole(p)) markRenderDue(p);
        if (KsMaterial* next = passDownTo(p)) KsSetMaterialOpacity(next, KsGetMaterialOpacity(m));
    }
    if (KsSetMaterialGeometrySampling(m, geometry) == nullptr) return nullptr;
    return KsSetMaterialLightSampling(m, light);
}

// A texture without an image is refused before anything else, even for a null material.
KsMaterial* KsSetMaterialTexture(KsMaterial* m, KsTexture* texture) {
    if (texture != nullptr && !textureHasImage(texture)) {
        KsSetError(KS_E_NO_IMAGE);
        return nullptr;
    }
    if (m == nullptr) return nullMaterial();
    const int32_t geometry = KsGetMaterialGeometrySampling(m);
    m->texture = texture;
    if (KsPolygon* p = headOf(m)) {
        if (isWhole(p)) markRenderDue(p);
        if (KsMaterial* next = passDownTo(p)) KsSetMaterialTexture(next, texture);
    }
    return KsSetMaterialGeometrySampling(m, geometry);
}

namespace {

enum class ModeChange { Set, Add, Remove };

KsMaterial* changeTextureModes(KsMaterial* m, int32_t modes, ModeChange how) {
    if ((modes & ~int32_t{kTextureModeBits}) != 0) {
        KsSetError(KS_E_BAD_TEXTURE_MODES);
        return nullptr;
    }
    if (m == nullptr) return nullMaterial();
    const auto bits = static_cast<uint8_t>(modes);
    uint8_t current = m->flags & kTextureModeBits;
    if (how == ModeChange::Set) current = bits;
    if (how == ModeChange::Add) current |= bits;
    if (how == ModeChange::Remove) current &= static_cast<uint8_t>(~bits);
    m->flags = static_cast<uint8_t>((m->flags & ~kTextureModeBits) | current);
    if (KsPolygon* p = headOf(m)) {
        if (KsMaterial* next = passDownTo(p)) changeTextureModes(next, modes, how);
    }
    return m;
}

}  // namespace

KsMaterial* KsSetMaterialTextureModes(KsMaterial* m, int32_t modes) {
    return changeTextureModes(m, modes, ModeChange::Set);
}

KsMaterial* KsAddMaterialTextureModes(KsMaterial* m, int32_t modes) {
    return changeTextureModes(m, modes, ModeChange::Add);
}

KsMaterial* KsRemoveMaterialTextureModes(KsMaterial* m, int32_t modes) {
    return changeTextureModes(m, modes, ModeChange::Remove);
}

// The device converts the colour; it is given components already clamped to 0..0xFFFF.
// Every polygon head, whole or a triangle, makes its clump relight.
KsMaterial* KsSetMaterialColor(KsMaterial* m, KsFixed red, KsFixed green, KsFixed blue) {
    if (m == nullptr) return nullMaterial();
    const KsColor colour{clampColour(red), clampColour(green), clampColour(blue)};
    m->color = KsDevice.colorToPixel != nullptr ? KsDevice.colorToPixel(&colour) : 0;
    if (KsPolygon* p = headOf(m)) {
        markRelight(p);
        if (KsMaterial* next = passDownTo(p)) {
            KsSetMaterialColor(next, colour.red, colour.green, colour.blue);
        }
    }
    return m;
}

KsMaterial* KsSetMaterialColorStruct(KsMaterial* m, const KsFixed rgb[3]) {
    if (rgb == nullptr) return nullMaterial();
    return KsSetMaterialColor(m, rgb[0], rgb[1], rgb[2]);
}

// The value is checked before the pair's light sampling is read back.
KsMaterial* KsSetMaterialGeometrySampling(KsMaterial* m, int32_t value) {
    if (m == nullptr) return nullMaterial();
    if (value < KS_GEOMETRY_POINTCLOUD || value > KS_GEOMETRY_SOLID) {
        KsSetError(KS_E_BAD_GEOMETRY_SAMPLING);
        return nullptr;
    }
    const int32_t light = KsGetMaterialLightSampling(m);
    if (light == 0) {
        KsSetError(KS_E_BAD_LIGHT_SAMPLING);
        return nullptr;
    }
    choosePair(m, value, light);
    if (KsPolygon* p = headOf(m)) {
        if (isWhole(p)) markRenderDue(p);
        if (KsMaterial* next = passDownTo(p)) KsSetMaterialGeometrySampling(next, value);
    }
    return m;
}

// An unknown pair raises KS_E_UNEXPECTED_VALUE through the read-back, which stays pending
// ahead of KS_E_BAD_GEOMETRY_SAMPLING.
KsMaterial* KsSetMaterialLightSampling(KsMaterial* m, int32_t value) {
    if (m == nullptr) return nullMaterial();
    if (value < KS_LIGHT_FACET || value > KS_LIGHT_VERTEX) {
        KsSetError(KS_E_BAD_LIGHT_SAMPLING);
        return nullptr;
    }
    const int32_t geometry = KsGetMaterialGeometrySampling(m);
    if (geometry == 0) {
        KsSetError(KS_E_BAD_GEOMETRY_SAMPLING);
        return nullptr;
    }
    choosePair(m, geometry, value);
    if (KsPolygon* p = headOf(m)) {
        if (isWhole(p)) {
            markRenderDue(p);
            addClumpLightSampling(p, value);
            markRelight(p);
        }
        if (KsMaterial* next = passDownTo(p)) KsSetMaterialLightSampling(next, value);
    }
    return m;
}

//------------------------------------------------------------------------------------------
// Getters
//------------------------------------------------------------------------------------------

namespace {

int32_t nullWord() {
    KsSetError(KS_E_NULL_ARGUMENT);
    return 0;
}

}  // namespace

KsFixed KsGetMaterialAmbient(const KsMaterial* m) { return m ? byteValue(m->ambient) : nullWord(); }
KsFixed KsGetMaterialDiffuse(const KsMaterial* m) { return m ? byteValue(m->diffuse) : nullWord(); }
KsFixed KsGetMaterialSpecular(const KsMaterial* m) { return m ? byteValue(m->specular) : nullWord(); }

KsFixed KsGetMaterialOpacity(const KsMaterial* m) {
    if (m == nullptr) return nullWord();
    return m->opacity == kOpaque ? KS_FIXED_ONE : byteValue(m->opacity);
}

KsTexture* KsGetMaterialTexture(const KsMaterial* m) {
    if (m == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    return m->texture;
}

int32_t KsGetMaterialTextureModes(const KsMaterial* m) {
    return m ? m->flags & kTextureModeBits : nullWord();
}

KsFixed* KsGetMaterialColor(const KsMaterial* m, KsFixed out[3]) {
    if (m == nullptr || out == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    KsColor colour{0, 0, 0};
    if (KsDevice.pixelToColor != nullptr) KsDevice.pixelToColor(m->color, &colour);
    out[0] = colour.red;
    out[1] = colour.green;
    out[2] = colour.blue;
    return out;
}

// The first slot, in slot order, that holds the material's routine decides.
int32_t KsGetMaterialGeometrySampling(const KsMaterial* m) {
    if (m == nullptr) return nullWord();
    static constexpr struct { int32_t slot, geometry; } kSlots[] = {
        {13, KS_GEOMETRY_POINTCLOUD}, {15, KS_GEOMETRY_POINTCLOUD},
        {17, KS_GEOMETRY_WIREFRAME},  {19, KS_GEOMETRY_WIREFRAME},
        {21, KS_GEOMETRY_SOLID},      {23, KS_GEOMETRY_SOLID},
        {25, KS_GEOMETRY_SOLID},      {27, KS_GEOMETRY_SOLID},
        {29, KS_GEOMETRY_SOLID},      {31, KS_GEOMETRY_SOLID},
        {33, KS_GEOMETRY_SOLID},      {35, KS_GEOMETRY_SOLID},
    };
    for (const auto& s : kSlots) {
        if (m->renderFn == slotRoutine(s.slot)) return s.geometry;
    }
    KsSetError(KS_E_UNEXPECTED_VALUE);
    return 0;
}

// Facet-lit slots are tested first; an unknown pair gives 0 without an error.
int32_t KsGetMaterialLightSampling(const KsMaterial* m) {
    if (m == nullptr) return nullWord();
    for (int32_t slot = KS_FIRST_RENDER_SLOT; slot <= KS_LAST_RENDER_SLOT; slot += 4) {
        if (m->renderFn == slotRoutine(slot)) return KS_LIGHT_FACET;
    }
    for (int32_t slot = KS_FIRST_RENDER_SLOT + 2; slot <= KS_LAST_RENDER_SLOT; slot += 4) {
        if (m->renderFn == slotRoutine(slot)) return KS_LIGHT_VERTEX;
    }
    return 0;
}

//------------------------------------------------------------------------------------------
// Clumps
//------------------------------------------------------------------------------------------

// The clump's render summary: the OR of its drawn polygons' light samplings, and the common
// render pair and geometry sampling when every drawn polygon uses the same pair.
void KsSummarizeClumpMaterials(KsClump* clump) {
    if (clump == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return;
    }
    ks::summarizeClump(clump);
}

namespace ks {

// A pair whose routine is none of the device's slots was chosen under an earlier device (its
// routines may call a closed device's callbacks, or draw a depth the rasters do not have): the
// summary stays due, so that the clump is checked again at every render until it is mended.
bool summarizeClump(KsClump* clump) {
    clump->renderSelect = 0;
    clump->uniformRender = -1;
    const KsPtrArray* list = clump->renderPolygons;
    if (list->count == 0) {
        clump->renderFn = nullptr;
        clump->lightSampling = 0;
        clump->geometrySampling = 0;
        return true;
    }
    const auto* first = static_cast<const KsPolygon*>(list->items[0]);
    int32_t light = 0;
    bool foreign = false;
    for (int32_t i = 0; i < list->count; ++i) {
        const auto* p = static_cast<const KsPolygon*>(list->items[i]);
        const int32_t sampling = KsGetMaterialLightSampling(&p->material);
        foreign = foreign || sampling == 0;
        light |= sampling;
        if (p->material.renderFn != first->material.renderFn) clump->uniformRender = 0;
    }
    if (foreign) {
        clump->renderSelect = -1;
        KsSetError(KS_E_UNEXPECTED_VALUE);
        return false;
    }
    clump->lightSampling = light;
    if (clump->uniformRender != 0) {
        clump->renderFn = first->material.renderFn;
        clump->renderFnZ = first->material.renderFnZ;
        clump->geometrySampling = KsGetMaterialGeometrySampling(&first->material);
    }
    return true;
}

}  // namespace ks

namespace {
KsPolygon* copyOnto(KsPolygon* polygon, intptr_t material) {
    KsCopyMaterial(reinterpret_cast<const KsMaterial*>(material), &polygon->material);
    return polygon;
}
}  // namespace

// Every polygon takes the material; the clump's summary is then the material's own, samplings
// included, so nothing reads back a value from before.
KsClump* KsSetClumpMaterial(KsClump* clump, const KsMaterial* m) {
    if (clump == nullptr || m == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (KsForAllClumpPolygonsWithData(clump, copyOnto, reinterpret_cast<intptr_t>(m)) == nullptr) return nullptr;
    clump->renderFn = m->renderFn;
    clump->renderFnZ = m->renderFnZ;
    clump->uniformRender = -1;
    clump->renderSelect = KsGetMaterialLightSampling(m) != 0 ? 0 : -1;   // due: checked at the render
    clump->geometrySampling = KsGetMaterialGeometrySampling(m);
    clump->lightSampling = KsGetMaterialLightSampling(m);
    return clump;
}
