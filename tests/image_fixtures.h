// tests/image_fixtures.h: BMP and Sun raster files written from the formats' definitions, for
// the tests of the image reader and of texture loading. Pictures are given top row first:
// palette indexes for depths up to 8 bits, 0xRRGGBB words for 24 and 32 bits.
#ifndef KESTRINE_TESTS_IMAGE_FIXTURES_H
#define KESTRINE_TESTS_IMAGE_FIXTURES_H

#include <array>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include <unistd.h>

using KsRgb = std::array<uint8_t, 3>;

struct KsPicture {
    int32_t width = 0, height = 0;
    std::vector<uint32_t> pixels;       // width x height, top row first
    uint32_t at(int32_t x, int32_t y) const { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// A picture filled by a function of the position.
template <class Fn>
KsPicture ksPicture(int32_t w, int32_t h, Fn value) {
    KsPicture p{w, h, {}};
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) p.pixels.push_back(value(x, y));
    }
    return p;
}

inline KsRgb ksRgbOf(uint32_t word) { return {uint8_t(word >> 16), uint8_t(word >> 8), uint8_t(word)}; }

namespace ks_fixture {

inline void put16(std::vector<uint8_t>& out, uint32_t v) {
    out.push_back(uint8_t(v));
    out.push_back(uint8_t(v >> 8));
}
inline void put32(std::vector<uint8_t>& out, uint32_t v) {
    put16(out, v & 0xFFFF);
    put16(out, v >> 16);
}
inline void put32be(std::vector<uint8_t>& out, uint32_t v) {
    for (int shift = 24; shift >= 0; shift -= 8) out.push_back(uint8_t(v >> shift));
}

// One row packed at `bits` per pixel, leftmost pixel in the high bits; 24 and 32 bits in the
// given byte orders (indexes into R, G, B; 3 for an unused byte).
inline std::vector<uint8_t> packRow(const KsPicture& p, int32_t y, int32_t bits, std::array<int, 4> order) {
    std::vector<uint8_t> row;
    if (bits >= 24) {
        for (int32_t x = 0; x < p.width; ++x) {
            const KsRgb c = ksRgbOf(p.at(x, y));
            for (int k = 0; k < bits / 8; ++k) row.push_back(order[size_t(k)] == 3 ? 0 : c[size_t(order[size_t(k)])]);
        }
        return row;
    }
    row.assign(size_t((p.width * bits + 7) / 8), 0);
    for (int32_t x = 0; x < p.width; ++x) {
        const int32_t bit = x * bits;
        row[size_t(bit / 8)] |= uint8_t(p.at(x, y) << (8 - bits - bit % 8));
    }
    return row;
}

}  // namespace ks_fixture

struct KsBmpSpec {
    int32_t bits = 8;
    uint32_t infoSize = 40;             // 12 (OS/2), 40, or longer for 24 bits
    bool rle = false;                   // 8-bit run-length form
    std::vector<KsRgb> palette;         // written in full (its size is the colours-used count)
};

// Greedy 8-bit run-length encoding of a row: runs of two or more equal bytes, literal groups
// of three or more (padded to an even length), single bytes as runs of one; an end-of-line
// after the row.
inline void ksEncodeRle8Row(const std::vector<uint8_t>& row, std::vector<uint8_t>& out) {
    size_t i = 0;
    while (i < row.size()) {
        size_t run = 1;
        while (i + run < row.size() && row[i + run] == row[i] && run < 255) ++run;
        if (run >= 2) {
            out.push_back(uint8_t(run));
            out.push_back(row[i]);
            i += run;
            continue;
        }
        size_t lit = 1;   // up to the next pair of equal bytes
        while (i + lit < row.size() && lit < 255 && !(i + lit + 1 < row.size() && row[i + lit] == row[i + lit + 1])) ++lit;
        if (lit < 3) {
            for (size_t k = 0; k < lit; ++k) {
                out.push_back(1);
                out.push_back(row[i + k]);
            }
        } else {
            out.push_back(0);
            out.push_back(uint8_t(lit));
            out.insert(out.end(), row.begin() + long(i), row.begin() + long(i + lit));
            if (lit % 2 != 0) out.push_back(0);
        }
        i += lit;
    }
    out.push_back(0);
    out.push_back(0);
}

inline std::vector<uint8_t> ksBmpFile(const KsPicture& p, const KsBmpSpec& s) {
    using namespace ks_fixture;
    std::vector<uint8_t> pixels;
    for (int32_t y = p.height - 1; y >= 0; --y) {   // bottom row first
        std::vector<uint8_t> row = packRow(p, y, s.bits, {2, 1, 0, 3});
        if (s.rle) {
            ksEncodeRle8Row(row, pixels);
        } else {
            row.resize((row.size() + 3) & ~size_t{3}, 0);
            pixels.insert(pixels.end(), row.begin(), row.end());
        }
    }
    if (s.rle) {   // end of bitmap
        pixels.push_back(0);
        pixels.push_back(1);
    }
    const bool os2 = s.infoSize == 12;
    const uint32_t paletteBytes = uint32_t(s.palette.size()) * (os2 ? 3 : 4);
    const uint32_t offset = 14 + s.infoSize + paletteBytes;
    std::vector<uint8_t> f = {'B', 'M'};
    put32(f, offset + uint32_t(pixels.size()));
    put32(f, 0);
    put32(f, offset);
    put32(f, s.infoSize);
    if (os2) {
        put16(f, uint32_t(p.width));
        put16(f, uint32_t(p.height));
        put16(f, 1);
        put16(f, uint32_t(s.bits));
    } else {
        put32(f, uint32_t(p.width));
        put32(f, uint32_t(p.height));
        put16(f, 1);
        put16(f, uint32_t(s.bits));
        put32(f, s.rle ? 1 : 0);
        put32(f, uint32_t(pixels.size()));
        put32(f, 2835);
        put32(f, 2835);
        put32(f, uint32_t(s.palette.size()));
        put32(f, 0);
        f.resize(14 + s.infoSize, 0);
    }
    for (const KsRgb& c : s.palette) {
        f.insert(f.end(), {c[2], c[1], c[0]});
        if (!os2) f.push_back(0);
    }
    f.insert(f.end(), pixels.begin(), pixels.end());
    return f;
}

struct KsSunSpec {
    int32_t depth = 8;
    int32_t type = 1;                   // 0 old, 1 standard, 2 byte-encoded, 3 RGB
    int32_t mapType = 1;                // 0 none, 1 RGB planes, 2 grey levels
    std::vector<KsRgb> map;             // the colours (mapType 1) or greys from their red (2)
};

// Byte encoding: runs of three or more, and every 0x80, escaped with 0x80.
inline std::vector<uint8_t> ksSunEncode(const std::vector<uint8_t>& data) {
    std::vector<uint8_t> out;
    for (size_t i = 0; i < data.size();) {
        size_t run = 1;
        while (i + run < data.size() && data[i + run] == data[i] && run < 256) ++run;
        if (run >= 3 || data[i] == 0x80) {
            if (run == 1) {
                out.insert(out.end(), {0x80, 0x00});
            } else {
                out.insert(out.end(), {0x80, uint8_t(run - 1), data[i]});
            }
            i += run;
        } else {
            out.push_back(data[i++]);
        }
    }
    return out;
}

inline std::vector<uint8_t> ksSunFile(const KsPicture& p, const KsSunSpec& s) {
    using namespace ks_fixture;
    std::vector<uint8_t> data;
    const std::array<int, 4> order = s.type == 3 ? std::array<int, 4>{3, 0, 1, 2} : std::array<int, 4>{3, 2, 1, 0};
    for (int32_t y = 0; y < p.height; ++y) {
        std::array<int, 4> o = order;
        if (s.depth == 24) o = {o[1], o[2], o[3], 3};
        std::vector<uint8_t> row = packRow(p, y, s.depth, o);
        row.resize((row.size() + 1) & ~size_t{1}, 0);
        data.insert(data.end(), row.begin(), row.end());
    }
    const size_t rawLength = data.size();
    if (s.type == 2) data = ksSunEncode(data);
    std::vector<uint8_t> map;
    if (s.mapType == 1) {
        for (int c = 0; c < 3; ++c) {
            for (const KsRgb& m : s.map) map.push_back(m[size_t(c)]);
        }
    } else if (s.mapType == 2) {
        for (const KsRgb& m : s.map) map.push_back(m[0]);
    }
    std::vector<uint8_t> f;
    for (uint32_t w : {0x59A66A95u, uint32_t(p.width), uint32_t(p.height), uint32_t(s.depth), uint32_t(rawLength),
                       uint32_t(s.type), uint32_t(s.mapType), uint32_t(map.size())}) {
        put32be(f, w);
    }
    f.insert(f.end(), map.begin(), map.end());
    f.insert(f.end(), data.begin(), data.end());
    return f;
}

inline bool ksWriteFile(const std::filesystem::path& path, const std::vector<uint8_t>& bytes) {
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = bytes.empty() || std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
    return std::fclose(f) == 0 && ok;
}

// A fresh directory under the system's temporary directory, removed with its files.
class KsTempDir {
public:
    explicit KsTempDir(const std::string& tag) {
        path_ = std::filesystem::temp_directory_path() /
                ("kestrine-" + tag + "-" + std::to_string(::getpid()) + "-" + std::to_string(counter()++));
        std::filesystem::create_directories(path_);
    }
    ~KsTempDir() {
        std::error_code error;
        std::filesystem::remove_all(path_, error);
    }
    KsTempDir(const KsTempDir&) = delete;
    KsTempDir& operator=(const KsTempDir&) = delete;
    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

private:
    static int& counter() {
        static int n = 0;
        return n;
    }
    std::filesystem::path path_;
};

#endif
