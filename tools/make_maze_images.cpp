// tools/make_maze_images.cpp: makes the images of the maze demo, all procedural and the same
// on every run: the sky backdrop and the textures its scripts name (bricks, stone, planks,
// ceiling, grass, and a flame of four frames with its mask). Writes 24-bit BMP files into the
// folder given as the only argument.
//
//   make_maze_images OUT_DIR
#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// Generates every image procedurally from fixed seeds, so each run writes identical files. The
// noise is built in layers: a hash gives a value for each lattice point, value noise blends the
// four corners around a point, and fractal adds several octaves of that noise. Each texture
// function fills a Picture by sampling this noise pixel by pixel, storing rows top-down. writeBmp
// then turns a Picture into an uncompressed bottom-up BGR file. main builds the flame and its mask
// together first, then writes each image in turn and stops at the first write that fails.
struct Rgb {
    double r, g, b;
};

struct Picture {
    int32_t width, height;
    std::vector<Rgb> pixels;            // rows from the top
    Picture(int32_t w, int32_t h) : width(w), height(h), pixels(size_t(w) * size_t(h)) {}
    // No bounds check is made, so callers must keep x in 0..width-1 and y in 0..height-1.
    Rgb& at(int32_t x, int32_t y) { return pixels[size_t(y) * size_t(width) + size_t(x)]; }
};

// Clamps, then rounds to the nearest byte: 0.5 gives 128, and anything above 1 (scale can
// overshoot) gives 255.
uint8_t toByte(double v) { return static_cast<uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

// Little-endian, lowest byte first, so 54 is written as 36 00 00 00.
void put32(std::vector<uint8_t>& out, uint32_t v) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}
void put16(std::vector<uint8_t>& out, uint16_t v) {
    out.push_back(static_cast<uint8_t>(v));
    out.push_back(static_cast<uint8_t>(v >> 8));
}

bool writeBmp(const std::string& path, Picture& p) {
    // Rows are padded to a multiple of 4 bytes: width 5 gives 15 + 3 = 18, masked down to 16.
    // Widths 128 (384 bytes) and 720 (2160 bytes) need no padding.
    const uint32_t rowBytes = (uint32_t(p.width) * 3 + 3) & ~3u;
    const uint32_t imageBytes = rowBytes * uint32_t(p.height);
    std::vector<uint8_t> out;
    out.push_back('B');
    out.push_back('M');
    // The header is 14 + 40 = 54 bytes, so a 128 x 128 texture gives 54 + 49152 = 49206.
    put32(out, 54 + imageBytes);
    put32(out, 0);
    put32(out, 54);
    put32(out, 40);                     // Windows header
    put32(out, uint32_t(p.width));
    put32(out, uint32_t(p.height));     // positive: rows from the bottom
    put16(out, 1);
    put16(out, 24);
    put32(out, 0);                      // no compression
    put32(out, imageBytes);
    // 2835 pixels per metre is about 72 dpi, in both directions.
    put32(out, 2835);
    put32(out, 2835);
    put32(out, 0);
    put32(out, 0);
    // Starts at the last stored row, so the picture's top row ends up last in the file, as the
    // positive height requires.
    for (int32_t y = p.height - 1; y >= 0; --y) {
        for (int32_t x = 0; x < p.width; ++x) {
            const Rgb& c = p.at(x, y);
            out.push_back(toByte(c.b));
            out.push_back(toByte(c.g));
            out.push_back(toByte(c.r));
        }
        // Zero padding brings each row up to rowBytes.
        for (uint32_t k = uint32_t(p.width) * 3; k < rowBytes; ++k) out.push_back(0);
    }
    FILE* f = std::fopen(path.c_str(), "wb");
    if (f == nullptr) return false;
    const bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
    // fclose is checked as well, so an error while flushing buffered data still reports failure.
    return std::fclose(f) == 0 && ok;
}

// A hash of a lattice point, 0..1; the lattice wraps every `period` cells in x and y so the
// noise built on it tiles.
double lattice(int32_t x, int32_t y, int32_t period, uint32_t seed) {
    // Wraps negative coordinates too: x = -1 with period 8 gives 7. The corner x0 + 1 at the right
    // edge therefore hashes like x = 0, which makes the noise tile.
    x = ((x % period) + period) % period;
    y = ((y % period) + period) % period;
    uint32_t h = uint32_t(x) * 374761393u + uint32_t(y) * 668265263u + seed * 2246822519u;
    h = (h ^ (h >> 13)) * 1274126177u;
    h ^= h >> 16;
    // The low 24 bits divided by 0xFFFFFF give a value from 0 to 1 inclusive.
    return (h & 0xFFFFFF) / double(0xFFFFFF);
}

// Smoothstep maps 0 to 0, 0.5 to 0.5 and 1 to 1, with zero slope at both ends, so cell borders
// show no creases.
double smooth(double t) { return t * t * (3 - 2 * t); }

// Value noise at (x, y) in cells, tiling every `period` cells.
double noise(double x, double y, int32_t period, uint32_t seed) {
    // floor, not truncation, so negative coordinates fall into the cell below.
    const int32_t x0 = int32_t(std::floor(x)), y0 = int32_t(std::floor(y));
    const double fx = smooth(x - x0), fy = smooth(y - y0);
    const double a = lattice(x0, y0, period, seed), b = lattice(x0 + 1, y0, period, seed);
    const double c = lattice(x0, y0 + 1, period, seed), d = lattice(x0 + 1, y0 + 1, period, seed);
    // A bilinear blend of the four eased corner values.
    return (a * (1 - fx) + b * fx) * (1 - fy) + (c * (1 - fx) + d * fx) * fy;
}

// Several octaves of tiling noise over a square picture of `size` pixels, 0..1.
double fractal(double x, double y, int32_t size, int32_t cells, uint32_t seed, int octaves = 4) {
    double sum = 0, weight = 0, amp = 1;
    for (int o = 0; o < octaves; ++o) {
        // Each octave doubles the period: cells 8 gives 8, 16, 32 and 64. Scaling x by period/size
        // makes the picture span exactly period cells, so every octave tiles across it. Amplitudes
        // 1, 0.5, 0.25 and 0.125 sum to 1.875, and dividing by that keeps the result within 0..1.
        const int32_t period = cells << o;
        sum += amp * noise(x * period / size, y * period / size, period, seed + uint32_t(o));
        weight += amp;
        amp *= 0.5;
    }
    return sum / weight;
}

Rgb mix(Rgb a, Rgb b, double t) {
    return {a.r + (b.r - a.r) * t, a.g + (b.g - a.g) * t, a.b + (b.b - a.b) * t};
}
Rgb scale(Rgb a, double s) { return {a.r * s, a.g * s, a.b * s}; }

// The side of every texture and of each flame frame.
constexpr int32_t kTex = 128;

Picture bricks() {
    Picture p(kTex, kTex);
    for (int32_t y = 0; y < kTex; ++y) {
        for (int32_t x = 0; x < kTex; ++x) {
            const int32_t row = y / 16;
            // Rows are 16 px high and bricks 32 px wide; odd rows shift by 16 px, half a brick.
            const int32_t bx = (x + (row % 2) * 16) % 32;
            // Two-pixel mortar lines run along the top of each row and the left of each brick.
            const bool mortar = y % 16 < 2 || bx < 2;
            // The shifted x reaches at most (127 + 16) / 32 = 4, so the row * 5 term gives each
            // brick in a row its own id for the tint hash.
            const int32_t brick = ((x + (row % 2) * 16) / 32) + row * 5;
            const double n = fractal(x, y, kTex, 8, 11);
            // A huge period means the hash never wraps here; the tint ranges from 0.85 to 1.15.
            const double tint = 0.85 + 0.3 * lattice(brick, row, 1 << 20, 3);
            p.at(x, y) = mortar ? scale(Rgb{0.62, 0.6, 0.55}, 0.8 + 0.3 * n)
                                : scale(Rgb{0.62, 0.25, 0.16}, tint * (0.75 + 0.4 * n));
        }
    }
    return p;
}

Picture stone() {
    Picture p(kTex, kTex);
    for (int32_t y = 0; y < kTex; ++y) {
        for (int32_t x = 0; x < kTex; ++x) {
            const int32_t row = y / 32;
            // Stone rows are 32 px high and blocks 64 px wide, with odd rows offset by 24 px.
            const int32_t sx = (x + (row % 2) * 24) % 64;
            const bool joint = y % 32 < 2 || sx < 2;
            const double n = fractal(x, y, kTex, 4, 21, 5);
            const double block = 0.85 + 0.25 * lattice((x + (row % 2) * 24) / 64, row, 1 << 20, 7);
            p.at(x, y) = joint ? Rgb{0.2, 0.2, 0.22}
                               : scale(Rgb{0.55, 0.55, 0.52}, block * (0.7 + 0.5 * n));
        }
    }
    return p;
}

Picture planks() {
    Picture p(kTex, kTex);
    for (int32_t y = 0; y < kTex; ++y) {
        for (int32_t x = 0; x < kTex; ++x) {
            const int32_t board = x / 16;
            // Each 16-px board starts with a single dark column.
            const bool gap = x % 16 == 0;
            // The grain is a sine along y bent by noise, with its phase shifted by 1.7 per board
            // so neighbouring boards differ; grain from 0..1 picks between dark and light wood.
            const double grain = 0.5 + 0.5 * std::sin((y * 0.3 + 6 * fractal(x, y, kTex, 4, 31)) +
                                                      board * 1.7);
            const double tint = 0.85 + 0.25 * lattice(board, 0, 1 << 20, 5);
            p.at(x, y) = gap ? Rgb{0.15, 0.08, 0.04}
                             : scale(mix(Rgb{0.55, 0.36, 0.2}, Rgb{0.7, 0.5, 0.3}, grain), tint);
        }
    }
    return p;
}

Picture ceiling() {
    Picture p(kTex, kTex);
    for (int32_t y = 0; y < kTex; ++y) {
        for (int32_t x = 0; x < kTex; ++x) {
            const double n = fractal(x, y, kTex, 8, 41);
            // Beams 12 px wide at both edges meet into one 24 px beam when the texture repeats.
            const bool beam = x < 12 || x >= kTex - 12;
            p.at(x, y) = beam ? scale(Rgb{0.35, 0.22, 0.12}, 0.8 + 0.3 * n)
                              : scale(Rgb{0.78, 0.76, 0.7}, 0.8 + 0.25 * n);
        }
    }
    return p;
}

Picture grass() {
    Picture p(kTex, kTex);
    for (int32_t y = 0; y < kTex; ++y) {
        for (int32_t x = 0; x < kTex; ++x) {
            const double n = fractal(x, y, kTex, 16, 51, 3);
            // Gives each pixel its own brightness of 0.8 to 1.1, on top of the smooth patches from
            // n.
            const double blade = lattice(x, y, kTex, 53);
            p.at(x, y) = scale(mix(Rgb{0.15, 0.4, 0.1}, Rgb{0.35, 0.65, 0.2}, n), 0.8 + 0.3 * blade);
        }
    }
    return p;
}

// Four frames of a flame, 128 x 128 each, stacked; the mask is white where the flame is.
constexpr int32_t kFlameFrames = 4;

void flames(Picture& flame, Picture& mask) {
    for (int32_t f = 0; f < kFlameFrames; ++f) {
        for (int32_t y = 0; y < kTex; ++y) {
            for (int32_t x = 0; x < kTex; ++x) {
                // x = 0 gives -0.992 and x = 127 gives 0.992.
                const double u = (x - 63.5) / 64.0;          // -1 .. 1 across
                const double v = (kTex - 1 - y) / double(kTex);  // 0 at the bottom, 1 at the top
                // Shifting the sample 32 rows per frame gives each frame its own flicker.
                const double flicker = fractal(x, y + 32.0 * f, kTex, 4, 61, 3) - 0.5;
                // The flame narrows as it rises: 0.75 at the bottom, and at v = 0.75 it is 0.75 *
                // 0.5 * 0.8875, about 0.33.
                const double width = 0.75 * std::sqrt(std::max(0.0, 1.0 - v)) * (1.0 - 0.15 * v);
                const double sway = 0.15 * v * std::sin(f * 1.57 + v * 4.0);
                // Distance from the swaying centre line, in flame widths; the max guards against
                // dividing by zero at the top.
                const double d = std::fabs(u - sway + 0.25 * flicker) / std::max(width, 1e-6);
                // The v < 0.97 test turns off rows 0..2 of each frame; elsewhere heat is positive
                // only inside the flame.
                const double heat = v < 0.97 ? 1.0 - d : 0.0;
                Rgb c{0, 0, 0};
                bool on = heat > 0.0;
                // Heat above 0.6 runs from yellow to near white, and lower heat from red to
                // yellow; heat 0.3 lies halfway between red and yellow.
                if (on) c = heat > 0.6 ? mix(Rgb{1, 0.8, 0.2}, Rgb{1, 1, 0.85}, (heat - 0.6) / 0.4)
                                       : mix(Rgb{0.8, 0.1, 0.0}, Rgb{1, 0.8, 0.2}, heat / 0.6);
                flame.at(x, y + f * kTex) = c;
                mask.at(x, y + f * kTex) = on ? Rgb{1, 1, 1} : Rgb{0, 0, 0};
            }
        }
    }
}

// The sky all round: 720 pixels wide (two pixels per degree turned, so a whole turn wraps),
// a gradient with clouds that tile across the seam, and a line of hills at the bottom.
Picture backdrop() {
    constexpr int32_t w = 720, h = 240;
    Picture p(w, h);
    for (int32_t y = 0; y < h; ++y) {
        for (int32_t x = 0; x < w; ++x) {
            // t is 0 in the top row and 1 in the bottom row, so the sky pales toward the horizon.
            const double t = y / double(h - 1);
            Rgb sky = mix(Rgb{0.12, 0.3, 0.7}, Rgb{0.65, 0.8, 0.95}, t);
            // Halving x maps 720 pixels onto size 360, so the clouds tile across the seam.
            const double c = fractal(x * 0.5, y, w / 2, 6, 71, 5);
            // Clouds begin where c exceeds 0.55 and are fully white from about 0.84, then fade by
            // up to 60% toward the bottom.
            const double cloud = std::clamp((c - 0.55) * 3.5, 0.0, 1.0) * (1.0 - 0.6 * t);
            sky = mix(sky, Rgb{1, 1, 1}, cloud);
            // The hill line lies between 55 and 30 pixels above the bottom; every pixel below it
            // is ground.
            const double hill = h - 30 - 25 * fractal(x * 0.5, 0, w / 2, 3, 81, 3);
            p.at(x, y) = y > hill ? scale(Rgb{0.2, 0.35, 0.2}, 0.7 + 0.3 * fractal(x, y, w, 24, 91, 2))
                                  : sky;
        }
    }
    return p;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: make_maze_images OUT_DIR\n");
        return 2;
    }
    // The slash is appended so each file name can simply be added to the end.
    const std::string dir = std::string(argv[1]) + "/";
    std::error_code error;
    // The error_code form reports failure instead of throwing; if the folder cannot be made, the
    // first write fails and exits with 1.
    std::filesystem::create_directories(argv[1], error);
    Picture flame(kTex, kTex * kFlameFrames), mask(kTex, kTex * kFlameFrames);
    // Frames and mask are filled by one call, so they match pixel for pixel.
    flames(flame, mask);
    struct Item {
        const char* name;
        Picture picture;
    } items[] = {
        {"backdrop.bmp", backdrop()}, {"brick.bmp", bricks()},   {"stone.bmp", stone()},
        {"planks.bmp", planks()},     {"ceiling.bmp", ceiling()}, {"grass.bmp", grass()},
        {"flame.bmp", flame},         {"flamemask.bmp", mask},
    };
    for (Item& item : items) {
        // Stops at the first failure; files already written stay in place.
        if (!writeBmp(dir + item.name, item.picture)) {
            std::fprintf(stderr, "make_maze_images: cannot write %s%s\n", dir.c_str(), item.name);
            return 1;
        }
    }
    return 0;
}
