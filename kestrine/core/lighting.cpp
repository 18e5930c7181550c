// core/lighting.cpp: lighting. Owns the specular table (built at open, freed at close) and the
// current light list and stamp, set for each clump lit. Everything is integer: 2.14 normals
// and light directions, 16.16 positions and values.
//
// Per surface, c starts at the ambient byte x 256 (0xff00 is full) and each switched-on light
// adds brightness x (diffuse x cos + specular x cos^16 above a cosine of 0.7), where cos is
// the cosine of the angle of incidence; there is no attenuation with distance. The level sent
// to the device is c scaled to its shade levels.
#include "core/lighting.h"

#include <algorithm>

#include "core/clump.h"
#include "core/device.h"
#include "core/fixed.h"
#include "core/memory.h"
#include "core/vertex.h"

namespace {

constexpr int32_t kTableSize = 256;
constexpr int32_t kInitialStamp = 999999;
constexpr int32_t kFull = 0xff00;            // 255 x 256: full light
constexpr int32_t kDark = 0x100;             // the lowest level sent
constexpr int32_t kSpecularFrom = 0xb333;    // cosine 0.7
constexpr int32_t kNearest = 0x100;          // lights nearer than 1/256 add nothing

int32_t* gSpecular = nullptr;
KsLight* gLights = nullptr;
int32_t gStamp = kInitialStamp;

// The truncating 16.16 product, on 64-bit values.
inline int64_t mul16(int64_t a, int64_t b) { return (a * b) >> 16; }

int32_t clamp32(int64_t v) { return static_cast<int32_t>(std::clamp<int64_t>(v, INT32_MIN, INT32_MAX)); }

// Square root of a 16.16 value held in 64 bits: the table root of the value shifted into 32
// bits by an even amount, shifted back by half as much.
int64_t sqrt64(int64_t q) {
    int shift = 0;
    while ((q >> shift) > UINT32_MAX) shift += 2;
    return int64_t{KsFixedSqrt(static_cast<uint32_t>(q >> shift))} << (shift / 2);
}

// The light a surface takes for a cosine of incidence x (16.16): diffuse, and specular from
// the table above a cosine of 0.7.
int64_t response(int64_t x, int32_t diffuse, int32_t specular) {
    int64_t t = (diffuse * x) >> 8;
    if (x > kSpecularFrom) {
        const int64_t s = x >= kFull ? kFull : gSpecular[x >> 8];
        t += (specular * s) >> 8;
    }
    return t;
}

// What one point or conical light adds to a surface with 2.14 normal n at position p, before
// its brightness. The vector to the light is scaled down by a power of two when it is long
// (16384 units or more): the cosine is a ratio and keeps its value, and no product overflows
// however far the light is.
int64_t positionalLight(const KsLight* light, const int16_t n[3], const KsFixed p[3], int32_t diffuse,
                        int32_t specular) {
    int64_t w[3] = {int64_t{light->clumpPosition.x} - p[0], int64_t{light->clumpPosition.y} - p[1],
                    int64_t{light->clumpPosition.z} - p[2]};
    int shift = 0;
    while (std::max({w[0] < 0 ? -w[0] : w[0], w[1] < 0 ? -w[1] : w[1], w[2] < 0 ? -w[2] : w[2]}) >> shift >=
           (int64_t{1} << 30)) {
        ++shift;
    }
    KsVector v{static_cast<KsFixed>(w[0] >> shift), static_cast<KsFixed>(w[1] >> shift),
               static_cast<KsFixed>(w[2] >> shift)};
    const int64_t g = mul16(4 * n[0], v.x) + mul16(4 * n[1], v.y) + mul16(4 * n[2], v.z);
    if (g <= 0) return 0;
    int64_t len;
    if (light->type == KS_POINT_LIGHT) {
        const int64_t q = mul16(v.x, v.x) + mul16(v.y, v.y) + mul16(v.z, v.z);
        len = q > 0 ? sqrt64(q) : 0;
        if (len <= kNearest) len = ks::normalizeVector(&v, &v);
        if (len <= kNearest) return 0;
    } else {
        len = ks::normalizeVector(&v, &v);
        if (len <= kNearest) return 0;
        const int16_t* cd = light->clumpDirection;
        const int64_t k = (int64_t{v.x} * cd[0] + int64_t{v.y} * cd[1] + int64_t{v.z} * cd[2]) >> 14;
        if (k < light->coneCosine) return 0;
    }
    const int64_t o = std::min<int64_t>((g * 256) / (len >> 8), kFull);
    return response(o, diffuse, specular);
}

// The shade level for a surface, 16.16, between 0x100 and (shade levels - 1) x 1.0.
int32_t shadeLevel(uint8_t ambient, uint8_t diffuse, uint8_t specular, const int16_t n[3], const KsFixed p[3]) {
    int64_t c = ambient * 256;
    for (const KsLight* light = gLights; light != nullptr; light = light->next) {
        int64_t t;
        if (light->type == KS_DIRECTIONAL_LIGHT) {
            const int16_t* cd = light->clumpDirection;
            const int64_t d = (int32_t{n[0]} * cd[0] + int32_t{n[1]} * cd[1] + int32_t{n[2]} * cd[2]) >> 12;
            if (d <= 0) continue;
            t = response(d, diffuse, specular);
        } else {
            t = positionalLight(light, n, p, diffuse, specular);
            if (t == 0) continue;
        }
        c += mul16(t, light->brightness);
    }
    const int64_t top = int64_t{KsDevice.shadeLevels - 1} << 16;
    if (c >= kFull) return clamp32(top);
    if (c <= kDark) return kDark;
    return clamp32(mul16(c, top));
}

// The device turns the colour and the level (both 8.8) into a colour index (8.8).
void shadePolygon(KsPolygon* p) {
    const KsMaterial& m = p->material;
    const int32_t level = shadeLevel(m.ambient, m.diffuse, m.specular, p->normal, p->centroid);
    p->facetColor = KsDevice.shadeIndex(m.color, level >> 8) >> 8;
}

}  // namespace

namespace ks {

const int32_t* specularTable() { return gSpecular; }

}  // namespace ks

// table[i] = (i / 256)^16: i / 256 in 16.16 squared four times, each product truncated.
int32_t KsOpenLighting(void) {
    KsCloseLighting();
    gSpecular = static_cast<int32_t*>(ks::allocateZeroed(kTableSize * sizeof(int32_t)));
    if (gSpecular == nullptr) return 0;
    for (int32_t i = 0; i < kTableSize; ++i) {
        int64_t x = i * 256;
        for (int k = 0; k < 4; ++k) x = mul16(x, x);
        gSpecular[i] = static_cast<int32_t>(x);
    }
    gLights = nullptr;
    gStamp = kInitialStamp;
    return -1;
}

void KsCloseLighting(void) {
    ks::release(gSpecular);
    gSpecular = nullptr;
    gLights = nullptr;
}

void KsSetCurrentLights(KsLight* first, int32_t stamp) {
    gLights = first;
    gStamp = stamp;
}

// Relit when the world matrix changed since the clump was last lit, or when the scene's
// lighting changed (its stamp differs from the clump's; a stamp of 0 always relights).
void KsLightClump(KsClump* clump) {
    if (clump == nullptr || gSpecular == nullptr) return;
    const KsScene* scene = KsGetClumpScene(clump);
    KsSetCurrentLights(scene != nullptr ? scene->lightsOn : nullptr,
                       scene != nullptr ? scene->lightStamp : kInitialStamp);
    if (clump->world.changed == 0 && clump->lightStamp == gStamp) return;
    KsTransformLightsToClump(&ks::refreshInverseWorld(clump));
    if ((clump->lightSampling & KS_LIGHT_FACET) != 0 && clump->renderPolygons != nullptr) {
        const KsPtrArray* list = clump->renderPolygons;
        for (int32_t i = 0; i < list->count; ++i) shadePolygon(static_cast<KsPolygon*>(list->items[i]));
    }
    if ((clump->lightSampling & KS_LIGHT_VERTEX) != 0) KsShadeVertices(clump);
    clump->lightStamp = gStamp;
}

void KsTransformLightsToClump(const KsMatrix* m) {
    for (KsLight* light = gLights; light != nullptr; light = light->next) {
        if (light->type != KS_POINT_LIGHT) {
            const KsVector& d = light->direction;
            KsVector w;
            KsFixed* out[3] = {&w.x, &w.y, &w.z};
            for (int j = 0; j < 3; ++j) {
                *out[j] = clamp32(mul16(d.x, m->m[0][j]) + mul16(d.y, m->m[1][j]) + mul16(d.z, m->m[2][j]));
            }
            ks::normalizeVector(&w, &w);
            light->clumpDirection[0] = static_cast<int16_t>(w.x >> 2);
            light->clumpDirection[1] = static_cast<int16_t>(w.y >> 2);
            light->clumpDirection[2] = static_cast<int16_t>(w.z >> 2);
        }
        if (light->type != KS_DIRECTIONAL_LIGHT) {
            const KsVector& p = light->position;
            KsFixed* out[3] = {&light->clumpPosition.x, &light->clumpPosition.y, &light->clumpPosition.z};
            for (int j = 0; j < 3; ++j) {
                // In 128 bits: three products at INT32_MIN pass a signed 64-bit word.
                const __int128 sum = static_cast<__int128>(int64_t{p.x} * m->m[0][j]) + int64_t{p.y} * m->m[1][j] +
                                     int64_t{p.z} * m->m[2][j];
                *out[j] = clamp32(static_cast<int64_t>(sum >> 16) + m->m[3][j]);
            }
        }
    }
}

void KsShadePolygons(KsPolygon* const* polygons, int32_t count) {
    for (int32_t i = 0; i < count; ++i) shadePolygon(polygons[i]);
}

void KsShadeVertices(KsClump* clump) {
    KsVertexArray* a = clump->vertices;
    if (a == nullptr) return;
    for (int32_t slot = KS_CORNER_COUNT; slot < a->count; ++slot) {
        KsVertex& v = a->vertices[slot];
        const KsFixed p[3] = {v.x, v.y, v.z};
        v.luminance = shadeLevel(v.ambient, v.diffuse, v.specular, v.normal, p);
    }
}
