#!/usr/bin/env bash
# Builds the peer programs (llvmpipe through OSMesa, the SDL2 software renderer, the memory
# bandwidth reference) into build-peers/ at the top of the repository, installing Debian's
# libosmesa6-dev and libsdl2-dev first when they are missing. Then checks that the peers'
# workload generator still gives, byte for byte, the triangle sets and texture of bench/data/
# that filler_bench draws, so both sides draw the same triangles.
#   bench/peers/build.sh            prints the folder of the programs on its last line
# Not part of the test run or CI: bench/side_by_side.sh calls it.
set -euo pipefail
cd "$(dirname "$0")/../.."
root=$PWD
scripts/deps.sh libosmesa6-dev libsdl2-dev >&2
out=$root/build-peers
make -s -C bench/peers OUT="$out" >&2
check=$(mktemp -d)
trap 'rm -rf "$check"' EXIT
"$out/dump_workloads" "$check" > /dev/null
for file in set640.txt set320.txt texture128.ppm; do
  if ! cmp -s "$check/$file" "bench/data/$file"; then
    echo "bench/peers/build.sh: the peers' $file differs from bench/data/$file" >&2
    exit 1
  fi
done
echo "$out"
