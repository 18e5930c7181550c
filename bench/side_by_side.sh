#!/usr/bin/env bash
# Runs the fillers' and the maze benchmarks beside the peer programs, interleaved round by
# round on one pinned core, and writes every figure as a line of results.txt in the output
# folder, for bench/side_by_side.py to turn into same-round ratios.
#   bench/side_by_side.sh [ROUNDS] [CORE] [OUT] [BASE_BUILD]
# Everything it runs comes from this repository: the peers (llvmpipe through OSMesa, the SDL2
# software renderer) are built by bench/peers/build.sh into build-peers/ (installing their
# Debian packages when missing), the benchmarks by bench/run.sh into build-bench/, and both
# read or generate the workloads of bench/data/. ROUNDS defaults to 5, CORE to the last core,
# OUT to build-bench/side-by-side/. BASE_BUILD: another build-bench folder (for example one
# made from an earlier commit) whose maze benchmark runs beside this one's.
set -euo pipefail
absolute() { case "$1" in /*) echo "$1" ;; *) echo "$PWD/$1" ;; esac; }
rounds=${1:-5} core=${2:-$(($(nproc) - 1))} out=${3:-} base=${4:-}
[ -n "$out" ] && out=$(absolute "$out")
[ -n "$base" ] && base=$(absolute "$base")
cd "$(dirname "$0")/.."
[ -n "$out" ] || out=$PWD/build-bench/side-by-side
peers=$(bench/peers/build.sh | tail -n 1)
bench/run.sh build
build=build-bench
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
