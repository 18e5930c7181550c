// files/image_file.h: the BMP and Sun raster decoders and the row pipeline they feed, for the
// image front ends and tests.
//
// A decoder fills an empty image (no size, no pixels, a zeroed 768-byte palette) one source
// row at a time: each row is expanded in place in the decoder's row buffer, then stored, either
// at full size or box-filtered into 128-pixel-wide texture rows. The first row stored fixes
// the image's depth, size and pixel block.
#ifndef KESTRINE_FILES_IMAGE_FILE_H
#define KESTRINE_FILES_IMAGE_FILE_H

#include <cstdint>
#include <cstdio>

#include "kestrine.h"

// Row flags, from a decoder to the row pipeline.
#define KS_ROW_TEXTURE 1                // accumulate into 128-pixel-wide texture rows
#define KS_ROW_BOTTOM_UP 2              // the decoder delivers the bottom row first
#define KS_ROW_SWAP_RB 4                // swap the first and third byte of 24- and 32-bit pixels

namespace ks {

constexpr int32_t kMaxImageSide = 16384;             // wider or taller files are refused
constexpr int64_t kMaxImageBytes = int64_t{256} << 20;   // and so are larger pixel blocks

}  // namespace ks

// Each returns width << 16 | height of the source, or 0 (with the image's depth 0) when the
// file is refused; unknown variants without a code as stated in image_file.cpp.
int32_t KsDecodeBmp(FILE* stream, KsImage* image, int32_t rowFlags);
int32_t KsDecodeSunRaster(FILE* stream, KsImage* image, int32_t rowFlags);

// In place: indexes through the palette to RGB (or unpacked to one byte each), 32-bit pixels
// to 24. -1; 0 for a row the image's depth cannot take.
int32_t KsExpandImageRow(uint8_t* row, int32_t width, int32_t bits, KsImage* image, int32_t rowFlags);
// Row `index` (in delivery order) of a source of width x height pixels. -1; 0 when the pixel
// block cannot be allocated (KS_E_OUT_OF_MEMORY).
int32_t KsStoreImageRow(const uint8_t* row, int32_t width, int32_t height, int32_t index, KsImage* image,
                        int32_t rowFlags);
int32_t KsProcessImageRow(uint8_t* row, int32_t width, int32_t height, int32_t bits, int32_t index,
                          KsImage* image, int32_t rowFlags);   // expand, then store

// Each channel of pixel `index` of an RGB row times a 16.16 weight.
void KsWeightPixel(const uint8_t* row, int32_t index, KsFixed weight, int32_t out[3]);
// One finished 128-pixel texture row into row `row` of the image, from the three channels'
// sums (16.16) scaled by the area scale (16.16) and limited to 255.
void KsStoreResampledRow(KsImage* image, int32_t row, const int64_t* sums0, const int64_t* sums1,
                         const int64_t* sums2, int64_t areaScale);

uint32_t KsGetLittleEndian32(const uint8_t* bytes);
uint16_t KsGetLittleEndian16(const uint8_t* bytes);

#endif
