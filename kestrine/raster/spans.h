// raster/spans.h: the span loops. Each draws every row of one trapezoid a worker described
// in a KsSpanState (rows >= 1) and leaves the state advanced past them. All of them test
// depth by the at-least rule: a pixel at the stored depth is drawn.
#ifndef KESTRINE_RASTER_SPANS_H
#define KESTRINE_RASTER_SPANS_H

#include "raster/walk.h"

void KsFillSpansFacet8(KsSpanState* s);           // the low byte of flatColor
void KsFillSpansFacetZ8(KsSpanState* s);
void KsFillSpansTex8(KsSpanState* s);             // the texel; texel 0 draws nothing
void KsFillSpansTexZ8(KsSpanState* s);
void KsFillSpansTexFacetLit8(KsSpanState* s);     // shadeRow[texel]
void KsFillSpansTexFacetLitZ8(KsSpanState* s);
void KsFillSpansFacet16(KsSpanState* s);          // the low 16 bits of flatColor
void KsFillSpansFacetZ16(KsSpanState* s);
void KsFillSpansTex16(KsSpanState* s);            // the 16-bit texel; 0 draws nothing
void KsFillSpansTexZ16(KsSpanState* s);
void KsFillSpansVertex8(KsSpanState* s);          // ((value + d) mod 2^16) >> 8
void KsFillSpansVertexZ8(KsSpanState* s);

#endif
