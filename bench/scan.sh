#!/usr/bin/env bash
# Times the construction of a 200-clip source library (clipweave-cli --scan)
# three ways, side by side in one run, and prints wall and CPU time with the
# ratios to the first:
#   (a) one probe after another, no cache (how every scan used to run);
#   (b) probes side by side, the cache empty (a first scan);
#   (c) the cache warm (every later scan of an unchanged library);
# then an estimate of 5000 outputs over the warm library. Two more rows show
# what the machine itself allows: the same ffprobe command run from the shell
# for every clip, (f1) one after another and (f2) as many at a time as (b)
# runs, so (f2)/(f1) is the best (b)/(a) this machine can give.
#
# Environment:
#   CLIPWEAVE_CLI  use this binary instead of building build-bench/clipweave-cli
#   BENCH_DIR      where the library and the logs go (default build-bench/scan)
#   ROUNDS         how many times (a), (b) and (c) are taken in turn (default 2)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-bench"
DATA="${BENCH_DIR:-$BUILD/scan}"
ROUNDS="${ROUNDS:-2}"

# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

# --- the library -------------------------------------------------------------
# Eight kinds of tiny clip (sizes, rates, with and without sound, rotated, a
# variable frame rate), copied into 4 folders of 50 files: 200 clips, each
# its own file, so the cache keeps 200 entries.
LIB="$DATA/lib"
if [[ ! -f "$LIB/.done" ]]; then
  echo "== generating $LIB" >&2
  rm -rf "$LIB"
  mkdir -p "$LIB/kinds"
  clip() {  # name, video source, extra arguments...
    local name="$1" src="$2"
    shift 2
    ffmpeg -nostdin -y -hide_banner -loglevel error -f lavfi -i "$src" "$@" \
      -c:v libx264 -preset ultrafast -pix_fmt yuv420p "$LIB/kinds/$name"
  }
  sine=(-f lavfi -i "sine=frequency=440:sample_rate=48000:duration=2" -c:a aac -shortest)
  clip k0.mp4 "testsrc2=size=160x120:rate=30:duration=2" "${sine[@]}"
  clip k1.mp4 "testsrc2=size=160x120:rate=25:duration=1.5"
  clip k2.mov "testsrc2=size=128x96:rate=30000/1001:duration=1" "${sine[@]}"
  # ffmpeg writes rotation metadata only when it copies the stream.
  clip plain.mp4 "testsrc2=size=160x120:rate=30:duration=2" "${sine[@]}"
  ffmpeg -nostdin -y -hide_banner -loglevel error -i "$LIB/kinds/plain.mp4" -c copy \
    -metadata:s:v:0 rotate=90 "$LIB/kinds/k3.mp4"
  rm "$LIB/kinds/plain.mp4"
  clip k4.mkv "testsrc2=size=96x64:rate=30:duration=1" -vf "select='not(eq(mod(n\,3)\,1))'" -fps_mode vfr
  clip k5.mp4 "testsrc2=size=320x180:rate=60:duration=0.5" "${sine[@]}"
  clip k6.mp4 "testsrc2=size=120x160:rate=24:duration=3"
  clip k7.mp4 "testsrc2=size=160x120:rate=30:duration=1" "${sine[@]}"
  kinds=("$LIB"/kinds/*)
  n=0
  for g in w x y z; do
    mkdir -p "$LIB/$g"
    for i in $(seq -w 0 49); do
      src="${kinds[$((n % ${#kinds[@]}))]}"
      cp "$src" "$LIB/$g/$g$i.${src##*.}"
      n=$((n + 1))
    done
  done
  touch "$LIB/.done"
fi
FOLDERS=("$LIB/w" "$LIB/x" "$LIB/y" "$LIB/z")

# --- timing ------------------------------------------------------------------
# `timed NAME command...` runs the command with stdout to $DATA/NAME.out and
# appends "wall user+sys" (the program and its children) to $DATA/NAME.times.
timed() {
  local name="$1"
  shift
  /usr/bin/time -f "%e %U %S" -o "$DATA/$name.t" "$@" >"$DATA/$name.out" 2>/dev/null
  awk '{ printf "%.3f %.3f\n", $1, $2 + $3 }' "$DATA/$name.t" >>"$DATA/$name.times"
}

CACHE="$DATA/cache"
rm -f "$DATA"/*.times
workers=$(awk 'BEGIN { n = '"$(nproc)"'; if (n < 2) n = 2; if (n > 8) n = 8; print n }')
# Every clip once, for xargs.
for g in "${FOLDERS[@]}"; do printf '%s\0' "$g"/*; done >"$DATA/clips.lst"
bare_probes=(xargs -0 -n 1 -a "$DATA/clips.lst" -P)
probe_args=(ffprobe -v error -print_format json -show_streams -show_format)
for r in $(seq 1 "$ROUNDS"); do
  echo "== round $r of $ROUNDS" >&2
  rm -rf "$CACHE"
  timed a env CLIPWEAVE_PROBE_WORKERS=1 CLIPWEAVE_CACHE_DIR="$CACHE" \
    "$CLI" --scan "${FOLDERS[@]}" --out "$DATA/out" --no-probe-cache
  timed b env CLIPWEAVE_CACHE_DIR="$CACHE" "$CLI" --scan "${FOLDERS[@]}" --out "$DATA/out"
  timed c env CLIPWEAVE_CACHE_DIR="$CACHE" "$CLI" --scan "${FOLDERS[@]}" --out "$DATA/out"
  for x in b c; do
    cmp -s "$DATA/a.out" "$DATA/$x.out" || { echo "($x) printed another library than (a)" >&2; exit 1; }
  done
  timed estimate env CLIPWEAVE_CACHE_DIR="$CACHE" "$CLI" --estimate "${FOLDERS[@]}" \
    --out "$DATA/out" --mode rand --output-count 5000 --unique-composition --pos-threshold 3
  timed f1 "${bare_probes[@]}" 1 "${probe_args[@]}"
  timed f2 "${bare_probes[@]}" "$workers" "${probe_args[@]}"
done
clips=$(grep -c '"uid"' "$DATA/a.out")
answer=$(grep '^\[预估\] 按当前设置' "$DATA/estimate.out" | tail -n 1 | sed 's/^\[预估\] //; s/ |  | .*//')

# --- the table ---------------------------------------------------------------
printf '\n%s clips, %s probe workers on %s cores, %s rounds\n' "$clips" "$workers" "$(nproc)" "$ROUNDS"
printf '%-44s %5s %9s %9s %8s %8s\n' "measurement" "round" "wall s" "cpu s" "wall/ref" "cpu/ref"
for r in $(seq 1 "$ROUNDS"); do
  read -r aw ac < <(sed -n "${r}p" "$DATA/a.times")
  read -r fw fc < <(sed -n "${r}p" "$DATA/f1.times")
  for x in a b c estimate f1 f2; do
    case $x in
      a) label="(a) one probe after another, no cache" ;;
      b) label="(b) side by side, cache empty" ;;
      c) label="(c) cache warm" ;;
      estimate) label="estimate of 5000 outputs, cache warm" ;;
      f1) label="(f1) bare ffprobe, one after another" ;;
      f2) label="(f2) bare ffprobe, $workers at a time" ;;
    esac
    read -r w c < <(sed -n "${r}p" "$DATA/$x.times")
    # The bare rows are measured against (f1), the program's against (a).
    if [[ $x == f* ]]; then bw=$fw bc=$fc; else bw=$aw bc=$ac; fi
    awk -v l="$label" -v r="$r" -v w="$w" -v c="$c" -v aw="$bw" -v ac="$bc" -v x="$x" 'BEGIN {
      if (x == "estimate") printf "%-44s %5s %9.3f %9.3f %8s %8s\n", l, r, w, c, "", ""
      else printf "%-44s %5s %9.3f %9.3f %7.3fx %7.3fx\n", l, r, w, c, w / aw, (ac > 0 ? c / ac : 0)
    }'
  done
done
printf 'estimate: %s\n' "$answer"
printf 'ref: (a) for the program rows, (f1) for the bare ffprobe rows\n'
printf 'targets: (b) wall <= 0.6x (a), (c) wall <= 0.05x (a), the estimate under 2 s\n'
printf 'machine floor for (b)/(a): (f2)/(f1)\n'
