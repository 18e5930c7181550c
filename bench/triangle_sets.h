// bench/triangle_sets.h: the fixed screen-space triangle sets the fillers' benchmark draws,
// read from the shared benchmark data folder, and turned into screen polygons as the screen
// stage would hand them to a render routine.
#ifndef KESTRINE_BENCH_TRIANGLE_SETS_H
#define KESTRINE_BENCH_TRIANGLE_SETS_H

#include <cstdint>
#include <string>
#include <vector>

#include "kestrine.h"

// One corner as the set file gives it.
struct BenchCorner {
    int32_t x, y;               // whole pixels, inside 0..W and 0..H
    double w;                   // distance from the eye, 1.0 (near) to 10.0 (far)
    int32_t r, g, b;            // vertex colour 0..255
    int32_t u, v;               // texel coordinates 0..128
};

struct BenchTriangle {
    int32_t r, g, b;            // the triangle's flat colour 0..255
    BenchCorner corners[3];
};

struct TriangleSet {
    std::string name;           // "set640", "set320"
    int32_t width = 0, height = 0;
    std::vector<BenchTriangle> triangles;
};

// The folder the sets are read from (KESTRINE_BENCH_DATA at configure time).
std::string benchDataFolder();

// Reads <folder>/<name>.txt. On a missing or malformed file it prints what is wrong and
// exits with status 2: a benchmark without its workload measures nothing.
TriangleSet loadTriangleSet(const std::string& name);

// Screen polygons of a set for the currently open raster driver, one 3-vertex polygon per
// triangle with its own vertex records: sx, sy in 16.16, the perspective depth of w (64 far at
// w = 10 .. 32703 near at w = 1), camera depth w, texel coordinates u, v (8.8), luminance
// r / 255 of the shade levels, material colour and facet colour from the flat colour. Owns its
// records.
class BenchPolygons {
public:
    explicit BenchPolygons(const TriangleSet& set);
    ~BenchPolygons();
    BenchPolygons(const BenchPolygons&) = delete;
    BenchPolygons& operator=(const BenchPolygons&) = delete;

    const std::vector<KsPolygon*>& polygons() const { return polygons_; }

private:
    std::vector<KsVertex> vertices_;
    std::vector<KsPolygon*> polygons_;
};

#endif
