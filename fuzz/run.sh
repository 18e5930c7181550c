#!/usr/bin/env bash
# Builds the fuzz targets with clang's libFuzzer (address and undefined-behaviour sanitizers)
# in build-fuzz/, writes the seed corpora, and runs each target for FUZZ_SECONDS (default 30).
# Installs clang first when it is missing. A crash, leak or failed check fails the run; what the
# fuzzer found is left in build-fuzz/findings/.
#   fuzz/run.sh                   the short run CI makes
#   FUZZ_SECONDS=3600 fuzz/run.sh  a longer one
# The job settings are test.sh's: CMAKE_BUILD_PARALLEL_LEVEL sets the build's jobs and
# CTEST_PARALLEL_LEVEL how many targets run at once (the rest wait their turn); each defaults
# to the machine's cores.
set -euo pipefail
cd "$(dirname "$0")/.."
export CMAKE_BUILD_PARALLEL_LEVEL=${CMAKE_BUILD_PARALLEL_LEVEL:-$(nproc)}
at_once=${CTEST_PARALLEL_LEVEL:-$(nproc)}
if ! [[ "$at_once" =~ ^[1-9][0-9]*$ ]]; then
  echo "fuzz/run.sh: CTEST_PARALLEL_LEVEL must be a positive number of targets, not \"$at_once\""
  exit 2
fi
# The build's packages and clang, through the same installer as test.sh (sudo when not root).
scripts/deps.sh clang
# libFuzzer's runtime comes in a package of its own that clang only recommends.
if ! ls "$(clang++ -print-resource-dir)"/lib/linux/libclang_rt.fuzzer-*.a >/dev/null 2>&1; then
  scripts/deps.sh "libclang-rt-$(clang++ -dumpversion | cut -d. -f1)-dev"
fi
seconds=${FUZZ_SECONDS:-30}
dir=build-fuzz
CC=clang CXX=clang++ cmake -S . -B "$dir" -G Ninja -DKESTRINE_FUZZ=ON -DKESTRINE_TESTS=OFF -DKESTRINE_DEMOS=OFF >/dev/null
targets=(fuzz_script fuzz_shape fuzz_image fuzz_dos fuzz_round_trip)
cmake --build "$dir" --target "${targets[@]}" fuzz_seeds
corpus=$dir/corpus
rm -rf "$corpus" "$dir/findings"
mkdir -p "$dir/findings"
"$dir/fuzz/fuzz_seeds" "$corpus" demos/*/data/*.ksx
export KESTRINE_FUZZ_DATA="$PWD/$corpus/data;$PWD/demos/maze/data;$PWD/demos/viewer/data"
export KESTRINE_HOST=headless
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export LSAN_OPTIONS="suppressions=$PWD/tests/lsan-suppressions.txt:print_suppressions=0"
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# Target i starts once target i - at_once has ended: every target runs for the same time, so
# the oldest one running is the first to end.
pids=()
ok=()
finish() {
  if wait "${pids[$1]}"; then ok[$1]=1; else ok[$1]=0; fi
}
for i in "${!targets[@]}"; do
  if [ "$i" -ge "$at_once" ]; then finish $((i - at_once)); fi
  t=${targets[$i]}
  name=${t#fuzz_}
  mkdir -p "$dir/findings/$name" "$dir/work/$name"
  cp -r "$corpus/$name/." "$dir/work/$name/"
  "$dir/fuzz/$t" "$dir/work/$name" -max_total_time="$seconds" -max_len=65536 -rss_limit_mb=1024 -timeout=20 \
    -close_fd_mask=1 -artifact_prefix="$dir/findings/$name/" -print_final_stats=1 \
    >"$dir/findings/$name.log" 2>&1 &
  pids+=($!)
done
for i in "${!targets[@]}"; do
  if [ -z "${ok[$i]:-}" ]; then finish "$i"; fi
done
passed=0
failed=0
for i in "${!targets[@]}"; do
  log=$dir/findings/${targets[$i]#fuzz_}.log
  if [ "${ok[$i]}" -eq 1 ]; then
    echo "${targets[$i]}: $(grep -m1 -o 'stat::number_of_executed_units: *[0-9]*' "$log" | grep -o '[0-9]*$') runs, nothing found"
    passed=$((passed + 1))
  else
    echo "${targets[$i]}: FAILED"; tail -40 "$log"
    failed=$((failed + 1))
  fi
done
echo "fuzz: $passed passed, $failed failed"
[ "$failed" -eq 0 ]
