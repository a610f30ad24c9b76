#!/usr/bin/env bash
# Makes docs/clipweave-window.png: the window maximised on a 1366x768 screen
# (Xvfb with the openbox window manager) after a short run on the sample
# library. Needs xvfb, openbox and fonts-noto-cjk (installed when run as root).
set -euo pipefail
cd "$(dirname "$0")/.."

if [ "$(id -u)" = 0 ]; then
  for p in xvfb openbox fonts-noto-cjk; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" ||
      DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "$p" >/dev/null
  done
fi
CW_TARGETS="window_shot" scripts/setup.sh build

work=$(mktemp -d)
trap 'kill $(jobs -p) 2>/dev/null || true; rm -rf "$work"' EXIT
scripts/make-sample.sh "$work/sample" >/dev/null

display=:$((90 + RANDOM % 100))
Xvfb "$display" -screen 0 1366x768x24 -nolisten tcp >/dev/null 2>&1 &
sleep 1
DISPLAY=$display openbox >/dev/null 2>&1 &
sleep 1
DISPLAY=$display QT_QPA_PLATFORM=xcb CLIPWEAVE_SETTINGS="$work/settings.ini" \
  build/window_shot docs/clipweave-window.png "$work/out" \
  "$work/sample/开场" "$work/sample/middle" "$work/sample/ending"
echo "wrote docs/clipweave-window.png"
