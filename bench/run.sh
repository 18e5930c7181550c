#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release, -O2) and runs one of them.
#   bench/run.sh [benchmark options, e.g. --benchmark_filter=flat]    the fillers' benchmark
#   bench/run.sh maze [benchmark options]                             Halvenor's frames, headless
# The triangle sets are read from ../shared/bench beside the repository unless
# KESTRINE_BENCH_DATA names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DKESTRINE_BENCH=ON -DKESTRINE_TESTS=OFF)
if [ -n "${KESTRINE_BENCH_DATA:-}" ]; then
  flags+=("-DKESTRINE_BENCH_DATA=$KESTRINE_BENCH_DATA")
fi
program=filler_bench
if [ "${1:-}" = "maze" ]; then
  program=maze_bench
  shift
fi
cmake -S . -B build-bench -G Ninja "${flags[@]}" >/dev/null
cmake --build build-bench --target filler_bench maze_bench
exec "build-bench/bench/$program" "$@"
