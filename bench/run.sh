#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release, -O2) and runs one of them.
#   bench/run.sh [benchmark options, e.g. --benchmark_filter=flat]    the fillers' benchmark
#   bench/run.sh maze [benchmark options]                             Halvenor's frames, headless
#   bench/run.sh build                                                builds both, runs nothing
# The triangle sets and the texture are read from bench/data/; nothing outside the repository
# is needed beyond the Debian packages scripts/deps.sh installs.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DKESTRINE_BENCH=ON -DKESTRINE_TESTS=OFF)
program=filler_bench
if [ "${1:-}" = "maze" ]; then
  program=maze_bench
  shift
fi
cmake -S . -B build-bench -G Ninja "${flags[@]}" >/dev/null
cmake --build build-bench --target filler_bench maze_bench
[ "${1:-}" = "build" ] && exit 0
exec "build-bench/bench/$program" "$@"
