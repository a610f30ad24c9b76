#!/usr/bin/env bash
# Cross-builds clipweave.exe and clipweave-cli.exe for 64-bit Windows with the
# CMake preset windows-mingw (cmake/mingw-w64.cmake), against the Windows Qt
# that scripts/windows/build-deps.sh made. Installs, as root, the MinGW-w64
# compilers and, for the programs' icon, librsvg2-bin and imagemagick.
# Usage: scripts/windows/build.sh [BUILD_DIR]   (default: build-win)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$cw_repo"

cw_install_packages "${cw_toolchain_packages[@]}" librsvg2-bin imagemagick
if ! cw_have_win_qt || [ ! -d "$CLIPWEAVE_WIN_DEPS/nlohmann-json/include/nlohmann" ]; then
  echo "No Windows dependencies in $CLIPWEAVE_WIN_DEPS: run scripts/windows/build-deps.sh qt first" >&2
  exit 1
fi
build_dir=${1:-build-win}
export CLIPWEAVE_WIN_DEPS
cmake --preset windows-mingw -B "$build_dir" >/dev/null
cmake --build "$build_dir" --target clipweave clipweave-cli
ls "$build_dir"/clipweave.exe "$build_dir"/clipweave-cli.exe
