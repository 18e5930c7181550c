// raster/solid.cpp: the untextured solids, flat (one colour per polygon) and Gouraud (the
// light level interpolated between the vertices and dithered), opaque or screen-door
// translucent, without and with the z-buffer, at 8 and 16 bits. Each worker is the walk of
// raster/walk.h with its shading, depth rule and door; the opaque 8-bit ones and the flat
// opaque 16-bit ones fill through the span loops (at-least rule), the others step their own
// spans (nearer rule).
#include "raster/solid.h"

#include <algorithm>
#include <type_traits>

#include "raster/fillers.h"
#include "raster/spans.h"
#include "raster/walk.h"

namespace {

using ks::SpanExtras;
using ks::ValueKind;

// How a polygon colours its pixels at each depth.
struct Facet8 {          // the facet's palette index, already moved along its ramp
    using Colour = ks::Flat<uint8_t>;
    static constexpr ValueKind kValue = ValueKind::None;
    static void setup(const KsPolygon& p, KsSpanState& s, SpanExtras&) {
        s.flatColor = p.facetColor & 0xFF;
    }
    static int32_t value(const KsPolygon&, const KsVertex&) { return 0; }
};

struct Facet16 {         // the material colour lit through the facet level's shade row
    using Colour = ks::Flat<uint16_t>;
    static constexpr ValueKind kValue = ValueKind::None;
    static void setup(const KsPolygon& p, KsSpanState& s, SpanExtras&) {
        // Lighting keeps the level within the table; a stray level is held at its ends.
        const int32_t level = std::clamp(ks::sub32(p.facetColor, p.material.color), 0, 31);
        s.flatColor = ks::litPixel(ks::rasterState().shadeTable + level * 32,
                                   static_cast<uint32_t>(p.material.color));
    }
    static int32_t value(const KsPolygon&, const KsVertex&) { return 0; }
};

struct Vertex8 {         // the 8.8 colour index: palette index in the high byte
    using Colour = ks::Gouraud8;
    static constexpr ValueKind kValue = ValueKind::Level;
    static void setup(const KsPolygon&, KsSpanState&, SpanExtras&) {}
    static int32_t value(const KsPolygon& p, const KsVertex& v) {
        return KsRasterShadeIndex(p.material.color, v.luminance >> 8) & 0xFFFF;
    }
};

struct Vertex16 {        // the 8.8 level: shade row in the high byte
    using Colour = ks::Gouraud16;
    static constexpr ValueKind kValue = ValueKind::Level;
    static void setup(const KsPolygon& p, KsSpanState&, SpanExtras& x) {
        const auto c = static_cast<uint32_t>(p.material.color);
        x.shadeTable = ks::rasterState().shadeTable;
        x.red = (c >> 11) & 31;
        x.green = (c >> 6) & 31;
        x.blue = c & 31;
    }
    // The wide span loops read the colour lit through rows 0 .. 31 from a table of the triangle.
    static void litRows(SpanExtras& x, uint32_t (&rows)[32]) {
        if (!ks::wideSpans()) return;
        for (uint32_t r = 0; r < 32; ++r) rows[r] = ks::litChannels(x.shadeTable + r * 32, x.red, x.green, x.blue);
        x.litRows = rows;
    }
    static int32_t value(const KsPolygon&, const KsVertex& v) {
        return (v.luminance >> 8) & 0xFFFF;
    }
};

template <class Shading>
ks::WalkVertex walkVertex(const KsPolygon& p, const KsVertex& v) {
    return {v.sx >> 16, v.sy >> 16, v.depth, Shading::value(p, v), 0};
}

using SpanLoop = void (*)(KsSpanState*);

// Where a worker's rows go: a named span loop, or its own row loop.
template <SpanLoop Loop>
struct Spans {
    static constexpr bool kOwn = false;
    static void run(KsSpanState& s) { Loop(&s); }
};
struct OwnSpans {
    static constexpr bool kOwn = true;
    static void run(KsSpanState&) {}
};

template <class Pixel, class Shading, class Depth, class DoorRule, class Rows = OwnSpans>
void fillTriangle(KsPolygon* p, int32_t n) {
    using Colour = typename Shading::Colour;
    using W = ks::Walk<Depth::kUsed, Shading::kValue, false, Colour::kDither || DoorRule::kDither>;
    KsSpanState s{};
    SpanExtras x = ks::extrasFromState();
    x.opacity = p->material.opacity;
    Shading::setup(*p, s, x);
    uint32_t litRows[32];
    if constexpr (std::is_same_v<Shading, Vertex16> && !DoorRule::kDither) Shading::litRows(x, litRows);
    const ks::WalkVertex a = walkVertex<Shading>(*p, *p->vertices[0]);
    const ks::WalkVertex b = walkVertex<Shading>(*p, *p->vertices[n]);
    const ks::WalkVertex c = walkVertex<Shading>(*p, *p->vertices[n + 1]);
    if constexpr (!Rows::kOwn) {
        ks::walkTriangle<W>(a, b, c, s, Rows::run);
    } else {
        ks::walkTriangle<W>(a, b, c, s, [&x](KsSpanState& t) {
            ks::runRows<Pixel, Depth, DoorRule, Colour>(t, x);
        });
    }
}

using Worker = void (*)(KsPolygon*, int32_t);

// The fan, last triangle first; fewer than 3 vertices draw nothing. Z-buffered entries draw
// nothing while no z-buffer exists.
template <Worker Fill, bool UsesZ>
void fan(KsPolygon* p) {
    if constexpr (UsesZ) {
        if (ks::rasterState().zBuffer == nullptr) return;
    }
    for (int32_t n = int32_t{p->vertexCount} - 2; n >= 1; --n) Fill(p, n);
}

using ks::Door;
using ks::NoDoor;
using ks::NoZ;
using ks::ZAtLeast;
using ks::ZNearer;

}  // namespace

void KsFillTriangleFacet8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Facet8, NoZ, NoDoor, Spans<KsFillSpansFacet8>>(p, n);
}
void KsFillTriangleFacetZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Facet8, ZAtLeast, NoDoor, Spans<KsFillSpansFacetZ8>>(p, n);
}
void KsFillTriangleVertex8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Vertex8, NoZ, NoDoor, Spans<KsFillSpansVertex8>>(p, n);
}
void KsFillTriangleVertexZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Vertex8, ZAtLeast, NoDoor, Spans<KsFillSpansVertexZ8>>(p, n);
}
void KsFillTriangleFacetTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Facet8, NoZ, Door>(p, n);
}
void KsFillTriangleFacetTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Facet8, ZNearer, Door>(p, n);
}
void KsFillTriangleVertexTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Vertex8, NoZ, Door>(p, n);
}
void KsFillTriangleVertexTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, Vertex8, ZNearer, Door>(p, n);
}
void KsFillTriangleFacet16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Facet16, NoZ, NoDoor, Spans<KsFillSpansFacet16>>(p, n);
}
void KsFillTriangleFacetZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Facet16, ZAtLeast, NoDoor, Spans<KsFillSpansFacetZ16>>(p, n);
}
void KsFillTriangleVertex16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Vertex16, NoZ, NoDoor>(p, n);
}
void KsFillTriangleVertexZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Vertex16, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleFacetTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Facet16, NoZ, Door>(p, n);
}
void KsFillTriangleFacetTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Facet16, ZNearer, Door>(p, n);
}
void KsFillTriangleVertexTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Vertex16, NoZ, Door>(p, n);
}
void KsFillTriangleVertexTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, Vertex16, ZNearer, Door>(p, n);
}

void KsDrawSolidPolygonFacet8(KsPolygon* p) {
    fan<KsFillTriangleFacet8, false>(p);
}
void KsDrawSolidPolygonFacetZ8(KsPolygon* p) {
    fan<KsFillTriangleFacetZ8, true>(p);
}
void KsDrawSolidPolygonVertex8(KsPolygon* p) {
    fan<KsFillTriangleVertex8, false>(p);
}
void KsDrawSolidPolygonVertexZ8(KsPolygon* p) {
    fan<KsFillTriangleVertexZ8, true>(p);
}
void KsDrawSolidPolygonFacetTranslucent8(KsPolygon* p) {
    fan<KsFillTriangleFacetTranslucent8, false>(p);
}
void KsDrawSolidPolygonFacetTranslucentZ8(KsPolygon* p) {
    fan<KsFillTriangleFacetTranslucentZ8, true>(p);
}
void KsDrawSolidPolygonVertexTranslucent8(KsPolygon* p) {
    fan<KsFillTriangleVertexTranslucent8, false>(p);
}
void KsDrawSolidPolygonVertexTranslucentZ8(KsPolygon* p) {
    fan<KsFillTriangleVertexTranslucentZ8, true>(p);
}
void KsDrawSolidPolygonFacet16(KsPolygon* p) {
    fan<KsFillTriangleFacet16, false>(p);
}
void KsDrawSolidPolygonFacetZ16(KsPolygon* p) {
    fan<KsFillTriangleFacetZ16, true>(p);
}
void KsDrawSolidPolygonVertex16(KsPolygon* p) {
    fan<KsFillTriangleVertex16, false>(p);
}
void KsDrawSolidPolygonVertexZ16(KsPolygon* p) {
    fan<KsFillTriangleVertexZ16, true>(p);
}
void KsDrawSolidPolygonFacetTranslucent16(KsPolygon* p) {
    fan<KsFillTriangleFacetTranslucent16, false>(p);
}
void KsDrawSolidPolygonFacetTranslucentZ16(KsPolygon* p) {
    fan<KsFillTriangleFacetTranslucentZ16, true>(p);
}
void KsDrawSolidPolygonVertexTranslucent16(KsPolygon* p) {
    fan<KsFillTriangleVertexTranslucent16, false>(p);
}
void KsDrawSolidPolygonVertexTranslucentZ16(KsPolygon* p) {
    fan<KsFillTriangleVertexTranslucentZ16, true>(p);
}
