// raster/textured.cpp: the textured solids' polygon entries, the texture filler table they
// choose a worker from once per polygon, and the affine workers: the walk of raster/walk.h
// with the packed texel coordinate as its value (and the light level beside it for vertex
// light). The opaque unlit workers and the 8-bit facet-lit ones fill through the span loops
// (at-least rule); so do the 16-bit opaque lit ones without z, through this file's two span
// loops; every other worker steps its own spans (nearer rule).
#include "raster/textured.h"

#include <algorithm>

#include "raster/fillers.h"
#include "raster/spans.h"
#include "raster/walk.h"

namespace ks {

// Returns the frame's texels only when they can be read as one whole frame of the image at the
// raster's current depth; otherwise it returns nullptr and the worker draws nothing. A missing
// texture, image or frame pointer gives nullptr, and so does an image whose depth is not the
// raster's or is neither 8 nor 16.
const uint8_t* frameTexels(const KsTexture* texture) {
    if (texture == nullptr || texture->image == nullptr || texture->pixels == nullptr) {
        return nullptr;
    }
    const KsImage& image = *texture->image;
    const int32_t depth = rasterState().depth;
    if (image.pixels == nullptr || image.depth != depth || (depth != 8 && depth != 16)) {
        return nullptr;
    }
    // A frame is kTextureSide rows of kTextureSide texels, one byte each at depth 8 and two at
    // depth 16, so at depth 16 a row is 2 kTextureSide bytes.
    const size_t rowBytes = size_t{kTextureSide} * static_cast<size_t>(depth / 8);
    const size_t frameBytes = rowBytes * kTextureSide;
    // The stride must equal the frame row exactly, because the span loops step rows by the fixed
    // row size. A negative stride or height is rejected here, before either one is converted to
    // size_t.
    if (image.stride < 0 || static_cast<size_t>(image.stride) != rowBytes || image.height < 0) {
        return nullptr;
    }
    // The addresses are compared as integers, so a frame pointer outside the image is caught
    // rather than formed into a pointer difference.
    const auto first = reinterpret_cast<uintptr_t>(image.pixels);
    const auto frame = reinterpret_cast<uintptr_t>(texture->pixels);
    const size_t imageBytes = rowBytes * static_cast<size_t>(image.height);
    // The frame must start a whole number of frames into the image and end inside it. imageBytes <
    // frameBytes is tested first so that imageBytes - frameBytes cannot wrap. Example: for an
    // image three frames high, an offset of 2 frameBytes passes (2 frameBytes <= 2 frameBytes),
    // while 3 frameBytes, or any offset that is not a multiple of frameBytes, fails.
    if (frame < first || (frame - first) % frameBytes != 0 || imageBytes < frameBytes ||
        frame - first > imageBytes - frameBytes) {
        return nullptr;
    }
    return texture->pixels;
}

// Picks the shade row for a facet-lit texture from how far the lighting moved facetColor past the
// material colour. At depth 8 the ramp length is rampEntries / 10 (held at least 1), and rows are
// 256 bytes. At depth 16 there are 32 rows of 32 bytes.
const uint8_t* facetShadeRow(const KsPolygon& p) {
    const KsRasterState& r = rasterState();
    const int32_t difference = sub32(p.facetColor, p.material.color);
    if (r.depth == 8) {
        const int32_t levels = std::max(r.rampEntries / 10, 1);
        // The up-and-back shift by 8 takes the difference's low 24 bits as a signed value, and the
        // clamp keeps it a valid row. Example: with rampEntries 160 there are 16 levels, so a
        // difference of 20 clamps to 15 and gives the row at offset 3840, while a difference of -2
        // gives row 0.
        const int32_t level = std::clamp(shl32(difference, 8) >> 8, 0, levels - 1);
        return r.shadeTable + level * 256;
    }
    // A stray level is held at row 0 or row 31, the same rule as the untextured 16-bit facet.
    return r.shadeTable + std::clamp(difference, 0, 31) * 32;
}

}  // namespace ks

namespace {

using ks::SpanExtras;
using ks::TexelLight;
using ks::ValueKind;

using SpanLoop = void (*)(KsSpanState*);

// Where a worker's rows go: a named span loop, or its own row loop.
template <SpanLoop Loop>
struct Spans {
    // kOwn picks the walk's callback at compile time: false hands each trapezoid to the named span
    // loop, which reads its extras from the raster state.
    static constexpr bool kOwn = false;
    static void run(KsSpanState& s) { Loop(&s); }
};
// run is never reached for OwnSpans, because fillTriangle passes its own row loop instead.
struct OwnSpans {
    static constexpr bool kOwn = true;
    static void run(KsSpanState&) {}
};

// Fills the triangle (v[0], v[n], v[n + 1]) of the polygon. Pixel, Light, Depth and DoorRule fix
// the colour rule, the depth rule and the screen door, and Rows names the span loop or the
// worker's own rows.
template <class Pixel, TexelLight Light, class Depth, class DoorRule, class Rows = OwnSpans>
void fillTriangle(KsPolygon* p, int32_t n) {
    // The check repeats for every triangle of the fan. A rejected texture skips each one, so the
    // polygon draws nothing.
    const uint8_t* texels = ks::frameTexels(p->material.texture);
    if (texels == nullptr) return;
    using Colour = ks::Texel<Pixel, Light>;
    // Vertex light walks the light level as a second value beside the packed coordinate.
    constexpr bool kVertexLight = Light == TexelLight::Vertex;
    using W = ks::Walk<Depth::kUsed, ValueKind::PackedUV, kVertexLight,
                       Colour::kDither || DoorRule::kDither>;
    KsSpanState s{};
    s.texels = texels;
    // The facet row is found once per triangle; the span loops only index into it.
    if constexpr (Light == TexelLight::Facet) s.shadeRow = ks::facetShadeRow(*p);
    SpanExtras x = ks::extrasFromState();
    // The door reads the opacity from the extras; opaque door rules ignore it.
    x.opacity = p->material.opacity;
    // Screen x and y drop their 16 fraction bits, uv is walked as one packed integer, and the 8.8
    // light level is kept in the low 16 bits.
    auto corner = [](const KsVertex& v) {
        return ks::WalkVertex{v.sx >> 16, v.sy >> 16, v.depth, static_cast<int32_t>(v.uv),
                              (v.luminance >> 8) & 0xFFFF};
    };
    const ks::WalkVertex a = corner(*p->vertices[0]);
    const ks::WalkVertex b = corner(*p->vertices[n]);
    const ks::WalkVertex c = corner(*p->vertices[n + 1]);
    if constexpr (!Rows::kOwn) {
        ks::walkTriangle<W>(a, b, c, s, Rows::run);
    } else {
        // The lambda holds x by reference, so the triangle's extras, the opacity included, reach
        // every trapezoid's rows.
        ks::walkTriangle<W>(a, b, c, s, [&x](KsSpanState& t) {
            ks::runRows<Pixel, Depth, DoorRule, Colour>(t, x);
        });
    }
}

using ks::Door;
using ks::NoDoor;
using ks::NoZ;
using ks::ZAtLeast;
using ks::ZNearer;
constexpr TexelLight kUnlit = TexelLight::None;
constexpr TexelLight kFacet = TexelLight::Facet;
constexpr TexelLight kVertex = TexelLight::Vertex;

// The fan with the worker of the table row and the material's column, chosen once per polygon;
// fewer than 3 vertices draw nothing, and so do z-buffered entries while no z-buffer exists.
template <int32_t Row, bool UsesZ>
void fan(KsPolygon* p) {
    // Without a z-buffer a z-buffered entry returns before it chooses a worker.
    if constexpr (UsesZ) {
        if (ks::rasterState().zBuffer == nullptr) return;
    }
    // The column is material.flags masked by the state's fillerColumnMask and then by 3. Each
    // table row puts the lit worker in columns 1 and 3 and the foreshortened ones in columns 2 and
    // 3. Example: a mask of 1 leaves only columns 0 and 1, so a foreshortened material is drawn by
    // the affine worker.
    const KsTriangleWorker worker =
        KsTexFillerTable[Row][p->material.flags & ks::rasterState().fillerColumnMask & 3];
    // For vertexCount 5 the loop runs n = 3, 2, 1, giving (v0, v3, v4), (v0, v2, v3), (v0, v1,
    // v2). With fewer than 3 vertices it does not run.
    for (int32_t n = int32_t{p->vertexCount} - 2; n >= 1; --n) worker(p, n);
}

}  // namespace

// These two span loops serve only the 16-bit opaque lit workers without z; they keep the at-least
// depth rule of the other span loops.
void KsFillSpansTexFacetLit16(KsSpanState* s) {
    ks::runRows<uint16_t, NoZ, NoDoor, ks::Texel<uint16_t, kFacet>>(*s, ks::extrasFromState());
}
void KsFillSpansTexVertexLit16(KsSpanState* s) {
    ks::runRows<uint16_t, NoZ, NoDoor, ks::Texel<uint16_t, kVertex>>(*s, ks::extrasFromState());
}

void KsFillTriangleTex8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, NoZ, NoDoor, Spans<KsFillSpansTex8>>(p, n);
}
void KsFillTriangleTexZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, ZAtLeast, NoDoor, Spans<KsFillSpansTexZ8>>(p, n);
}
void KsFillTriangleTexFacetLit8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, NoZ, NoDoor, Spans<KsFillSpansTexFacetLit8>>(p, n);
}
void KsFillTriangleTexFacetLitZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, ZAtLeast, NoDoor, Spans<KsFillSpansTexFacetLitZ8>>(p, n);
}
// Vertex-lit 8-bit workers step their own spans, the z one by the nearer rule.
void KsFillTriangleTexVertexLit8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, NoZ, NoDoor>(p, n);
}
void KsFillTriangleTexVertexLitZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, NoZ, Door>(p, n);
}
void KsFillTriangleTexTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kUnlit, ZNearer, Door>(p, n);
}
void KsFillTriangleTexFacetLitTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, NoZ, Door>(p, n);
}
void KsFillTriangleTexFacetLitTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kFacet, ZNearer, Door>(p, n);
}
void KsFillTriangleTexVertexLitTranslucent8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, NoZ, Door>(p, n);
}
void KsFillTriangleTexVertexLitTranslucentZ8(KsPolygon* p, int32_t n) {
    fillTriangle<uint8_t, kVertex, ZNearer, Door>(p, n);
}
void KsFillTriangleTex16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, NoZ, NoDoor, Spans<KsFillSpansTex16>>(p, n);
}
void KsFillTriangleTexZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, ZAtLeast, NoDoor, Spans<KsFillSpansTexZ16>>(p, n);
}
void KsFillTriangleTexFacetLit16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, NoZ, NoDoor, Spans<KsFillSpansTexFacetLit16>>(p, n);
}
// Unlike the 8-bit facet-lit z worker, this one steps its own spans, so a pixel at the stored
// depth is not drawn.
void KsFillTriangleTexFacetLitZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexVertexLit16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, NoZ, NoDoor, Spans<KsFillSpansTexVertexLit16>>(p, n);
}
void KsFillTriangleTexVertexLitZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, ZNearer, NoDoor>(p, n);
}
void KsFillTriangleTexTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, NoZ, Door>(p, n);
}
void KsFillTriangleTexTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kUnlit, ZNearer, Door>(p, n);
}
void KsFillTriangleTexFacetLitTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, NoZ, Door>(p, n);
}
void KsFillTriangleTexFacetLitTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kFacet, ZNearer, Door>(p, n);
}
void KsFillTriangleTexVertexLitTranslucent16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, NoZ, Door>(p, n);
}
void KsFillTriangleTexVertexLitTranslucentZ16(KsPolygon* p, int32_t n) {
    fillTriangle<uint16_t, kVertex, ZNearer, Door>(p, n);
}

// Rows 0-7 are depth 8 and rows 8-15 are depth 16. Each eight runs facet, facet z, vertex, vertex
// z, vertex translucent, translucent z, facet translucent, translucent z. Column 0 holds the same
// unlit affine worker for the facet and vertex rows that otherwise match, and column 2 holds the
// same foreshortened one.
const KsTriangleWorker KsTexFillerTable[16][4] = {
    {KsFillTriangleTex8, KsFillTriangleTexFacetLit8, KsFillTriangleTexForeshorten8,
     KsFillTriangleTexForeshortenFacetLit8},
    {KsFillTriangleTexZ8, KsFillTriangleTexFacetLitZ8, KsFillTriangleTexForeshortenZ8,
     KsFillTriangleTexForeshortenFacetLitZ8},
    {KsFillTriangleTex8, KsFillTriangleTexVertexLit8, KsFillTriangleTexForeshorten8,
     KsFillTriangleTexForeshortenVertexLit8},
    {KsFillTriangleTexZ8, KsFillTriangleTexVertexLitZ8, KsFillTriangleTexForeshortenZ8,
     KsFillTriangleTexForeshortenVertexLitZ8},
    {KsFillTriangleTexTranslucent8, KsFillTriangleTexVertexLitTranslucent8,
     KsFillTriangleTexForeshortenTranslucent8, KsFillTriangleTexForeshortenVertexLitTranslucent8},
    {KsFillTriangleTexTranslucentZ8, KsFillTriangleTexVertexLitTranslucentZ8,
     KsFillTriangleTexForeshortenTranslucentZ8, KsFillTriangleTexForeshortenVertexLitTranslucentZ8},
    {KsFillTriangleTexTranslucent8, KsFillTriangleTexFacetLitTranslucent8,
     KsFillTriangleTexForeshortenTranslucent8, KsFillTriangleTexForeshortenFacetLitTranslucent8},
    {KsFillTriangleTexTranslucentZ8, KsFillTriangleTexFacetLitTranslucentZ8,
     KsFillTriangleTexForeshortenTranslucentZ8, KsFillTriangleTexForeshortenFacetLitTranslucentZ8},
    {KsFillTriangleTex16, KsFillTriangleTexFacetLit16, KsFillTriangleTexForeshorten16,
     KsFillTriangleTexForeshortenFacetLit16},
    {KsFillTriangleTexZ16, KsFillTriangleTexFacetLitZ16, KsFillTriangleTexForeshortenZ16,
     KsFillTriangleTexForeshortenFacetLitZ16},
    {KsFillTriangleTex16, KsFillTriangleTexVertexLit16, KsFillTriangleTexForeshorten16,
     KsFillTriangleTexForeshortenVertexLit16},
    {KsFillTriangleTexZ16, KsFillTriangleTexVertexLitZ16, KsFillTriangleTexForeshortenZ16,
     KsFillTriangleTexForeshortenVertexLitZ16},
    {KsFillTriangleTexTranslucent16, KsFillTriangleTexVertexLitTranslucent16,
     KsFillTriangleTexForeshortenTranslucent16, KsFillTriangleTexForeshortenVertexLitTranslucent16},
    {KsFillTriangleTexTranslucentZ16, KsFillTriangleTexVertexLitTranslucentZ16,
     KsFillTriangleTexForeshortenTranslucentZ16, KsFillTriangleTexForeshortenVertexLitTranslucentZ16},
    {KsFillTriangleTexTranslucent16, KsFillTriangleTexFacetLitTranslucent16,
     KsFillTriangleTexForeshortenTranslucent16, KsFillTriangleTexForeshortenFacetLitTranslucent16},
    {KsFillTriangleTexTranslucentZ16, KsFillTriangleTexFacetLitTranslucentZ16,
     KsFillTriangleTexForeshortenTranslucentZ16, KsFillTriangleTexForeshortenFacetLitTranslucentZ16},
};

// Each entry's row number is its position in KsTexFillerTable; the second argument says whether
// the row is z-buffered.
void KsDrawTexturedPolygonFacet8(KsPolygon* p) { fan<0, false>(p); }
void KsDrawTexturedPolygonFacetZ8(KsPolygon* p) { fan<1, true>(p); }
void KsDrawTexturedPolygonVertex8(KsPolygon* p) { fan<2, false>(p); }
void KsDrawTexturedPolygonVertexZ8(KsPolygon* p) { fan<3, true>(p); }
void KsDrawTexturedPolygonVertexTranslucent8(KsPolygon* p) { fan<4, false>(p); }
void KsDrawTexturedPolygonVertexTranslucentZ8(KsPolygon* p) { fan<5, true>(p); }
void KsDrawTexturedPolygonFacetTranslucent8(KsPolygon* p) { fan<6, false>(p); }
void KsDrawTexturedPolygonFacetTranslucentZ8(KsPolygon* p) { fan<7, true>(p); }
void KsDrawTexturedPolygonFacet16(KsPolygon* p) { fan<8, false>(p); }
void KsDrawTexturedPolygonFacetZ16(KsPolygon* p) { fan<9, true>(p); }
void KsDrawTexturedPolygonVertex16(KsPolygon* p) { fan<10, false>(p); }
void KsDrawTexturedPolygonVertexZ16(KsPolygon* p) { fan<11, true>(p); }
void KsDrawTexturedPolygonVertexTranslucent16(KsPolygon* p) { fan<12, false>(p); }
void KsDrawTexturedPolygonVertexTranslucentZ16(KsPolygon* p) { fan<13, true>(p); }
void KsDrawTexturedPolygonFacetTranslucent16(KsPolygon* p) { fan<14, false>(p); }
void KsDrawTexturedPolygonFacetTranslucentZ16(KsPolygon* p) { fan<15, true>(p); }
