#!/usr/bin/env bash
# Builds Clipweave and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, and, where the Windows
# dependencies are (scripts/windows/build-deps.sh), the Windows build and its
# packages under Wine.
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
if cw_have_win_qt && cw_have_win_ffmpeg; then
  cw_install_packages wine wine64 xvfb xdotool nsis zip unzip
  scripts/windows/package.sh build-win
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  tests/windows/check_windows.sh build-win/packages "$version" "$cw_win_ffmpeg/bin"
else
  echo "Windows tests skipped: no Windows Qt and ffmpeg.exe in $CLIPWEAVE_WIN_DEPS" \
    "(scripts/windows/build-deps.sh makes them)"
fi
