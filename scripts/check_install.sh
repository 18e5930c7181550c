#!/usr/bin/env bash
# Uses Kestrine as a program outside this tree would, and checks the frame it renders:
#   1. installs the library into a temporary prefix (cmake --install) and builds examples/
#      against it through find_package(Kestrine), then once more through pkg-config;
#   2. builds examples/ with Kestrine as a subproject (add_subdirectory) and checks that only
#      the library is built then: no tests, demos or tools;
#   3. builds it once more with the package's window host (Kestrine::window);
#   4. runs each program headless at 8 bits and, through a DOSKS.INI with depth=16, at 16
#      bits, and checks its frames: 320 x 200, not blank, the same from every build, and the
#      16-bit frame's background the camera's back colour; and that none but the last links
#      SDL2;
#   5. compiles a file that includes the installed kestrine.h as C++17 with -Wpedantic -Werror
#      (with g++, and with clang++ too when it is installed).
# Usage: scripts/check_install.sh [BUILD_DIR]   (installs from BUILD_DIR when given, e.g. the
#        build/ that test.sh made; else configures and builds the library on its own)
# CMAKE_BUILD_PARALLEL_LEVEL sets the builds' jobs (default: the machine's cores).
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
scripts/deps.sh
root=$PWD
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
sdl_symbols() { nm "$1" | grep -c ' U SDL_' || true; }   # SDL2 functions the program calls
quiet() {   # runs a build step, showing its output only when it fails
  if ! "$@" > "$work/step.log" 2>&1; then cat "$work/step.log"; echo "check_install: failed: $*"; exit 1; fi
}

build=${1:-}
if [ -z "$build" ]; then
  build=$work/library
  quiet cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESTRINE_TESTS=OFF -DKESTRINE_DEMOS=OFF
fi
# Everything the folder builds, as the install takes all of it: without tests and demos that
# is the library, the emulated PC and, when SDL2 is there, the window host.
quiet cmake --build "$build"
quiet cmake --install "$build" --prefix "$work/prefix"
echo "check_install: installed into a temporary prefix:"
(cd "$work/prefix" && find . -type f | sort | sed 's/^/  /')

# find_package
quiet cmake -S examples -B "$work/package" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix"
quiet cmake --build "$work/package"
# pkg-config
pcdir=$(dirname "$(find "$work/prefix" -name kestrine.pc)")
read -r -a pcflags <<< "$(PKG_CONFIG_PATH=$pcdir pkg-config --cflags --libs kestrine)"
quiet g++ -std=c++17 -Wall -Wextra -o "$work/render_pc" examples/render_to_file.cpp "${pcflags[@]}"
# The window host from the package: the same program with Kestrine::window linked beside the
# library (without a display it still runs headless).
mkdir -p "$work/window-src"
cat > "$work/window-src/CMakeLists.txt" <<CMAKE
cmake_minimum_required(VERSION 3.25)
project(KestrineWindowCheck LANGUAGES CXX)
find_package(Kestrine REQUIRED COMPONENTS window)
add_executable(render_to_file "$root/examples/render_to_file.cpp")
target_link_libraries(render_to_file PRIVATE Kestrine::kestrine Kestrine::window)
CMAKE
quiet cmake -S "$work/window-src" -B "$work/window" -G Ninja -DCMAKE_PREFIX_PATH="$work/prefix"
quiet cmake --build "$work/window"
if [ "$(sdl_symbols "$work/window/render_to_file")" -eq 0 ]; then
  echo "check_install: Kestrine::window did not bring the window host in"; exit 1
fi
# As a subproject: only the library's targets besides the example.
quiet cmake -S examples -B "$work/subproject" -G Ninja -DKESTRINE_SOURCE_DIR="$root"
for target in kestrine_tests halvenor quorrel make_maze_images; do
  if [ "$(ninja -C "$work/subproject" -t targets all | grep -c "^$target:" || true)" -ne 0 ]; then
    echo "check_install: the subproject build has $target"; exit 1
  fi
done
quiet cmake --build "$work/subproject"

# The 16-bit mode: a DOSKS.INI in the folder KSHOME names.
mkdir -p "$work/depth16"
printf 'width=320\nheight=200\ndepth=16\n' > "$work/depth16/DOSKS.INI"

status=0
count=0
declare -A first=() colours=()
for program in "$work/package/render_to_file" "$work/render_pc" "$work/subproject/render_to_file" \
               "$work/window/render_to_file"; do
  count=$((count + 1))
  for depth in 8 16; do
    frame="$work/frame$count-$depth.ppm"
    home=.
    [ "$depth" = 16 ] && home=$work/depth16
    if ! (cd examples && env -u DISPLAY -u WAYLAND_DISPLAY KSHOME="$home" "$program" scene.ksx "$frame" > /dev/null); then
      echo "check_install: $program failed at $depth bits"; status=1; continue
    fi
    read -r width height colours[$depth] <<< "$(identify -format '%w %h %k' "$frame")"
    if [ "$width" != 320 ] || [ "$height" != 200 ] || [ "${colours[$depth]}" -lt 8 ]; then
      echo "check_install: $program wrote a ${width} x ${height} frame of ${colours[$depth]} colours at $depth bits"; status=1
    fi
    if [ -z "${first[$depth]:-}" ]; then first[$depth]=$frame
    elif ! cmp -s "${first[$depth]}" "$frame"; then echo "check_install: $program drew another frame at $depth bits"; status=1
    fi
  done
  if [ "$program" != "$work/window/render_to_file" ] && [ "$(sdl_symbols "$program")" -ne 0 ]; then
    echo "check_install: $program links SDL2"; status=1
  fi
done
# The 16-bit frame read as 5:6:5: its corner is the camera's back colour, (0, 0, 1/4), which
# reads (0, 0, 64) within one step of the 5-bit blue; channels read in the wrong places or
# bits would put it elsewhere.
read -r red green blue <<< "$(convert "${first[16]}" -format '%[fx:int(255*p{0,0}.r+0.5)] %[fx:int(255*p{0,0}.g+0.5)] %[fx:int(255*p{0,0}.b+0.5)]' info:)"
if [ "$red" != 0 ] || [ "$green" != 0 ] || [ "$blue" -lt 56 ] || [ "$blue" -gt 72 ]; then
  echo "check_install: the 16-bit frame's background is ($red, $green, $blue), not about (0, 0, 64)"; status=1
fi
[ $status -eq 0 ] && echo "check_install: 4 builds of examples/ (find_package, pkg-config, subproject, with the window host) each wrote the same 320 x 200 frame at 8 bits (${colours[8]} colours) and at 16 bits (${colours[16]} colours, background ($red, $green, $blue))"

# The installed header, as a program that asks for strict ISO C++17 includes it.
cat > "$work/pedantic.cpp" <<'CPP'
#include <kestrine.h>
int main() { return KsGetError(); }
CPP
for compiler in g++ clang++; do
  command -v "$compiler" > /dev/null || continue
  if ! "$compiler" -std=c++17 -Wall -Wextra -Wpedantic -Werror -I"$work/prefix/include" -c "$work/pedantic.cpp" \
       -o "$work/pedantic.o" 2> "$work/pedantic.log"; then
    cat "$work/pedantic.log"; echo "check_install: kestrine.h is not clean for $compiler -std=c++17 -Wpedantic -Werror"; status=1
  else
    echo "check_install: kestrine.h compiles clean with $compiler -std=c++17 -Wall -Wextra -Wpedantic -Werror"
  fi
done
exit $status
