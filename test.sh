#!/usr/bin/env bash
# Builds Kestrine and runs every test. Installs what is missing first.
#   ./test.sh              plain build in build/
#   ./test.sh --sanitize   address and undefined-behaviour sanitizers, in build-sanitize/
# CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs and CTEST_PARALLEL_LEVEL the tests run at
# once; each defaults to the machine's cores.
set -euo pipefail
cd "$(dirname "$0")"
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
export CTEST_PARALLEL_LEVEL=${CTEST_PARALLEL_LEVEL:-$(nproc)}
scripts/deps.sh
dir=build
flags=()
if [ "${1:-}" = "--sanitize" ]; then
  dir=build-sanitize
  flags=(-DKESTRINE_SANITIZE=ON)
fi
cmake -S . -B "$dir" -G Ninja "${flags[@]}"
cmake --build "$dir"
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
export KESTRINE_HOST=headless
ctest --test-dir "$dir" --output-on-failure
