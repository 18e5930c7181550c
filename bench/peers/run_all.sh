#!/bin/sh
# Runs every peer figure ROUNDS times (default 7), interleaved round by round
# (so slow drift of a shared machine hits all configurations alike), then
# prints medians and same-round ratios.
# usage: bench/peers/run_all.sh [ROUNDS] [OUTFILE]   (OUTFILE default build-peers/results/raw.txt)
#        QUICK=1 bench/peers/run_all.sh 1            (main table only, no extras)
# The programs are built (build.sh) into build-peers/ at the top of the repository and run
# from there.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
bin=$("$here/build.sh" | tail -n 1)
R=${1:-7}
OUT=${2:-$bin/results/raw.txt}
case "$OUT" in /*) ;; *) OUT=$PWD/$OUT ;; esac
cd "$bin"
mkdir -p "$(dirname "$OUT")"
: >"$OUT"

LP="env GALLIUM_DRIVER=llvmpipe LP_NUM_THREADS=0"
LPMT="env GALLIUM_DRIVER=llvmpipe"          # llvmpipe default: one thread per core
SP="env GALLIUM_DRIVER=softpipe"
SD="env SDL_VIDEODRIVER=dummy"

echo "# $(date -u +%Y-%m-%dT%H:%M:%SZ) $(nproc) cores; $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2)" >>"$OUT"

# Untimed check pass: renderer strings and coverage cross-checks.
for w in flat tex-persp fill-320; do
    $LP ./osmesa_bench $w --check --frames 1 --warmup 0 | grep -E '^(GL_RENDERER|CHECK)' >>"$OUT"
    $SP ./osmesa_bench $w --check --frames 1 --warmup 0 | grep -E '^(GL_RENDERER|CHECK)' >>"$OUT"
done
for w in flat fill-320; do
    $SD ./sdl_bench $w --check --frames 1 --warmup 0 | grep -E '^(SDL|CHECK)' >>"$OUT"
done

r=1
while [ "$r" -le "$R" ]; do
    echo "ROUND $r" >>"$OUT"
    echo "round $r/$R" >&2
    ./membw >>"$OUT"
    for w in flat gouraud tex-affine tex-persp fill-320; do
        $LP ./osmesa_bench $w | grep '^RESULT' >>"$OUT"
        $SP ./osmesa_bench $w | grep '^RESULT' >>"$OUT"
        if [ "$w" != tex-persp ]; then
            $SD ./sdl_bench $w | grep '^RESULT' >>"$OUT"
        fi
    done
    if [ "${QUICK:-0}" != 1 ]; then
        # extras: what moves the figures
        $LP ./osmesa_bench flat --cullall | grep '^RESULT' >>"$OUT"         # no raster: geometry floor
        $LP ./osmesa_bench flat --fmt 8888 | grep '^RESULT' >>"$OUT"        # RGBA8888 + Z24
        $LP ./osmesa_bench tex-affine --nodepth | grep '^RESULT' >>"$OUT"   # like SDL: no z-buffer
        $LP ./osmesa_bench fill-320 --nodepth | grep '^RESULT' >>"$OUT"
        $LPMT ./osmesa_bench flat | grep '^RESULT' >>"$OUT"                 # multi-threaded llvmpipe
        $SD ./sdl_bench tex-affine --texfmt rgba | grep '^RESULT' >>"$OUT"  # SDL slow path
        $SD ./sdl_bench flat --bpp 8 | grep '^RESULT' >>"$OUT"              # 8-bit indexed surface
        $SD ./sdl_bench flat --bpp 32 | grep '^RESULT' >>"$OUT"
        $SD ./sdl_bench gouraud --bpp 8 --frames 2 --warmup 0 | grep '^RESULT' >>"$OUT"  # palette search per pixel
    fi
    r=$((r + 1))
done
python3 "$here/summarize.py" "$OUT"
