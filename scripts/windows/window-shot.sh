#!/usr/bin/env bash
# Makes docs/clipweave-window-windows.png: the Windows build's window under
# Wine, maximised on a 1366x768 screen (Xvfb with the openbox window manager)
# after a short run on the sample library, as docs/clipweave-window.png shows
# the Linux one, with the ffmpeg.exe the packages bring. Needs the Windows
# dependencies (scripts/windows/build-deps.sh); installs wine, xvfb, openbox and
# fonts-noto-cjk when run as root.
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$cw_repo"

cw_install_packages wine wine64 xvfb openbox fonts-noto-cjk
cw_have_win_ffmpeg || { echo "no ffmpeg.exe in $cw_win_ffmpeg/bin: run scripts/windows/build-deps.sh ffmpeg" >&2; exit 1; }
scripts/windows/package.sh build-win >/dev/null
cmake --build build-win --target window_shot >/dev/null

work=$(mktemp -d)
xvfb_pid=
cleanup() {
  WINEPREFIX=$work/prefix wineserver -k 2>/dev/null || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' build-win/CMakeCache.txt)
app=$work/Clipweave
cp -r "build-win/package/Clipweave-$version-win64" "$app"
cp build-win/window_shot.exe "$app/"
scripts/make-sample.sh "$work/sample" >/dev/null

export WINEPREFIX=$work/prefix WINEARCH=win64 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
wine wineboot -i >/dev/null 2>&1 || true
wineserver -w
display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
sleep 1
winpath() { printf 'Z:%s' "${1//\//\\}"; }
mkdir -p docs
CLIPWEAVE_SETTINGS=$(winpath "$work/settings.ini") CLIPWEAVE_CACHE_DIR=$(winpath "$work/cache") \
  DISPLAY=$display wine "$app/window_shot.exe" "$(winpath "$PWD/docs/clipweave-window-windows.png")" \
  "$(winpath "$work/out")" "$(winpath "$work/sample/开场")" "$(winpath "$work/sample/middle")" \
  "$(winpath "$work/sample/ending")"
echo "wrote docs/clipweave-window-windows.png"
