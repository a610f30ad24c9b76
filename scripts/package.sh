#!/usr/bin/env bash
# Builds the Debian package clipweave_{version}_{arch}.deb: a release build of
# both programs with the desktop entry, icon and manual page.
# Usage: scripts/package.sh [BUILD_DIR]   (default: build-package; the .deb lands there)
set -euo pipefail
cd "$(dirname "$0")/.."

build_dir=${1:-build-package}
scripts/setup.sh "$build_dir" -DCMAKE_BUILD_TYPE=Release -DCLIPWEAVE_TESTS=OFF
(cd "$build_dir" && cpack -G DEB)
ls "$build_dir"/clipweave_*.deb
