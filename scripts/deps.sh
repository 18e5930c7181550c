#!/usr/bin/env bash
# Installs the Debian packages the build needs, when they are missing. apt-get's own output
# goes to a log that is shown only when the install fails.
# Usage: scripts/deps.sh [extra-package ...]
set -euo pipefail
packages=(cmake g++ ninja-build pkg-config libgtest-dev libbenchmark-dev libsdl2-dev xvfb imagemagick "$@")
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
export DEBIAN_FRONTEND=noninteractive
log=$(mktemp)
trap 'rm -f "$log"' EXIT
if ! { $sudo apt-get update -qq && $sudo apt-get install -y -qq "${missing[@]}"; } > "$log" 2>&1; then
  tail -n 40 "$log"
  echo "scripts/deps.sh: installing ${missing[*]} failed"
  exit 1
fi
echo "Installed: ${missing[*]}"
