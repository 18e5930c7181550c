// devices/dos_present.h: camera rasters of the DOS device and the copy routines that reach
// video memory (present, blits, screen reads), for the device's other files and for tests.
#ifndef KESTRINE_DEVICES_DOS_PRESENT_H
#define KESTRINE_DEVICES_DOS_PRESENT_H

#include <cstdint>

#include "kestrine.h"

int32_t KsDosCreateCamera(KsCamera* camera, int32_t width, int32_t height);   // -1, or 0
void KsDosDestroyCamera(KsCamera* camera);
void KsDosBeginUpdate(KsCamera* camera);
void KsDosShowRect(KsCamera* camera, const KsRect* rect, int32_t arg);

// Cuts fragment a (raster pixels) by sprite rectangle b (screen pixels) seen from a raster at
// (dx, dy) on the screen: the uncovered pieces of a go to out (up to 4, *count of them) and
// the covered part to *covered. Returns 1 when they overlap (touching edges count), else 0.
int32_t KsDosSubtractRect(const KsRect* a, const KsRect* b, int32_t dx, int32_t dy, KsRect out[4],
                          KsRect* covered, int32_t* count);

// Copy a rectangle (raster pixels) of a raster, given by its row table, to the screen at
// offset (x, y). The rectangle must lie on the raster and, moved, on the screen.
void KsDosPresentRect(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y);
void KsDosPresent(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y);
void KsDosPresent555(uint8_t* const* rows, const KsRect* rect, int32_t x, int32_t y);

// Screen rectangles (screen pixels, wholly on the screen) to and from packed pixel rows;
// skip is the number of source bytes after each row.
void KsDosBlitToScreen(const KsRect* rect, const void* source, int32_t skip);
void KsDosBlitTransparent(const KsRect* rect, const void* source, int32_t skip);
void KsDosReadScreen(const KsRect* rect, void* destination);

#endif
