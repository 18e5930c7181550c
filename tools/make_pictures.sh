#!/usr/bin/env bash
# Remakes the README's pictures of the demos, docs/pictures/halvenor.png and quorrel.png, from
# headless runs: each demo plays a short input script on the emulated PC, writes one frame as
# a PPM, and ImageMagick turns it into a PNG at twice the size.
# Usage: tools/make_pictures.sh      (builds the demos in build/, as ./test.sh and run-maze.sh do)
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/deps.sh
cmake -S . -B build -G Ninja > /dev/null
cmake --build build --target halvenor quorrel > /dev/null
out=docs/pictures
mkdir -p "$out"
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# picture NAME FRAME: the frame at twice its size, without dates in the file, so that a
# remade picture differs only where the demo drew otherwise.
picture() {
  convert "$2" -scale 200% -strip -define png:exclude-chunk=date,time "$out/$1.png"
  echo "make_pictures: $out/$1.png"
}

# run NAME PROGRAM [ARGUMENT ...]: the input script comes on standard input and must dump
# $work/NAME.ppm; the run ends at its Escape or at its frame limit.
run() {
  local name=$1
  shift
  cat > "$work/$name.txt"
  local status=0
  env -u DISPLAY -u WAYLAND_DISPLAY KESTRINE_HOST=headless KESTRINE_SCRIPT="$work/$name.txt" \
    "$@" > /dev/null || status=$?
  if [ ! -f "$work/$name.ppm" ]; then
    echo "make_pictures: $name wrote no frame (status $status)"
    exit 1
  fi
  picture "$name" "$work/$name.ppm"
}

# Halvenor: the scripted walk of run-maze.sh, forward into the maze and a turn; it leaves its
# last frame in build/halvenor.ppm.
env -u DISPLAY -u WAYLAND_DISPLAY -u KESTRINE_SCRIPT KESTRINE_HOST=headless ./run-maze.sh > /dev/null
picture halvenor build/halvenor.ppm

# Quorrel: the cube, set turning by a drag with the left button from its middle (the driver's
# first motion only sets its base; two mickeys a pixel across, one down).
run quorrel build/demos/viewer/quorrel demos/viewer/data/cube.ksx <<SCRIPT
at 0 move 2 1
at 0 move 320 88
at 3 button left down
at 5 move 30 12
at 7 button left up
at 9 move 200 60
at 30 dump $work/quorrel.ppm
at 31 key esc
limit 400
SCRIPT
