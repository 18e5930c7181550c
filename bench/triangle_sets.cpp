// bench/triangle_sets.cpp: reading the triangle sets and building their screen polygons.
#include "triangle_sets.h"

#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>

#include "core/device.h"
#include "raster/driver.h"

namespace {

// Prints the message after the program's name and exits with status 2, so callers need no error
// path after it.
[[noreturn]] void fail(const std::string& message) {
    std::fprintf(stderr, "filler_bench: %s\n", message.c_str());
    std::exit(2);
}

// Perspective depth of a distance w between the near plane 1.0 and the far plane 10.0, as a
// camera with those planes projects it: inverse to the distance, 64 at the far plane and
// 32703 at the near one.
int32_t depthOf(double w) {
    // The depth falls off as 1 / w. For w = 2 it is 64 + 32639 × 0.4 / 0.9 ≈ 14570, and a w
    // outside 1..10 is clamped to the end values.
    const double depth = 64.0 + 32639.0 * (1.0 / w - 0.1) / 0.9;
    return static_cast<int32_t>(std::fmin(std::fmax(depth, 64.0), 32703.0));
}

KsColor colourOf(int32_t r, int32_t g, int32_t b) {
    // Scales 0..255 to 16.16 with integer division, so 255 gives 0x10000 and 128 gives 32896.
    return KsColor{r * 0x10000 / 255, g * 0x10000 / 255, b * 0x10000 / 255};
}

}  // namespace

std::string benchDataFolder() { return KESTRINE_BENCH_DATA; }

TriangleSet loadTriangleSet(const std::string& name) {
    const std::string path = benchDataFolder() + "/" + name + ".txt";
    std::ifstream file(path);
    if (!file) {
        fail("cannot read the triangle set " + path);
    }
    TriangleSet set;
    set.name = name;
    int64_t expected = -1;
    std::string line;
    int32_t lineNumber = 0;
    while (std::getline(file, line)) {
        ++lineNumber;
        if (line.empty() || line[0] == '#') continue;
        std::istringstream in(line);
        std::string word;
        in >> word;
        if (word == "screen") {
            in >> set.width >> set.height;
        } else if (word == "triangles") {
            in >> expected;
        } else {
            BenchTriangle t{};
            // The first word, the flat red, was already taken by `in`, so a new stream reads the
            // triangle line from its start.
            std::istringstream all(line);
            all >> t.r >> t.g >> t.b;
            for (BenchCorner& c : t.corners) all >> c.x >> c.y >> c.w >> c.r >> c.g >> c.b >> c.u >> c.v;
            if (!all) fail(path + ":" + std::to_string(lineNumber) + ": not a triangle line");
            for (const BenchCorner& c : t.corners) {
                // Width and height are the values read so far, so the screen line must come before
                // any triangle line. A corner may lie on the W or H border, and a NaN w fails too.
                if (c.x < 0 || c.x > set.width || c.y < 0 || c.y > set.height || !(c.w > 0)) {
                    fail(path + ":" + std::to_string(lineNumber) + ": corner outside the screen");
                }
            }
            set.triangles.push_back(t);
        }
        if (!in) fail(path + ":" + std::to_string(lineNumber) + ": bad header line");
    }
    // With no triangles line, expected stays -1 and never matches the count.
    if (set.width <= 0 || set.height <= 0 || expected != static_cast<int64_t>(set.triangles.size())) {
        fail(path + ": screen size or triangle count missing or wrong");
    }
    return set;
}

BenchPolygons::BenchPolygons(const TriangleSet& set) : vertices_(set.triangles.size() * 3) {
    const int32_t levels = KsDevice.shadeLevels;
    // calloc zeroes every field and leaves room for three vertex pointers after the polygon, which
    // the loop fills.
    const size_t bytes = sizeof(KsPolygon) + 3 * sizeof(KsVertex*);
    for (size_t i = 0; i < set.triangles.size(); ++i) {
        const BenchTriangle& t = set.triangles[i];
        auto* p = static_cast<KsPolygon*>(std::calloc(1, bytes));
        if (p == nullptr) fail("out of memory");
        p->material.opacity = 255;
        p->vertexCount = 3;
        p->parent = p;
        const KsColor colour = colourOf(t.r, t.g, t.b);
        p->material.color = KsDevice.colorToPixel(&colour);
        // The facet lit at the level that shows the colour as it is: the middle of an 8-bit
        // ramp, level 24 of the 16-bit table.
        p->facetColor = p->material.color + (ks::rasterState().depth == 8 ? levels / 2 : 24);
        for (int32_t k = 0; k < 3; ++k) {
            const BenchCorner& c = t.corners[k];
            // vertices_ is sized once in the initialiser and never grows, so the addresses stored
            // in the polygons stay valid.
            KsVertex& v = vertices_[i * 3 + static_cast<size_t>(k)];
            v.sx = c.x << 16;
            v.sy = c.y << 16;
            v.depth = depthOf(c.w);
            v.cz = static_cast<KsFixed>(c.w * 65536.0);
            // v goes in the high half and u in the low half, each 8.8; u = 128 becomes 0x8000.
            v.uv = static_cast<uint32_t>(c.v * 256) << 16 | static_cast<uint32_t>(c.u * 256);
            // Computed in 64 bits; r = 255 gives (levels - 1) << 16.
            v.luminance = static_cast<int32_t>(int64_t{c.r} * ((levels - 1) << 16) / 255);
            p->vertices[k] = &v;
        }
        polygons_.push_back(p);
    }
}

BenchPolygons::~BenchPolygons() {
    // Only the calloc'd polygons are freed here; the vertex records go with vertices_.
    for (KsPolygon* p : polygons_) std::free(p);
}
