// raster/spans.cpp: the span loops, one instantiation of the row loop each, and the integer
// facing test a display device installs over the driver's floating-point one.
#include "raster/spans.h"

using ks::runRows;
using Flat8 = ks::Flat<uint8_t>;
using Flat16 = ks::Flat<uint16_t>;
using Tex8 = ks::Texel<uint8_t, ks::TexelLight::None>;
using TexLit8 = ks::Texel<uint8_t, ks::TexelLight::Facet>;
using Tex16 = ks::Texel<uint16_t, ks::TexelLight::None>;

void KsFillSpansFacet8(KsSpanState* s) {
    runRows<uint8_t, ks::NoZ, ks::NoDoor, Flat8>(*s, ks::extrasFromState());
}
void KsFillSpansFacetZ8(KsSpanState* s) {
    runRows<uint8_t, ks::ZAtLeast, ks::NoDoor, Flat8>(*s, ks::extrasFromState());
}
void KsFillSpansTex8(KsSpanState* s) {
    runRows<uint8_t, ks::NoZ, ks::NoDoor, Tex8>(*s, ks::extrasFromState());
}
void KsFillSpansTexZ8(KsSpanState* s) {
    runRows<uint8_t, ks::ZAtLeast, ks::NoDoor, Tex8>(*s, ks::extrasFromState());
}
void KsFillSpansTexFacetLit8(KsSpanState* s) {
    runRows<uint8_t, ks::NoZ, ks::NoDoor, TexLit8>(*s, ks::extrasFromState());
}
void KsFillSpansTexFacetLitZ8(KsSpanState* s) {
    runRows<uint8_t, ks::ZAtLeast, ks::NoDoor, TexLit8>(*s, ks::extrasFromState());
}
void KsFillSpansFacet16(KsSpanState* s) {
    runRows<uint16_t, ks::NoZ, ks::NoDoor, Flat16>(*s, ks::extrasFromState());
}
void KsFillSpansFacetZ16(KsSpanState* s) {
    runRows<uint16_t, ks::ZAtLeast, ks::NoDoor, Flat16>(*s, ks::extrasFromState());
}
void KsFillSpansTex16(KsSpanState* s) {
    runRows<uint16_t, ks::NoZ, ks::NoDoor, Tex16>(*s, ks::extrasFromState());
}
void KsFillSpansTexZ16(KsSpanState* s) {
    runRows<uint16_t, ks::ZAtLeast, ks::NoDoor, Tex16>(*s, ks::extrasFromState());
}
void KsFillSpansVertex8(KsSpanState* s) {
    runRows<uint8_t, ks::NoZ, ks::NoDoor, ks::Gouraud8>(*s, ks::extrasFromState());
}
void KsFillSpansVertexZ8(KsSpanState* s) {
    runRows<uint8_t, ks::ZAtLeast, ks::NoDoor, ks::Gouraud8>(*s, ks::extrasFromState());
}

// Front-facing when (L.sx - K.sx)(L.sy - M.sy) > (L.sx - M.sx)(L.sy - K.sy) in exact 64-bit
// products: counter-clockwise on the y-down screen. Products of different signs decide
// without multiplying; equal products are not front-facing.
int32_t KsRasterFacingTest(KsVertex* const vertices[]) {
    const KsVertex& k = *vertices[0];
    const KsVertex& l = *vertices[1];
    const KsVertex& m = *vertices[2];
    const int32_t a = ks::sub32(l.sx, m.sx), b = ks::sub32(l.sy, k.sy);
    const int32_t c = ks::sub32(l.sx, k.sx), d = ks::sub32(l.sy, m.sy);
    if (((a ^ b) ^ (c ^ d)) < 0) return (a ^ b) < 0 ? 1 : 0;
    return int64_t{c} * d > int64_t{a} * b ? 1 : 0;
}
