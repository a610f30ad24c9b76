#!/usr/bin/env bash
# Installs what Clipweave needs to build and test (when run as root on
# Debian), then configures and builds into the given folder.
# Usage: [CW_TARGETS="t1 t2"] [CW_EXTRA_PACKAGES="p1 p2"] scripts/setup.sh [BUILD_DIR] [extra cmake arguments...]
# Builds every target unless CW_TARGETS names some; CW_EXTRA_PACKAGES are
# installed along with the rest.
set -euo pipefail
cd "$(dirname "$0")/.."

# fonts-wqy-microhei: the window's captions are Chinese, and a machine without
# a Chinese font draws them as boxes of other sizes (the layout tests measure
# them, the sample's window shows them); this one is small and covers them.
packages=(cmake ninja-build g++ pkg-config qt6-base-dev qt6-qpa-plugins qt6-translations-l10n
          libqt6sql6-sqlite nlohmann-json3-dev libgtest-dev ffmpeg dpkg-dev file fonts-wqy-microhei)
# shellcheck disable=SC2206
packages+=(${CW_EXTRA_PACKAGES:-})
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  if [ "$(id -u)" = 0 ]; then
    echo "Installing: ${missing[*]}"
    export DEBIAN_FRONTEND=noninteractive
    apt-get update -qq
    apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
  else
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
    exit 1
  fi
fi

build_dir=${1:-build}
shift || true
# A fresh build compiles each target's files in a few batches (about half
# the time on two cores); pass -DCMAKE_UNITY_BUILD=OFF for quicker rebuilds
# of one changed file while working.
cmake -S . -B "$build_dir" -G Ninja -DCMAKE_UNITY_BUILD=ON "$@" >/dev/null
if [ -n "${CW_TARGETS:-}" ]; then
  # shellcheck disable=SC2086
  cmake --build "$build_dir" --target ${CW_TARGETS}
else
  cmake --build "$build_dir"
fi
