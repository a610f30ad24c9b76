#!/usr/bin/env bash
# Builds Clipweave and runs every test: once in a normal build, once under
# AddressSanitizer and UndefinedBehaviorSanitizer, then the Windows build, its
# two packages and their tests under Wine, from the prebuilt Windows Qt and
# ffmpeg.exe beside the checkout (shared/win64, see scripts/windows/env.sh).
# The Windows checks mostly wait on Wine, so they run beside the Linux tests;
# their output is printed when they end. Each step's start is printed with
# the seconds since this script began.
set -euo pipefail
cd "$(dirname "$0")/.."

begun=$SECONDS
step() { echo "== $* (at $((SECONDS - begun)) s)"; }

# Each test program mostly runs one tiny ffmpeg at a time and waits for it,
# which leaves cores idle, so one more test runs than there are cores.
jobs=$(($(nproc 2>/dev/null || echo 2) + 1))
# Line tables are all a failing test's backtrace needs; full debug
# information costs a quarter of the compile time.
lines_only="-g1"

source scripts/windows/env.sh
windows=false
if { cw_have_win_qt && cw_have_win_ffmpeg; } ||
  { [ -f "$CLIPWEAVE_QT_TARBALL" ] && [ -f "$CLIPWEAVE_FFMPEG_TARBALL" ]; }; then
  windows=true
fi

# Every package of every step, in one apt-get call. lintian checks the
# Debian package the tests build; the plan tests run a Slurm job array on a
# Slurm of their own (munge, slurmctld, slurmd).
extra=(lintian munge slurmctld slurmd slurm-client)
if $windows; then
  extra+=("${cw_toolchain_packages[@]}" xz-utils wine wine64 xvfb xdotool nsis zip unzip perl
          librsvg2-bin imagemagick)
fi

step "Build"
CW_EXTRA_PACKAGES="${extra[*]}" scripts/setup.sh build \
  "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 $lines_only -DNDEBUG"

win_pid=
win_log=
stop_windows_checks() {
  if [ -n "$win_pid" ] && kill -0 "$win_pid" 2>/dev/null; then
    kill "$win_pid" 2>/dev/null || true
    WINEPREFIX=$PWD/build-win/packages/wine-prefix wineserver -k >/dev/null 2>&1 || true
  fi
}
trap stop_windows_checks EXIT
if $windows; then
  step "Windows build and packages"
  scripts/windows/build-deps.sh
  scripts/windows/package.sh build-win
  version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
  step "Windows checks under Wine, beside the Linux tests"
  win_log=build-win/windows-checks.log
  tests/windows/check_windows.sh build-win/packages "$version" >"$win_log" 2>&1 &
  win_pid=$!
else
  echo "Windows tests skipped: no prebuilt Windows Qt and ffmpeg.exe in $CLIPWEAVE_WIN64_DIR and" \
    "none in $CLIPWEAVE_WIN_DEPS (scripts/windows/build-deps.sh makes them)"
fi

step "Tests"
(cd build && ctest --output-on-failure --parallel "$jobs")

step "Build under AddressSanitizer and UndefinedBehaviorSanitizer"
# Only what the tests run: the window's program and the Debian package are
# checked in the normal build.
# Its tests copy the media fixtures the first run made rather than make them
# again.
CW_TARGETS="clipweave-cli test_base test_media test_render test_dedupe test_engine test_cli test_ui" \
  scripts/setup.sh build-asan -DCLIPWEAVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug \
  "-DCMAKE_CXX_FLAGS_DEBUG=$lines_only" "-DCLIPWEAVE_TEST_FIXTURES=$PWD/build/test-fixtures"
step "Tests under AddressSanitizer and UndefinedBehaviorSanitizer"
(
  export ASAN_OPTIONS=detect_leaks=0:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
  cd build-asan && ctest --output-on-failure --parallel "$jobs" --exclude-regex '^package$'
)

if [ -n "$win_pid" ]; then
  step "Waiting for the Windows checks"
  rc=0
  wait "$win_pid" || rc=$?
  win_pid=
  cat "$win_log"
  [ "$rc" = 0 ] || { echo "Windows checks failed (exit $rc)"; exit "$rc"; }
fi
step "All tests passed"
