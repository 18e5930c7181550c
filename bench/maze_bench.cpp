// bench/maze_bench.cpp: Halvenor's own frames, headless, as frames a second.
//
// The maze is set up as the program sets it up (InitMaze on the emulated PC, headless host,
// DOSKS.INI choosing the screen mode) and one benchmark iteration is a fixed walk through its
// corridors and rooms: from the start cell along the shortest open ways to a list of rooms
// and back, a tenth of a cell a frame, looking a cell ahead along the way. Each frame places
// the camera and then runs the program's own frame step (room animation, the three pieces,
// the crosshair and map, and the show into the emulated screen). Counter: frames/s over the
// CPU time of the walks. The label carries a hash of every frame of one walk (the camera's
// raster), taken once before the timed walks from the freshly set-up maze, so that two builds
// can be seen to draw the same frames.
//   maze_bench [Google Benchmark options]
#include <benchmark/benchmark.h>

#include <unistd.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <string>
#include <utility>
#include <vector>

#include "emulator.h"
#include "kestrine.h"
#include "maze.h"

namespace fs = std::filesystem;

namespace {

using Cell = std::pair<int32_t, int32_t>;   // row, column

constexpr KsFixed kEye = 0x4CCC;            // the program's eye height
constexpr int32_t kStepsPerCell = 10;       // a tenth of a cell a frame

// Rooms the walk visits in this order (a cell inside each), and then the start again.
constexpr std::array<Cell, 5> kRooms = {{{5, 15}, {10, 10}, {17, 7}, {5, 25}, {10, 23}}};

bool open(const MazeCell& from, int32_t dr, int32_t dc) {
    if (dr < 0) return (from.walls & MAZE_WALL_LOW_Z) == 0;
    if (dr > 0) return (from.walls & MAZE_WALL_HIGH_Z) == 0;
    if (dc < 0) return (from.walls & MAZE_WALL_LOW_X) == 0;
    return (from.walls & MAZE_WALL_HIGH_X) == 0;
}

// Shortest way through open sides from one cell to another, both ends included; empty when
// there is none.
std::vector<Cell> way(Cell from, Cell to) {
    std::vector<Cell> previous(size_t(kMazeRows * kMazeColumns), Cell{-1, -1});
    std::vector<bool> seen(size_t(kMazeRows * kMazeColumns), false);
    auto index = [](Cell c) { return size_t(c.first * kMazeColumns + c.second); };
    std::deque<Cell> queue{from};
    seen[index(from)] = true;
    constexpr int32_t kMoves[4][2] = {{-1, 0}, {1, 0}, {0, -1}, {0, 1}};
    while (!queue.empty()) {
        const Cell c = queue.front();
        queue.pop_front();
        if (c == to) break;
        for (const auto& m : kMoves) {
            const Cell n{c.first + m[0], c.second + m[1]};
            if (n.first < 0 || n.first >= kMazeRows || n.second < 0 || n.second >= kMazeColumns) continue;
            if (seen[index(n)] || MazeGrid[n.first][n.second].type == 0) continue;
            if (!open(MazeGrid[c.first][c.second], m[0], m[1])) continue;
            seen[index(n)] = true;
            previous[index(n)] = c;
            queue.push_back(n);
        }
    }
    if (!seen[index(to)]) return {};
    std::vector<Cell> cells;
    for (Cell c = to; c != from; c = previous[index(c)]) cells.push_back(c);
    cells.push_back(from);
    return {cells.rbegin(), cells.rend()};
}

// The eye positions of the walk (x, z of the cell centres, 16.16), one a frame.
struct WalkPoint {
    KsFixed x, z;
};

std::vector<WalkPoint> walkPoints() {
    Cell start{-1, -1};
    for (int32_t r = 0; r < kMazeRows; ++r) {
        for (int32_t c = 0; c < kMazeColumns; ++c) {
            if (MazeMap[r * kMazeColumns + c] == '@') start = {r, c};
        }
    }
    std::vector<Cell> cells{start};
    Cell at = start;
    std::vector<Cell> stops(kRooms.begin(), kRooms.end());
    stops.push_back(start);
    for (const Cell& stop : stops) {
        const std::vector<Cell> part = way(at, stop);
        if (part.empty()) continue;
        cells.insert(cells.end(), part.begin() + 1, part.end());
        at = stop;
    }
    std::vector<WalkPoint> points;
    for (size_t i = 0; i + 1 < cells.size(); ++i) {
        for (int32_t k = 0; k < kStepsPerCell; ++k) {
            const int64_t x0 = int64_t{cells[i].second} << 16, x1 = int64_t{cells[i + 1].second} << 16;
            const int64_t z0 = int64_t{cells[i].first} << 16, z1 = int64_t{cells[i + 1].first} << 16;
            points.push_back({static_cast<KsFixed>(x0 + (x1 - x0) * k / kStepsPerCell + 0x8000),
                              static_cast<KsFixed>(z0 + (z1 - z0) * k / kStepsPerCell + 0x8000)});
        }
    }
    return points;
}

// FNV-1a over the camera's raster.
void mixFrame(uint64_t& h) {
    const KsImage* image = KsGetCameraRaster(mazeCamera);
    if (image == nullptr || image->pixels == nullptr) return;
    for (int32_t y = 0; y < image->height; ++y) {
        const uint8_t* row = image->pixels + int64_t{y} * image->stride;
        for (int32_t i = 0; i < image->width * image->depth / 8; ++i) h = (h ^ row[i]) * 1099511628211u;
    }
}

// One walk: per frame the eye is placed, looks at the point a cell further along the way
// (the last point holds the view), and the program draws its frame.
void walk(const std::vector<WalkPoint>& points, uint64_t* hash) {
    for (size_t i = 0; i < points.size(); ++i) {
        const WalkPoint& p = points[i];
        const WalkPoint& ahead = points[std::min(points.size() - 1, i + kStepsPerCell)];
        KsSetCameraPosition(mazeCamera, p.x, kEye, p.z);
        if (ahead.x != p.x || ahead.z != p.z) KsPointCameraAt(mazeCamera, ahead.x, kEye, ahead.z);
        StepMazeFrame();
        if (hash != nullptr) mixFrame(*hash);
    }
}

std::string gProgram;                       // the built halvenor, whose folder holds the data

void runMaze(benchmark::State& state, int32_t width, int32_t height, int32_t depth) {
    char folder[] = "/tmp/maze-bench-XXXXXX";
    if (mkdtemp(folder) == nullptr) {
        state.SkipWithError("no temporary folder");
        return;
    }
    std::ofstream(fs::path(folder) / "DOSKS.INI")
        << "width=" << width << "\nheight=" << height << "\ndepth=" << depth << "\n";
    setenv("KSHOME", (std::string(folder) + "/").c_str(), 1);
    unsetenv("KSSHAPEPATH");
    PlatSelectHost(PLAT_HOST_HEADLESS);
    PlatResetMachine(PlatDefaultProfile());
    KsSetShapePath("", KS_SHAPE_PATH_SET);
    std::fflush(stdout);
    const int saved = dup(1);               // set-up texts would break the report
    if (std::FILE* null = std::freopen("/dev/null", "w", stdout); null == nullptr) return;
    const int32_t ready = InitMaze(gProgram.c_str());
    std::fflush(stdout);
    dup2(saved, 1);
    close(saved);
    fs::remove_all(folder);
    if (ready != 1) {
        state.SkipWithError("the maze could not be set up");
        return;
    }
    const std::vector<WalkPoint> points = walkPoints();
    uint64_t hash = 14695981039346656037u;
    walk(points, &hash);
    for (auto _ : state) walk(points, nullptr);
    DestroyMaze();
    char text[64];
    std::snprintf(text, sizeof text, "%zu frames a walk, frames %016llx", points.size(),
                  static_cast<unsigned long long>(hash));
    state.SetLabel(text);
    state.counters["frames/s"] =
        benchmark::Counter(double(points.size()), benchmark::Counter::kIsIterationInvariantRate);
}

}  // namespace

int main(int argc, char** argv) {
    gProgram = HALVENOR_PROGRAM;
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RegisterBenchmark("maze/320x200x8", [](benchmark::State& s) { runMaze(s, 320, 200, 8); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RegisterBenchmark("maze/640x480x16", [](benchmark::State& s) { runMaze(s, 640, 480, 16); })
        ->Unit(benchmark::kMillisecond);
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
