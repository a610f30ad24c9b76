#!/usr/bin/env bash
# Generates a small sample library with ffmpeg: three folders of short clips
# (one name in Chinese, one with an apostrophe) and two audio files.
# Usage: scripts/make-sample.sh DIR
set -euo pipefail
dir=${1:?usage: make-sample.sh DIR}
mkdir -p "$dir/开场" "$dir/middle" "$dir/ending" "$dir/audio"

clip() {  # path size rate seconds colour-source
  [ -f "$1" ] && return 0
  ffmpeg -nostdin -y -hide_banner -loglevel error \
    -f lavfi -i "$5=size=$2:rate=$3:duration=$4" \
    -f lavfi -i "sine=frequency=$((200 + RANDOM % 600)):sample_rate=44100:duration=$4" \
    -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 96k -shortest "$1"
}
clip "$dir/开场/海边日出.mp4" 320x240 30 2.5 testsrc2
clip "$dir/开场/intro 2.mp4" 320x240 30 2 testsrc
clip "$dir/middle/it's raining.mp4" 320x240 30 3 smptebars
clip "$dir/middle/city.mp4" 320x240 30 2 testsrc2
clip "$dir/middle/night.mov" 480x270 25 2 rgbtestsrc
clip "$dir/ending/logo.mp4" 320x240 30 1.5 testsrc
clip "$dir/ending/credits.mp4" 320x240 30 2 smptehdbars
for a in "theme:6" "背景音乐:5"; do
  name=${a%%:*}; secs=${a##*:}
  [ -f "$dir/audio/$name.mp3" ] || ffmpeg -nostdin -y -hide_banner -loglevel error \
    -f lavfi -i "sine=frequency=330:sample_rate=44100:duration=$secs" "$dir/audio/$name.mp3"
done
