#!/usr/bin/env bash
# Builds the benchmarks in build-bench/ (Release, -O2) and runs the fillers' benchmark.
#   bench/run.sh [benchmark options, e.g. --benchmark_filter=flat]
# The triangle sets are read from ../shared/bench beside the repository unless
# KESTRINE_BENCH_DATA names another folder.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
flags=(-DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG" -DKESTRINE_BENCH=ON -DKESTRINE_TESTS=OFF)
if [ -n "${KESTRINE_BENCH_DATA:-}" ]; then
  flags+=("-DKESTRINE_BENCH_DATA=$KESTRINE_BENCH_DATA")
fi
cmake -S . -B build-bench -G Ninja "${flags[@]}"
cmake --build build-bench --target filler_bench
exec build-bench/bench/filler_bench "$@"
