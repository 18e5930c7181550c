// files/image_file.cpp: image files. Finds a BMP or Sun raster file by name, decodes it row by
// row into an image (optionally resampled to the 128-pixel texture width), then hands it to
// the device's image conversion or returns it as decoded.
//
// What is read: BMP files with the OS/2 (12-byte) or Windows (40-byte) header at 1, 4, 8 or
// 24 bits, uncompressed or (8 bits) run-length encoded; 24-bit files may carry the longer
// Windows headers. Sun raster files of 1, 4, 8, 24 or 32 bits, types 0 to 3, with no map, an
// RGB map or a grey map. Every other variant, a file cut short, a run or delta that reaches
// past its (padded) row or the picture, and pictures above 16384 pixels a side or 256 MB are
// refused (KS_E_BAD_IMAGE_FILE, KS_E_READ_FAILED). A BMP of height 0 and a Sun raster of a
// type above 3 fail without a code.
#include "files/image_file.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "core/device.h"
#include "core/image.h"
#include "core/memory.h"

namespace {

constexpr int32_t kTextureWidth = 128;
constexpr int32_t kTextureStride = kTextureWidth * 3;
constexpr uint8_t kSunMagic[4] = {0x59, 0xA6, 0x6A, 0x95};
constexpr int32_t kPaletteBytes = 768;

bool readAll(FILE* stream, void* buffer, size_t bytes) {
    return bytes == 0 || std::fread(buffer, 1, bytes, stream) == bytes;
}

uint32_t bigEndian32(const uint8_t* p) {
    return uint32_t{p[0]} << 24 | uint32_t{p[1]} << 16 | uint32_t{p[2]} << 8 | p[3];
}

// A decoder's refusal: the image is marked as holding nothing and the code raised.
int32_t fail(KsImage* image, int32_t code) {
    image->depth = 0;
    if (code != 0) KsSetError(code);
    return 0;
}

//------------------------------------------------------------------------------------------
// Resampling to texture size
//------------------------------------------------------------------------------------------

// The box filter's state from the first source row of an image to its last. 16.16 unless
// said otherwise; sums in 64 bits, as large sources overflow 32.
struct Resampler {
    int32_t targetHeight;               // 128, or 128 per stacked frame
    int32_t rowsDone;                   // target rows stored
    int64_t xScale, yScale;             // source pixels (rows) per target pixel (row)
    int64_t yWeight;                    // target rows per source row
    int64_t areaScale;                  // target area per source pixel
    int64_t sumScale;                   // 0.32: the same, exact, when the 8.8 form is too coarse
    int64_t yFilled;                    // how much of the current target row is filled
    int64_t sums[3][kTextureWidth];     // the current target row, per channel
    int64_t columns[3][kTextureWidth];  // the current source row's share of each target column
};
Resampler gResample;

constexpr int64_t kOne = 0x10000;
// Up to this many pixels a side the weights rounded to 8.8 keep enough digits; beyond it the
// area scale loses them (a 2048 x 1536 source comes out at three quarters of its brightness,
// and from about 2900 x 2900 the scale rounds to 0, so every pixel comes out black).
constexpr int32_t kCoarseSide = 512;

int64_t round8(int64_t v) { return (v + 0x80) >> 8; }

// Rows of the texture a source of width x height becomes: whole stacked frames when the
// height is an exact multiple (above 1) of the width, else one frame.
int32_t textureRowsFor(int32_t width, int32_t height) {
    const int64_t ratio = (int64_t{height} << 16) / width;
    if ((ratio & 0xFFFF) == 0 && (ratio >> 16) > 1) return static_cast<int32_t>((ratio >> 16) * kTextureWidth);
    return kTextureWidth;
}

bool startTexture(int32_t width, int32_t height, KsImage* image) {
    if (width < 1 || height < 1) return false;   // the decoders refuse these before any row
    Resampler& r = gResample;
    r.targetHeight = textureRowsFor(width, height);
    r.yWeight = r.targetHeight == kTextureWidth ? 0x800000 / height : 0x800000 / width;
    r.xScale = (int64_t{width} << 16) / kTextureWidth;
    r.yScale = (int64_t{height} << 16) / r.targetHeight;
    const int64_t xWeight = 0x800000 / width;
    if (width <= kCoarseSide && height <= kCoarseSide) {
        r.areaScale = round8(xWeight) * round8(r.yWeight);
        r.sumScale = 0;
    } else {
        // Each finished row is scaled exactly (target pixels per source pixel, 0.32) before
        // it is stored with an area scale of 1.0.
        r.areaScale = kOne;
        r.sumScale = (int64_t{kTextureWidth} * r.targetHeight << 32) / (int64_t{width} * height);
    }
    r.yFilled = 0;
    r.rowsDone = 0;
    std::memset(r.sums, 0, sizeof r.sums);
    const size_t bytes = size_t(kTextureStride) * size_t(r.targetHeight);
    image->pixels = static_cast<uint8_t*>(ks::allocateZeroed(bytes));
    if (image->pixels == nullptr) return false;
    image->width = kTextureWidth;
    image->height = r.targetHeight;
    image->stride = kTextureStride;
    return true;
}

void emitTextureRow(KsImage* image, int32_t rowFlags) {
    Resampler& r = gResample;
    if (r.rowsDone >= r.targetHeight) return;
    const int32_t row = (rowFlags & KS_ROW_BOTTOM_UP) != 0 ? r.targetHeight - 1 - r.rowsDone : r.rowsDone;
    if (r.sumScale == 0) {
        KsStoreResampledRow(image, row, r.sums[0], r.sums[1], r.sums[2], r.areaScale);
    } else {
        // Means of at most 255 in 16.16, plus half a level so that the store rounds them to
        // the nearest level; the sums hold at most 255 x 65536 per source pixel covered, so
        // the products stay below 2^57.
        int64_t means[3][kTextureWidth];
        for (int c = 0; c < 3; ++c) {
            for (int32_t i = 0; i < kTextureWidth; ++i) means[c][i] = ((r.sums[c][i] * r.sumScale) >> 32) + kOne / 2;
        }
        KsStoreResampledRow(image, row, means[0], means[1], means[2], r.areaScale);
    }
    ++r.rowsDone;
}

// Each target column's share of one RGB source row: the source span it covers, partial
// pixels at either end by their covered fraction.
void sumColumns(const uint8_t* row) {
    Resampler& r = gResample;
    for (int32_t i = 0; i < kTextureWidth; ++i) {
        int64_t total[3] = {0, 0, 0};
        const auto add = [&](int64_t pixel, int64_t weight) {
            int32_t v[3];
            KsWeightPixel(row, static_cast<int32_t>(pixel), static_cast<KsFixed>(weight), v);
            for (int c = 0; c < 3; ++c) total[c] += v[c];
        };
        const int64_t start = i * r.xScale, end = (i + 1) * r.xScale;
        if ((start >> 16) == (end >> 16)) {
            add(start >> 16, end - start);
        } else {
            int64_t pixel = start >> 16;
            if ((start & 0xFFFF) != 0) add(pixel++, kOne - (start & 0xFFFF));
            for (; pixel < (end >> 16); ++pixel) add(pixel, kOne);
            if ((end & 0xFFFF) != 0) add(end >> 16, end & 0xFFFF);
        }
        for (int c = 0; c < 3; ++c) r.columns[c][i] = total[c];
    }
}

// Scales every target sum to `factor` x the current source row's column shares, or adds
// that when `add` is set.
void takeColumns(int64_t factor, bool add) {
    Resampler& r = gResample;
    for (int c = 0; c < 3; ++c) {
        for (int32_t i = 0; i < kTextureWidth; ++i) {
            const int64_t part = round8(r.columns[c][i]) * round8(factor);
            r.sums[c][i] = add ? r.sums[c][i] + part : part;
        }
    }
}

bool storeTextureRow(const uint8_t* row, int32_t width, int32_t height, int32_t index, KsImage* image,
                     int32_t rowFlags) {
    Resampler& r = gResample;
    if (image->pixels == nullptr && !startTexture(width, height, image)) return false;
    sumColumns(row);
    if (r.yFilled + r.yWeight < kOne) {
        for (int c = 0; c < 3; ++c) {
            for (int32_t i = 0; i < kTextureWidth; ++i) r.sums[c][i] += r.columns[c][i];
        }
        r.yFilled += r.yWeight;
    } else {
        const int64_t f = round8(kOne - r.yFilled) * round8(r.yScale);
        if (f != 0) takeColumns(f, true);
        emitTextureRow(image, rowFlags);
        int64_t rest = r.yWeight - (kOne - r.yFilled);
        for (; rest >= kOne; rest -= kOne) {
            takeColumns(r.yScale, false);
            emitTextureRow(image, rowFlags);
        }
        const int64_t g = round8(rest) * round8(r.yScale);
        if (g != 0) takeColumns(g, false);
        else std::memset(r.sums, 0, sizeof r.sums);
        r.yFilled = rest;
    }
    if (index == height - 1 && r.rowsDone < r.targetHeight) emitTextureRow(image, rowFlags);
    return true;
}

//------------------------------------------------------------------------------------------
// Checks shared by the decoders
//------------------------------------------------------------------------------------------

// Whether a picture of this size may be decoded: positive sides within the limit, and pixel
// blocks (at the decoded depth, and resampled) within the byte limit.
bool sizeAcceptable(int32_t width, int32_t height, int32_t bytesPerPixel, int32_t rowFlags) {
    if (width < 1 || height < 1 || width > ks::kMaxImageSide || height > ks::kMaxImageSide) return false;
    if (int64_t{width} * height * bytesPerPixel > ks::kMaxImageBytes) return false;
    return (rowFlags & KS_ROW_TEXTURE) == 0 || textureRowsFor(width, height) <= ks::kMaxImageSide;
}

// An 8-bit picture already 128 wide in whole frames is kept as it is, indexes and all.
int32_t textureExemption(int32_t bits, int32_t width, int32_t height, int32_t rowFlags) {
    if (bits == 8 && width == kTextureWidth && height % kTextureWidth == 0) return rowFlags & ~KS_ROW_TEXTURE;
    return rowFlags;
}

// The decoded depth's bytes per pixel: texture rows are always RGB.
int32_t decodedBytes(int32_t bits, int32_t rowFlags) {
    return (rowFlags & KS_ROW_TEXTURE) != 0 || bits > 8 ? 3 : 1;
}

bool emitRow(uint8_t* row, int32_t width, int32_t height, int32_t bits, int32_t index, KsImage* image,
             int32_t rowFlags) {
    return KsProcessImageRow(row, width, height, bits, index, image, rowFlags) != 0;
}

//------------------------------------------------------------------------------------------
// BMP
//------------------------------------------------------------------------------------------

// The 8-bit run-length form, one row at a time. A row ends at an end-of-line or end-of-bitmap
// escape or a delta to a later row, never merely by being full; what a row does not set is 0.
// Encoders may run on into a row's padding (its stored length is a multiple of 4 bytes):
// those pixels are dropped. Runs, literal groups and deltas that reach past the padded row or
// past the picture are refused.
bool decodeRle8(FILE* stream, uint8_t* buffer, int32_t width, int32_t height, KsImage* image,
                int32_t rowFlags) {
    const int32_t rowLimit = (width + 3) & ~3;
    int32_t startColumn = 0;
    for (int32_t y = 0; y < height;) {
        std::memset(buffer, 0, size_t(rowLimit));
        int32_t x = startColumn;
        startColumn = 0;
        int32_t nextRow = y + 1;
        bool endOfBitmap = false;
        for (bool rowEnds = false; !rowEnds;) {
            uint8_t pair[2];
            if (!readAll(stream, pair, 2)) return fail(image, KS_E_READ_FAILED);
            const int32_t count = pair[0], value = pair[1];
            if (count > 0) {
                if (x + count > rowLimit) return fail(image, KS_E_BAD_IMAGE_FILE);
                std::memset(buffer + x, value, size_t(count));
                x += count;
            } else if (value == 0) {
                rowEnds = true;
            } else if (value == 1) {
                rowEnds = endOfBitmap = true;
            } else if (value == 2) {
                uint8_t delta[2];
                if (!readAll(stream, delta, 2)) return fail(image, KS_E_READ_FAILED);
                const int32_t column = x + delta[0];
                if (column > rowLimit || y + delta[1] >= height) return fail(image, KS_E_BAD_IMAGE_FILE);
                if (delta[1] == 0) {
                    x = column;
                } else {
                    nextRow = y + delta[1];
                    startColumn = column;
                    rowEnds = true;
                }
            } else {
                if (x + value > rowLimit) return fail(image, KS_E_BAD_IMAGE_FILE);
                if (!readAll(stream, buffer + x, size_t(value))) return fail(image, KS_E_READ_FAILED);
                x += value;
                uint8_t pad;
                if (value % 2 != 0 && !readAll(stream, &pad, 1)) return fail(image, KS_E_READ_FAILED);
            }
        }
        if (endOfBitmap) nextRow = height;
        for (; y < nextRow; ++y) {   // this row, then rows skipped over as index 0
            if (!emitRow(buffer, width, height, 8, y, image, rowFlags)) return fail(image, 0);
            std::memset(buffer, 0, size_t(rowLimit));
        }
    }
    return true;
}

}  // namespace

uint32_t KsGetLittleEndian32(const uint8_t* b) {
    return uint32_t{b[0]} | uint32_t{b[1]} << 8 | uint32_t{b[2]} << 16 | uint32_t{b[3]} << 24;
}

uint16_t KsGetLittleEndian16(const uint8_t* b) { return static_cast<uint16_t>(b[0] | b[1] << 8); }

int32_t KsDecodeBmp(FILE* stream, KsImage* image, int32_t rowFlags) {
    uint8_t header[14 + 40];
    if (!readAll(stream, header, 18)) return fail(image, KS_E_READ_FAILED);
    const uint32_t offset = KsGetLittleEndian32(header + 10);
    const uint32_t infoSize = KsGetLittleEndian32(header + 14);
    if (infoSize != 12 && (infoSize < 40 || infoSize > 124)) return fail(image, KS_E_BAD_IMAGE_FILE);
    const bool os2 = infoSize == 12;
    if (!readAll(stream, header + 18, os2 ? 8 : 36)) return fail(image, KS_E_READ_FAILED);

    const int32_t width = os2 ? KsGetLittleEndian16(header + 18) : static_cast<int32_t>(KsGetLittleEndian32(header + 18));
    const int32_t height = os2 ? KsGetLittleEndian16(header + 20) : static_cast<int32_t>(KsGetLittleEndian32(header + 22));
    const int32_t bits = KsGetLittleEndian16(header + (os2 ? 24 : 28));
    const uint32_t compression = os2 ? 0 : KsGetLittleEndian32(header + 30);
    const uint32_t coloursUsed = os2 ? 0 : KsGetLittleEndian32(header + 46);
    if (bits != 1 && bits != 4 && bits != 8 && bits != 24) return fail(image, KS_E_BAD_IMAGE_FILE);
    if (bits < 24 && infoSize != 12 && infoSize != 40) return fail(image, KS_E_BAD_IMAGE_FILE);
    if (compression != 0 && !(compression == 1 && bits == 8)) return fail(image, KS_E_BAD_IMAGE_FILE);
    if (height == 0) return fail(image, 0);
    rowFlags = textureExemption(bits, width, height, rowFlags);
    if (!sizeAcceptable(width, height, decodedBytes(bits, rowFlags), rowFlags)) return fail(image, KS_E_BAD_IMAGE_FILE);

    if (bits < 24) {
        const uint32_t entries = coloursUsed != 0 ? coloursUsed : 1u << bits;
        if (entries > (1u << bits)) return fail(image, KS_E_BAD_IMAGE_FILE);
        const size_t entryBytes = os2 ? 3 : 4;
        uint8_t table[256 * 4];
        if (!readAll(stream, table, entries * entryBytes)) return fail(image, KS_E_READ_FAILED);
        for (uint32_t i = 0; i < entries; ++i) {
            const uint8_t* bgr = table + i * entryBytes;
            image->palette[i * 3] = bgr[2];
            image->palette[i * 3 + 1] = bgr[1];
            image->palette[i * 3 + 2] = bgr[0];
        }
    }
    if (std::fseek(stream, long{offset}, SEEK_SET) != 0) return fail(image, KS_E_READ_FAILED);
    const size_t bufferBytes = size_t((width + 7) & ~7) * 3;
    auto* buffer = static_cast<uint8_t*>(ks::allocateZeroed(bufferBytes));
    if (buffer == nullptr) return fail(image, 0);

    bool ok = true;
    if (compression == 0) {
        const size_t rowBytes = (size_t((int64_t{width} * bits + 7) / 8) + 3) & ~size_t{3};
        for (int32_t y = 0; ok && y < height; ++y) {
            if (!readAll(stream, buffer, rowBytes)) ok = fail(image, KS_E_READ_FAILED);
            else if (!emitRow(buffer, width, height, bits, y, image, rowFlags | KS_ROW_SWAP_RB)) ok = fail(image, 0);
        }
    } else {
        ok = decodeRle8(stream, buffer, width, height, image, rowFlags);
    }
    ks::release(buffer);
    return ok ? static_cast<int32_t>(static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height)) : 0;
}

//------------------------------------------------------------------------------------------
// Sun raster
//------------------------------------------------------------------------------------------

int32_t KsDecodeSunRaster(FILE* stream, KsImage* image, int32_t rowFlags) {
    uint8_t header[32];
    if (!readAll(stream, header, sizeof header)) return fail(image, KS_E_READ_FAILED);
    if (std::memcmp(header, kSunMagic, 4) != 0) return fail(image, KS_E_BAD_IMAGE_FILE);
    const auto word = [&](int i) { return static_cast<int32_t>(bigEndian32(header + 4 * i)); };
    const int32_t width = word(1), height = word(2), bits = word(3), type = word(5);
    const int32_t mapType = word(6), mapLength = word(7);

    // The colour map: three planes of reds, greens and blues, or grey levels.
    uint8_t map[kPaletteBytes];
    if (mapType == 1) {
        if (mapLength % 3 != 0 || mapLength < 0 || mapLength > kPaletteBytes) return fail(image, KS_E_BAD_IMAGE_FILE);
        if (!readAll(stream, map, size_t(mapLength))) return fail(image, KS_E_READ_FAILED);
        const int32_t entries = mapLength / 3;
        for (int32_t i = 0; i < entries; ++i) {
            for (int c = 0; c < 3; ++c) image->palette[i * 3 + c] = map[c * entries + i];
        }
    } else if (mapType == 2) {
        if (mapLength < 0 || mapLength > 256) return fail(image, KS_E_BAD_IMAGE_FILE);
        if (!readAll(stream, map, size_t(mapLength))) return fail(image, KS_E_READ_FAILED);
        for (int32_t i = 0; i < mapLength; ++i) std::memset(image->palette + i * 3, map[i], 3);
    } else if (mapType != 0 || mapLength != 0) {
        return fail(image, KS_E_BAD_IMAGE_FILE);
    }
    // Without a map, 1-bit pictures are ink on paper (a set bit is black), 8-bit ones grey.
    if (mapLength == 0 && bits == 1) {
        std::memset(image->palette, 255, 3);
        std::memset(image->palette + 3, 0, 3);
    } else if (mapLength == 0 && bits == 8) {
        for (int32_t i = 0; i < 256; ++i) std::memset(image->palette + i * 3, i, 3);
    }

    if (bits != 1 && bits != 4 && bits != 8 && bits != 24 && bits != 32) return fail(image, KS_E_BAD_IMAGE_FILE);
    if (type < 0 || type > 3) return fail(image, 0);
    if (height == 0 && width > 0) return fail(image, 0);
    rowFlags = textureExemption(bits, width, height, rowFlags);
    if (!sizeAcceptable(width, height, decodedBytes(bits, rowFlags), rowFlags)) return fail(image, KS_E_BAD_IMAGE_FILE);
    if (type == 3) rowFlags &= ~KS_ROW_SWAP_RB;

    const size_t bufferBytes = size_t((width + 7) & ~7) * 4;
    auto* buffer = static_cast<uint8_t*>(ks::allocateZeroed(bufferBytes));
    if (buffer == nullptr) return fail(image, 0);
    const size_t rowBytes = (size_t((int64_t{width} * bits + 7) / 8) + 1) & ~size_t{1};
    bool ok = true;
    if (type != 2) {
        for (int32_t y = 0; ok && y < height; ++y) {
            if (!readAll(stream, buffer, rowBytes)) ok = fail(image, KS_E_READ_FAILED);
            else if (!emitRow(buffer, width, height, bits, y, image, rowFlags)) ok = fail(image, 0);
        }
    } else {
        // Byte-encoded: 0x80 n v is v repeated n + 1 times (0x80 0 is one 0x80); data runs on
        // across rows; what follows the last row is ignored; the input ending early is not.
        size_t filled = 0;
        int32_t y = 0;
        const auto put = [&](uint8_t b) {
            buffer[filled++] = b;
            if (filled < rowBytes) return true;
            filled = 0;
            return emitRow(buffer, width, height, bits, y++, image, rowFlags);
        };
        while (ok && y < height) {
            const int c = std::fgetc(stream);
            int n = 0, v = 0x80;
            if (c == EOF) {
                ok = fail(image, KS_E_READ_FAILED);
                break;
            }
            if (c != 0x80) {
                v = c;
            } else if ((n = std::fgetc(stream)) == EOF || (n != 0 && (v = std::fgetc(stream)) == EOF)) {
                ok = fail(image, KS_E_READ_FAILED);
                break;
            }
            for (int i = 0; ok && i <= n && y < height; ++i) {
                if (!put(static_cast<uint8_t>(v))) ok = fail(image, 0);
            }
        }
    }
    ks::release(buffer);
    return ok ? static_cast<int32_t>(static_cast<uint32_t>(width) << 16 | static_cast<uint32_t>(height)) : 0;
}

//------------------------------------------------------------------------------------------
// The row pipeline
//------------------------------------------------------------------------------------------

// Index x of a packed row of 1-, 4- or 8-bit indexes, leftmost pixel in the high bits.
static uint8_t indexAt(const uint8_t* row, int32_t x, int32_t bits) {
    switch (bits) {
        case 1: return (row[x >> 3] >> (7 - (x & 7))) & 1;
        case 4: return (row[x >> 1] >> ((x & 1) != 0 ? 0 : 4)) & 0x0F;
        default: return row[x];
    }
}

int32_t KsExpandImageRow(uint8_t* row, int32_t width, int32_t bits, KsImage* image, int32_t rowFlags) {
    const bool indexed = bits == 1 || bits == 4 || bits == 8;
    if (!indexed && bits != 24 && bits != 32) return 0;
    if (image->depth == 0) image->depth = (rowFlags & KS_ROW_TEXTURE) != 0 || !indexed ? 24 : 8;
    if (image->depth == 8) {
        if (!indexed) return 0;
        for (int32_t x = width - 1; x >= 0; --x) row[x] = indexAt(row, x, bits);   // right to left: in place
        return -1;
    }
    if (indexed) {
        if (image->palette == nullptr) return 0;
        for (int32_t x = width - 1; x >= 0; --x) std::memmove(row + x * 3, image->palette + indexAt(row, x, bits) * 3, 3);
        return -1;
    }
    if (bits == 32) {
        for (int32_t x = 0; x < width; ++x) std::memmove(row + x * 3, row + x * 4 + 1, 3);
    }
    if ((rowFlags & KS_ROW_SWAP_RB) != 0) {
        for (int32_t x = 0; x < width; ++x) std::swap(row[x * 3], row[x * 3 + 2]);
    }
    return -1;
}

int32_t KsStoreImageRow(const uint8_t* row, int32_t width, int32_t height, int32_t index, KsImage* image,
                        int32_t rowFlags) {
    if ((rowFlags & KS_ROW_TEXTURE) != 0) return storeTextureRow(row, width, height, index, image, rowFlags) ? -1 : 0;
    const int32_t bytes = image->depth / 8;
    if (image->pixels == nullptr) {
        const int32_t stride = ((width * image->depth + 7) / 8 + 3) & ~3;
        const size_t block = size_t(stride) * size_t(height);
        image->pixels = static_cast<uint8_t*>(ks::allocateZeroed(block));
        if (image->pixels == nullptr) {
            KsSetError(KS_E_OUT_OF_MEMORY, block);
            return 0;
        }
        image->width = width;
        image->height = height;
        image->stride = stride;
    }
    if (index < 0 || index >= image->height) return -1;
    const int32_t y = (rowFlags & KS_ROW_BOTTOM_UP) != 0 ? image->height - 1 - index : index;
    std::memcpy(image->pixels + size_t(y) * size_t(image->stride), row, size_t(image->width) * size_t(bytes));
    return -1;
}

int32_t KsProcessImageRow(uint8_t* row, int32_t width, int32_t height, int32_t bits, int32_t index,
                          KsImage* image, int32_t rowFlags) {
    if (KsExpandImageRow(row, width, bits, image, rowFlags) == 0) return 0;
    return KsStoreImageRow(row, width, height, index, image, rowFlags);
}

void KsWeightPixel(const uint8_t* row, int32_t index, KsFixed weight, int32_t out[3]) {
    for (int c = 0; c < 3; ++c) out[c] = row[index * 3 + c] * weight;
}

void KsStoreResampledRow(KsImage* image, int32_t row, const int64_t* sums0, const int64_t* sums1,
                         const int64_t* sums2, int64_t areaScale) {
    if (row < 0 || row >= image->height) return;
    uint8_t* out = image->pixels + size_t(row) * size_t(image->stride);
    const int64_t* sums[3] = {sums0, sums1, sums2};
    for (int32_t i = 0; i < kTextureWidth; ++i) {
        for (int c = 0; c < 3; ++c) {
            const int64_t v = (round8(sums[c][i]) * round8(areaScale)) >> 16;
            out[i * 3 + c] = static_cast<uint8_t>(std::clamp<int64_t>(v, 0, 255));
        }
    }
}

//------------------------------------------------------------------------------------------
// Finding and reading files
//------------------------------------------------------------------------------------------

namespace {

constexpr const char* kExtensions[] = {".ras", ".tex", ".env", ".bmp", ".rle"};

constexpr int32_t kMaxFileName = 512;   // the search result's size
// The name along the shape search path (an absolute name as it is), then, when its base name
// has no ".", with each extension appended in turn.
bool findImageFile(const char* name, std::string& found) {
    const char* path = KsFindShapeFile(name);
    for (size_t i = 0; path == nullptr && i < std::size(kExtensions); ++i) {
        char extended[kMaxFileName];
        if (KsAddFileExtension(name, kExtensions[i], extended, kMaxFileName) == nullptr) break;
        path = KsFindShapeFile(extended);
    }
    if (path == nullptr) return false;
    found = path;
    return true;
}

bool flagsInvalid(int32_t flags) {
    const int32_t both = KS_IMAGE_DITHER_AUTO | KS_IMAGE_DITHER;
    return (flags & both) == both || (flags & ~int32_t{31}) != 0;
}

bool keepIndexedConflicts(int32_t flags) {
    const int32_t others = KS_IMAGE_DITHER_AUTO | KS_IMAGE_DITHER | KS_IMAGE_TEXTURE_SIZE | KS_IMAGE_SKIP_GAMMA;
    return (flags & KS_IMAGE_KEEP_INDEXED) != 0 && (flags & others) != 0;
}

KsImage* emptyImageWithPalette() {
    KsImage* image = KsCreateImage(0, 0, 0);
    if (image == nullptr) return nullptr;
    image->palette = static_cast<uint8_t*>(ks::allocateZeroed(kPaletteBytes));
    if (image->palette == nullptr) {
        KsDestroyImage(image);
        KsSetError(KS_E_OUT_OF_MEMORY, kPaletteBytes);
        return nullptr;
    }
    return image;
}

// The decoded image as a device raster (it is then destroyed, palette and all), or itself
// without its palette when kept indexed. Error diffusion is asked for when the flags say so,
// or (automatic) when the picture is true colour or has to be shrunk or stretched unevenly.
KsImage* finishImage(KsImage* image, int32_t flags, int32_t mode, int32_t sourceWidth, int32_t sourceHeight) {
    int32_t convert = KS_CONVERT_INDEX_CHANNEL;
    if (mode == 0) {
        if ((flags & KS_IMAGE_KEEP_INDEXED) != 0 && (flags & KS_IMAGE_SKIP_GAMMA) == 0) {
            ks::release(image->palette);
            image->palette = nullptr;
            return image;
        }
        convert = (flags & KS_IMAGE_SKIP_GAMMA) != 0 ? KS_CONVERT_LINEAR : 0;
        bool diffuse = (flags & KS_IMAGE_DITHER) != 0;
        if ((flags & KS_IMAGE_DITHER_AUTO) != 0) {
            diffuse = image->depth == 24;
            if ((flags & KS_IMAGE_TEXTURE_SIZE) != 0) {
                diffuse = diffuse || sourceWidth > kTextureWidth ||
                          (sourceHeight > kTextureWidth && sourceHeight % kTextureWidth != 0);
            }
        }
        if (diffuse) convert |= KS_CONVERT_DIFFUSE;
    }
    KsImage* raster = KsDevice.imageToRaster(image, convert);
    KsDestroyImage(image);
    return raster;
}

}  // namespace

// The file is closed on every path once it was opened.
KsImage* KsReadImageFile(const char* name, int32_t flags, int32_t mode) {
    if (name == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (flagsInvalid(flags)) {
        KsSetError(KS_E_BAD_IMAGE_FLAGS);
        return nullptr;
    }
    std::string path;
    FILE* stream = findImageFile(name, path) ? std::fopen(path.c_str(), "rb") : nullptr;
    if (stream == nullptr) {
        KsSetError(KS_E_CANNOT_OPEN, name);
        return nullptr;
    }
    KsImage* image = emptyImageWithPalette();
    if (image == nullptr) {
        std::fclose(stream);
        return nullptr;
    }
    uint8_t signature[4] = {0, 0, 0, 0};
    const size_t got = std::fread(signature, 1, sizeof signature, stream);
    std::rewind(stream);
    const int32_t texture = (flags & KS_IMAGE_TEXTURE_SIZE) != 0 ? KS_ROW_TEXTURE : 0;
    int32_t result = 0;
    if (got >= 2 && signature[0] == 'B' && signature[1] == 'M') {
        result = KsDecodeBmp(stream, image, KS_ROW_BOTTOM_UP | texture);
    } else if (got == 4 && std::memcmp(signature, kSunMagic, 4) == 0) {
        result = KsDecodeSunRaster(stream, image, KS_ROW_SWAP_RB | texture);
    }
    std::fclose(stream);
    if (result == 0 || image->depth == 0) {
        KsDestroyImage(image);
        return nullptr;
    }
    return finishImage(image, flags, mode, result >> 16, result & 0xFFFF);
}

KsImage* KsReadRaster(const char* name, int32_t flags) {
    if (keepIndexedConflicts(flags)) {
        KsSetError(KS_E_BAD_IMAGE_FLAGS);
        return nullptr;
    }
    if (KsDevice.depth != 8) flags &= ~KS_IMAGE_KEEP_INDEXED;
    KsImage* image = KsReadImageFile(name, flags, 0);
    if (image != nullptr && image->depth != KsDevice.depth) {
        KsSetError(KS_E_DEPTH_MISMATCH, image->depth);
        KsDestroyImage(image);
        return nullptr;
    }
    return image;
}

KsImage* KsReadTextureRaster(const char* name) {
    KsImage* image = KsReadImageFile(name, KS_IMAGE_TEXTURE_SIZE | KS_IMAGE_KEEP_INDEXED, 1);
    if (image != nullptr && image->depth != KsDevice.depth) {
        KsSetError(KS_E_DEPTH_MISMATCH, image->depth);
        KsDestroyImage(image);
        return nullptr;
    }
    return image;
}

// The devices of this system convert no raster back (their slot returns null); the steps
// around the slot are kept for a device that would.
KsImage* KsConvertRaster(KsImage* raster, int32_t flags) {
    if (raster == nullptr) {
        KsSetError(KS_E_NULL_ARGUMENT);
        return nullptr;
    }
    if (ks::refuseHandle(raster)) return nullptr;
    if (flagsInvalid(flags) || keepIndexedConflicts(flags)) {
        KsSetError(KS_E_BAD_IMAGE_FLAGS);
        return nullptr;
    }
    KsImage* image = emptyImageWithPalette();
    if (image == nullptr) return nullptr;
    const int32_t texture = (flags & KS_IMAGE_TEXTURE_SIZE) != 0 ? 1 : 0;
    if (KsDevice.rasterToImage(raster, texture, image) == nullptr || image->depth == 0) {
        KsDestroyImage(image);
        return nullptr;
    }
    if (image->depth != 8) flags &= ~KS_IMAGE_KEEP_INDEXED;
    return finishImage(image, flags, 0, image->width, image->height);
}
