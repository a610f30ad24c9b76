#!/usr/bin/env bash
# The main job: builds Clipweave, generates a small sample library and makes
# a few real videos from it with the command-line tool.
set -euo pipefail
cd "$(dirname "$0")/.."

CW_TARGETS=clipweave-cli scripts/setup.sh build
sample=$PWD/sample
scripts/make-sample.sh "$sample/library"
out=$sample/videos
# The sample's own videos go each time: a folder that holds earlier outputs
# gets only compositions it does not have yet, and the sample is meant to
# show a whole run.
rm -rf "$out"
echo "Sample library: $sample/library"

build/clipweave-cli "$sample/library/开场" "$sample/library/middle" "$sample/library/ending" \
  --out "$out" --output-count 4 --enable-duration --target-sec 6 \
  --enable-xfade --xfade-sec 0.4 --folder-dedupe cycle --unique-composition \
  --preset veryfast > "$sample/run.log"

grep -E '^\[(开始|片单|完成|失败|错误|清理)\]' "$sample/run.log" || true
echo
echo "Full log: $sample/run.log"
echo "Videos in $out:"
ls -l "$out"/*.mp4
