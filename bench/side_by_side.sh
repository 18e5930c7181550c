#!/usr/bin/env bash
# Runs the fillers' and the maze benchmarks beside the peer programs, interleaved round by
# round on one pinned core, and writes every figure as a line of results.txt in the output
# folder, for bench/side_by_side.py to turn into same-round ratios.
#   bench/side_by_side.sh PEERS BUILD [BASE_BUILD] [ROUNDS] [CORE] [OUT]
# PEERS: a folder where the shared peer programs were built (osmesa_bench, sdl_bench; see the
# shared benchmark folder's peers/README.md); BUILD: a build-bench folder of this repository;
# BASE_BUILD: another build-bench (for example of main) whose maze benchmark runs beside.
set -euo pipefail
peers=$1 build=$2 base=${3:-} rounds=${4:-5} core=${5:-7} out=${6:-side-by-side}
mkdir -p "$out"
results="$out/results.txt"
: > "$results"
pin=(taskset -c "$core")
for round in $(seq 1 "$rounds"); do
  for w in flat gouraud tex-affine tex-persp fill-320; do
    for depth in "" --nodepth; do
      line=$(GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0 "${pin[@]}" "$peers/osmesa_bench" "$w" $depth 2>/dev/null | grep RESULT || true)
      echo "round=$round tag=llvmpipe${depth:+-nodepth} $line" >> "$results"
    done
    if [ "$w" != tex-persp ]; then
      line=$(SDL_VIDEODRIVER=dummy "${pin[@]}" "$peers/sdl_bench" "$w" 2>/dev/null | grep RESULT || true)
      echo "round=$round tag=sdl $line" >> "$results"
    fi
  done
  "${pin[@]}" "$build/bench/filler_bench" --benchmark_min_time=0.2 --benchmark_format=csv 2>/dev/null |
    { grep '^"' || true; } | sed "s/^/round=$round ours /" >> "$results"
  for b in "$build" $base; do
    "${pin[@]}" "$b/bench/maze_bench" --benchmark_min_time=0.5 --benchmark_format=csv 2>/dev/null |
      { grep '^"' || true; } | sed "s|^|round=$round maze=$b |" >> "$results"
  done
  echo "round $round done" >&2
done
