#!/usr/bin/env bash
# Builds Halvenor, the maze demo, and runs it. Installs what is missing first.
#   ./run-maze.sh                          in a window (SDL2); Escape ends it
#   KESTRINE_HOST=headless ./run-maze.sh   without a display (also when there is none): a
#                                          short scripted walk that writes its last frame to
#                                          build/halvenor.ppm
# The program runs in the folder the script was started from, so a DOSKS.INI there chooses the
# screen mode (or the one in the folder KSHOME names, when it is set). On the headless host
# KESTRINE_SCRIPT may name an input script of your own instead (README.md describes its lines).
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
(
  cd "$here"
  scripts/deps.sh
  cmake -S . -B build -G Ninja
  cmake --build build --target halvenor
)
program="$here/build/demos/maze/halvenor"
if [ -z "${KESTRINE_HOST:-}" ] && [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display: running headless"
  export KESTRINE_HOST=headless
fi
if [ "${KESTRINE_HOST:-}" = "headless" ] && [ -z "${KESTRINE_SCRIPT:-}" ]; then
  script=$(mktemp)
  trap 'rm -f "$script"' EXIT
  cat > "$script" <<SCRIPT
at 1 move 1 1
at 2 move 320 59
at 3 button left down
at 4 move 0 1
at 24 move 60 40
at 54 move -60 -40
at 62 dump $here/build/halvenor.ppm
at 63 key esc
limit 400
SCRIPT
  export KESTRINE_SCRIPT="$script"
  "$program"
  echo "The last frame is in build/halvenor.ppm"
else
  exec "$program"
fi
