// raster/lines.h: the line drawers the outline entries draw with, for tests and the outlines.
// Ends are 16.16 screen positions (their fractions are dropped) and z values depth << 16; the
// first end is drawn, the last is not. The z drawers use the at-least rule.
#ifndef KESTRINE_RASTER_LINES_H
#define KESTRINE_RASTER_LINES_H

#include <cstdint>

void KsDrawLine8(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pixel);
void KsDrawLine16(int32_t x0, int32_t y0, int32_t x1, int32_t y1, int32_t pixel);
void KsDrawLineZ8(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, int32_t pixel);
void KsDrawLineZ16(int32_t x0, int32_t y0, int32_t z0, int32_t x1, int32_t y1, int32_t z1, int32_t pixel);

#endif
