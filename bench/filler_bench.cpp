// bench/filler_bench.cpp: the solid fillers on the fixed screen-space triangle sets.
//
// Each benchmark iteration draws one frame: the z-buffer is cleared (z variants), then every
// triangle of the set goes through the device's facing test, and the front faces through the
// render routine of the slot, as the screen stage hands them over. Counters:
//   pixels/s     covered pixels a frame (front faces, overdraw counted, by this library's
//                coverage, counted once by a plain pass) times frames a second
//   triangles/s  front-facing triangles drawn a second
// Run through bench/run.sh; bench/README.md holds the figures.
#include <benchmark/benchmark.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <memory>
#include <vector>

#include "core/device.h"
#include "kestrine.h"
#include "raster/driver.h"
#include "triangle_sets.h"

namespace {

// A display device without a display: the raster driver at one depth, the integer facing
// test, and one camera raster laid out as a screen device lays it out (rows padded to four
// bytes plus slack, one spare row) with the shared z-buffer covering it.
int32_t openBenchDevice(KsDeviceTable* table, void* argument, int32_t, KsOpenOption*) {
    ks::rasterState().rampBase = 1;
    if (KsRasterOpen(table, 0, 0, *static_cast<int32_t*>(argument), 23) == 0) {
        KsRasterClose();
        return 0;
    }
    table->isFrontFacing = KsRasterFacingTest;
    table->close = KsRasterClose;
    return -1;
}

class BenchScreen {
public:
    BenchScreen(int32_t width, int32_t height, int32_t depth) {
        const int32_t rowBytes = width * depth / 8;
        const int32_t stride = (rowBytes & ~3) + 4;
        pixels_.assign(static_cast<size_t>(stride) * (height + 1), 0);
        for (int32_t y = 0; y <= height; ++y) rows_.push_back(pixels_.data() + y * stride);
        KsImage& image = camera_.deviceImage;
        image = KsImage{pixels_.data(), width, height, depth, stride, nullptr, 0, rows_.data(), nullptr};
        camera_.raster = &image;
        camera_.noRasterGiven = -1;
        camera_.projection = KS_PROJECTION_PERSPECTIVE;
        camera_.viewportWidth = width;
        camera_.viewportHeight = height;
        ok_ = KsRasterAllocZBuffer(width, height + 1) != nullptr;
        if (ok_) KsDevice.beginUpdate(&camera_);
    }
    bool ok() const { return ok_; }
    const KsCamera& camera() const { return camera_; }

private:
    std::vector<uint8_t> pixels_;
    std::vector<uint8_t*> rows_;
    KsCamera camera_{};
    bool ok_ = false;
};

struct OpenDevice {
    explicit OpenDevice(int32_t depth) : ok(KsInstallDevice(openBenchDevice, &depth, 0, nullptr) != 0) {}
    ~OpenDevice() {
        if (KsDevice.close != nullptr) KsDevice.close();
    }
    bool ok;
};

const TriangleSet& triangleSet(const std::string& name) {
    static std::map<std::string, TriangleSet> sets;
    auto found = sets.find(name);
    if (found == sets.end()) found = sets.emplace(name, loadTriangleSet(name)).first;
    return found->second;
}

// Covered pixels of a frame by a plain pass: each front face drawn alone, flat, into a cleared
// box, and its pixels counted. Depends only on the set (coverage is the same at every depth).
int64_t coveredPixels(const std::string& name) {
    static std::map<std::string, int64_t> counts;
    if (auto found = counts.find(name); found != counts.end()) return found->second;
    const TriangleSet& set = triangleSet(name);
    int32_t depth = 8;
    OpenDevice device(depth);
    BenchScreen screen(set.width, set.height, depth);
    BenchPolygons polygons(set);
    const KsImage& image = screen.camera().deviceImage;
    int64_t total = 0;
    for (KsPolygon* p : polygons.polygons()) {
        if (KsDevice.isFrontFacing(p->vertices) == 0) continue;
        int32_t x0 = set.width, y0 = set.height, x1 = 0, y1 = 0;
        for (int32_t k = 0; k < 3; ++k) {
            x0 = std::min(x0, p->vertices[k]->sx >> 16);
            x1 = std::max(x1, p->vertices[k]->sx >> 16);
            y0 = std::min(y0, p->vertices[k]->sy >> 16);
            y1 = std::max(y1, p->vertices[k]->sy >> 16);
        }
        for (int32_t y = y0; y <= y1; ++y) std::memset(image.pixels + y * image.stride + x0, 0, size_t(x1 - x0 + 1));
        p->facetColor = 1;
        KsDevice.drawSolidFacet(p);
        for (int32_t y = y0; y <= y1; ++y) {
            const uint8_t* row = image.pixels + y * image.stride;
            total += std::count(row + x0, row + x1 + 1, uint8_t{1});
        }
    }
    counts[name] = total;
    return total;
}

// FNV-1a of the last frame's pixels (and z entries), so that runs of two builds can be seen
// to draw the same frames.
std::string frameHash(const KsCamera& camera, bool z) {
    const KsImage& image = camera.deviceImage;
    uint64_t h = 14695981039346656037u;
    auto mix = [&h](const uint8_t* p, size_t n) {
        for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 1099511628211u;
    };
    for (int32_t y = 0; y < image.height; ++y) {
        mix(image.pixels + y * image.stride, size_t(image.width) * size_t(image.depth / 8));
        if (z) mix(reinterpret_cast<const uint8_t*>(ks::zRowAt(ks::rasterState(), y)), size_t(image.width) * 2);
    }
    char text[17];
    std::snprintf(text, sizeof text, "%016llx", static_cast<unsigned long long>(h));
    return text;
}

// The shared benchmark texture (a binary 128 x 128 PPM) as a 24-bit image, converted by the
// device's image conversion into a texture of the driver's depth. Exits with status 2 when
// the file is missing or not such a PPM.
class BenchTexture {
public:
    BenchTexture() {
        const std::string path = benchDataFolder() + "/texture128.ppm";
        std::ifstream file(path, std::ios::binary);
        std::string magic;
        int32_t width = 0, height = 0, maximum = 0;
        file >> magic >> width >> height >> maximum;
        file.get();
        if (!file || magic != "P6" || width != 128 || height != 128 || maximum != 255) {
            std::fprintf(stderr, "filler_bench: %s is not a binary 128 x 128 PPM\n", path.c_str());
            std::exit(2);
        }
        KsImage* rgb = KsCreateImage(128, 128, 24);
        for (int32_t y = 0; rgb != nullptr && y < 128; ++y) {
            file.read(reinterpret_cast<char*>(rgb->pixels + y * rgb->stride), 128 * 3);
        }
        if (rgb == nullptr || !file) {
            std::fprintf(stderr, "filler_bench: cannot read %s\n", path.c_str());
            std::exit(2);
        }
        KsImage* raster = KsDevice.imageToRaster(rgb, 0);
        KsDestroyImage(rgb);
        texture_ = raster != nullptr ? KsCreateTextureFromImage(raster) : nullptr;
        if (texture_ == nullptr) {
            std::fprintf(stderr, "filler_bench: the texture could not be converted\n");
            std::exit(2);
        }
    }
    ~BenchTexture() { KsDestroyTexture(texture_); }
    BenchTexture(const BenchTexture&) = delete;
    BenchTexture& operator=(const BenchTexture&) = delete;
    KsTexture* get() const { return texture_; }

private:
    KsTexture* texture_ = nullptr;
};

enum class Shading { Flat, Gouraud, TexAffine, TexPerspective, TexAffineLit, TexPerspectiveLit };

bool textured(Shading shading) { return shading >= Shading::TexAffine; }
bool lit(Shading shading) { return shading == Shading::TexAffineLit || shading == Shading::TexPerspectiveLit; }
bool perspective(Shading shading) {
    return shading == Shading::TexPerspective || shading == Shading::TexPerspectiveLit;
}

const char* shadingName(Shading shading) {
    switch (shading) {
        case Shading::Flat: return "flat";
        case Shading::Gouraud: return "gouraud";
        case Shading::TexAffine: return "tex-affine";
        case Shading::TexPerspective: return "tex-persp";
        case Shading::TexAffineLit: return "tex-affine-lit";
        case Shading::TexPerspectiveLit: return "tex-persp-lit";
    }
    return "";
}

KsRenderRoutine routineFor(Shading shading, bool z) {
    switch (shading) {
        case Shading::Flat: return z ? KsDevice.drawSolidFacetZ : KsDevice.drawSolidFacet;
        case Shading::Gouraud: return z ? KsDevice.drawSolidVertexZ : KsDevice.drawSolidVertex;
        case Shading::TexAffine:
        case Shading::TexPerspective:
        case Shading::TexAffineLit:
        case Shading::TexPerspectiveLit: return z ? KsDevice.drawTexturedFacetZ : KsDevice.drawTexturedFacet;
    }
    return nullptr;
}

void drawFrames(benchmark::State& state, const std::string& name, int32_t depth, Shading shading, bool z) {
    const TriangleSet& set = triangleSet(name);
    const int64_t pixels = coveredPixels(name);
    OpenDevice device(depth);
    BenchScreen screen(set.width, set.height, depth);
    if (!device.ok || !screen.ok()) {
        state.SkipWithError("the raster driver could not be opened");
        return;
    }
    BenchPolygons polygons(set);
    const KsRenderRoutine routine = routineFor(shading, z);
    std::unique_ptr<BenchTexture> texture;
    if (textured(shading)) {
        // The perspective workloads ask for perspective-correct texturing, which the
        // perspective camera's column mask lets through. Lit ones are lit as the maze lights
        // its walls: facet light, each triangle at its own level (the set's flat red, scaled
        // to the levels below full light).
        texture = std::make_unique<BenchTexture>();
        const int32_t levels = KsDevice.shadeLevels;
        for (size_t i = 0; i < polygons.polygons().size(); ++i) {
            KsPolygon* p = polygons.polygons()[i];
            p->material.texture = texture->get();
            p->material.flags = (perspective(shading) ? KS_TEXMODE_FORESHORTEN : 0) |
                                (lit(shading) ? KS_TEXMODE_LIT : 0);
            if (lit(shading)) {
                const int32_t top = depth == 8 ? levels - 1 : 23;
                p->facetColor = p->material.color + set.triangles[i].r * top / 255;
            }
        }
    }
    const KsRect all{0, 0, set.width, set.height};
    int64_t front = 0;
    for (KsPolygon* p : polygons.polygons()) front += KsDevice.isFrontFacing(p->vertices);
    for (auto _ : state) {
        if (z) KsDevice.clearZRect(&all);
        for (KsPolygon* p : polygons.polygons()) {
            if (KsDevice.isFrontFacing(p->vertices)) routine(p);
        }
        benchmark::ClobberMemory();
    }
    state.SetLabel("frame " + frameHash(screen.camera(), z));
    state.counters["pixels/s"] = benchmark::Counter(double(pixels), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["triangles/s"] = benchmark::Counter(double(front), benchmark::Counter::kIsIterationInvariantRate);
    state.counters["px/frame"] = double(pixels);
}

void registerAll() {
    struct Workload {
        const char* set;
        Shading shading;
        std::vector<bool> zs;
        const char* label;      // the set README's name when it differs from the shading's
    };
    const Workload workloads[] = {
        {"set640", Shading::Flat, {true, false}, nullptr},
        {"set640", Shading::Gouraud, {true, false}, nullptr},
        {"set320", Shading::Flat, {true, false}, nullptr},
        {"set320", Shading::Gouraud, {true, false}, nullptr},
        {"set640", Shading::TexAffine, {true, false}, nullptr},
        {"set640", Shading::TexPerspective, {true, false}, nullptr},
        {"set320", Shading::TexAffine, {true}, "fill-320"},
        {"set640", Shading::TexAffineLit, {true, false}, nullptr},
        {"set640", Shading::TexPerspectiveLit, {true, false}, nullptr},
    };
    for (const Workload& w : workloads) {
        for (int32_t depth : {8, 16}) {
            for (bool z : w.zs) {
                const std::string label = std::string(w.label != nullptr ? w.label : shadingName(w.shading)) + "/" +
                                          w.set + "/" + std::to_string(depth) + "bit/" + (z ? "z" : "noz");
                const std::string name = w.set;
                const Shading shading = w.shading;
                benchmark::RegisterBenchmark(label.c_str(), [=](benchmark::State& state) {
                    drawFrames(state, name, depth, shading, z);
                })->Unit(benchmark::kMillisecond);
            }
        }
    }
}

}  // namespace

int main(int argc, char** argv) {
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    registerAll();
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
