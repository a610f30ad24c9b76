#!/usr/bin/env bash
# Builds Clipweave and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build, its
# two packages and their tests under Wine, from the prebuilt Windows Qt and
# ffmpeg.exe beside the checkout (shared/win64, see scripts/windows/env.sh).
set -euo pipefail
cd "$(dirname "$0")/.."

# Each test program mostly runs one tiny ffmpeg at a time, which leaves
# cores idle, so the programs run side by side, one per core.
jobs=$(nproc 2>/dev/null || echo 2)

# lintian checks the Debian package the tests build; the plan tests run a
# Slurm job array on a Slurm of their own (munge, slurmctld, slurmd).
CW_EXTRA_PACKAGES="lintian munge slurmctld slurmd slurm-client" scripts/setup.sh build
(cd build && ctest --output-on-failure --parallel "$jobs")

scripts/setup.sh build-asan -DCLIPWEAVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
(
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd build-asan && ctest --output-on-failure --parallel "$jobs"
)

source scripts/windows/env.sh
if { cw_have_win_qt && cw_have_win_ffmpeg; } ||
  { [ -f "$CLIPWEAVE_QT_TARBALL" ] && [ -f "$CLIPWEAVE_FFMPEG_TARBALL" ]; }; then
  start=$SECONDS
  cw_install_packages "${cw_toolchain_packages[@]}" wine wine64 xvfb xdotool nsis zip unzip perl \
    librsvg2-bin imagemagick
  scripts/windows/build-deps.sh
  scripts/windows/package.sh build-win
  built=$SECONDS
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  tests/windows/check_windows.sh build-win/packages "$version"
  echo "Windows part: $((built - start)) s for the dependencies, the cross build and the packages," \
    "$((SECONDS - built)) s for the tests under Wine"
else
  echo "Windows tests skipped: no prebuilt Windows Qt and ffmpeg.exe in $CLIPWEAVE_WIN64_DIR and" \
    "none in $CLIPWEAVE_WIN_DEPS (scripts/windows/build-deps.sh makes them)"
fi
