#!/usr/bin/env bash
# Times clipweave-cli on a generated library and prints one table:
#   (a) a run of 6 outputs with a 9 s target, against the same six outputs made
#       by one single-pass ffmpeg command each (the lower bound), and the ratio;
#   (b) constructing an assembler (--scan) over 200 clips, per clip;
#   (c) an estimate of 5000 outputs with uniqueness and position dedupe on.
#
# Environment:
#   CLIPWEAVE_CLI  use this binary instead of building build-bench/clipweave-cli
#   BENCH_DIR      where the libraries and outputs go (default build-bench/data)
#   PRESET, CRF    encoder settings of both sides of (a) (default medium, 18:
#                  the window's defaults)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-bench"
DATA="${BENCH_DIR:-$BUILD/data}"
PRESET="${PRESET:-medium}"
CRF="${CRF:-18}"

# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

now() { date +%s.%N; }
elapsed() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.2f", b - a }'; }

# A cache of our own, empty at the start: (b) is a first scan, and the user's
# cache is left alone.
export CLIPWEAVE_CACHE_DIR="$DATA/probe-cache"
rm -rf "$CLIPWEAVE_CACHE_DIR"

# --- libraries --------------------------------------------------------------
# 3 folders x 6 clips of 3 s, 1280x720, 30 fps, with sound; made once.
LIB="$DATA/lib720"
if [[ ! -f "$LIB/.done" ]]; then
  echo "== generating $LIB" >&2
  rm -rf "$LIB"
  for g in a b c; do
    mkdir -p "$LIB/$g"
    for i in 0 1 2 3 4 5; do
      ffmpeg -nostdin -y -hide_banner -loglevel error \
        -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=3" \
        -f lavfi -i "sine=frequency=$((220 + 110 * i)):sample_rate=48000:duration=3" \
        -c:v libx264 -preset ultrafast -pix_fmt yuv420p -c:a aac -b:a 128k -shortest \
        "$LIB/$g/$g$i.mp4"
    done
  done
  touch "$LIB/.done"
fi

# 200 clips in 4 folders of 50: links to the clips above (the probes cost the
# same, the disk does not fill up).
MANY="$DATA/lib200"
if [[ ! -f "$MANY/.done" ]]; then
  echo "== linking $MANY" >&2
  rm -rf "$MANY"
  srcs=("$LIB"/*/*.mp4)
  n=0
  for g in w x y z; do
    mkdir -p "$MANY/$g"
    for i in $(seq -w 0 49); do
      src="${srcs[$((n % ${#srcs[@]}))]}"
      ln "$src" "$MANY/$g/$g$i.mp4" 2>/dev/null || cp "$src" "$MANY/$g/$g$i.mp4"
      n=$((n + 1))
    done
  done
  touch "$MANY/.done"
fi

# --- (a) a run against the single-pass lower bound ---------------------------
RUN_OUT="$DATA/run_out"
rm -rf "$RUN_OUT"
echo "== (a) clipweave-cli: 6 outputs of 9 s" >&2
t0=$(now)
"$CLI" "$LIB/a" "$LIB/b" "$LIB/c" --out "$RUN_OUT" --output-count 6 \
  --enable-duration --target-sec 9 --preset "$PRESET" --crf "$CRF" \
  >"$DATA/run.log" 2>/dev/null
t1=$(now)
run_sec=$(elapsed "$t0" "$t1")
made=$(grep -c '^\[完成\] 输出：' "$DATA/run.log" || true)

# The plan of every finished output, from the segment commands in the log:
# one line per output, "out_path<TAB>clip@seconds<TAB>...", each segment's
# length from the frames it is cut to ("trim=end_frame=N" at 30 fps).
PLANS="$DATA/plans.tsv"
awk -v sep="------------------------------------------------" '
  $0 == sep { segs = "" }
  /^CMD> / && /\/~transcoded\/part_/ {
    clip = ""; cut = ""
    for (i = 1; i <= NF; i++) {
      if ($i == "-i") clip = $(i + 1)
      if (match($i, /trim=end_frame=[0-9]+/))
        cut = sprintf("%.3f", substr($i, RSTART + 15, RLENGTH - 15) / 30)
    }
    segs = segs "\t" clip (cut != "" ? "@" cut : "")
  }
  /^\[完成\] 输出：/ { sub(/^\[完成\] 输出：/, ""); print $0 segs }
' "$DATA/run.log" >"$PLANS"

BOUND_OUT="$DATA/bound_out"
rm -rf "$BOUND_OUT"
mkdir -p "$BOUND_OUT"
norm="scale=1280:720:force_original_aspect_ratio=decrease,pad=1280:720:(ow-iw)/2:(oh-ih)/2:color=black,fps=30"
echo "== (a) lower bound: one ffmpeg command per output" >&2
t0=$(now)
k=0
while IFS=$'\t' read -r out_path segs; do
  k=$((k + 1))
  IFS=$'\t' read -r -a seg_list <<<"$segs"
  args=()
  graph=""
  pads=""
  for j in "${!seg_list[@]}"; do
    seg="${seg_list[$j]}"
    clip="${seg%@*}"
    if [[ "$seg" == *@* ]]; then args+=(-t "${seg##*@}"); fi
    args+=(-i "$clip")
    graph+="[$j:v]$norm[v$j];[$j:a]aresample=48000[a$j];"
    pads+="[v$j][a$j]"
  done
  graph+="${pads}concat=n=${#seg_list[@]}:v=1:a=1[v][a]"
  ffmpeg -nostdin -y -hide_banner -loglevel error "${args[@]}" -filter_complex "$graph" \
    -map "[v]" -map "[a]" -c:v libx264 -preset "$PRESET" -crf "$CRF" -pix_fmt yuv420p \
    -c:a aac -b:a 192k -ar 48000 -movflags +faststart "$BOUND_OUT/bound_$k.mp4"
done <"$PLANS"
t1=$(now)
bound_sec=$(elapsed "$t0" "$t1")
ratio=$(awk -v a="$run_sec" -v b="$bound_sec" 'BEGIN { if (b > 0) printf "%.2f", a / b; else print "n/a" }')

# --- (b) construction over 200 clips -----------------------------------------
echo "== (b) construction over 200 clips" >&2
SCAN_OUT="$DATA/scan_out"
rm -rf "$SCAN_OUT"
t0=$(now)
"$CLI" --scan "$MANY"/w "$MANY"/x "$MANY"/y "$MANY"/z --out "$SCAN_OUT" >"$DATA/scan.log" 2>/dev/null
t1=$(now)
scan_sec=$(elapsed "$t0" "$t1")
per_clip_ms=$(awk -v s="$scan_sec" 'BEGIN { printf "%.1f", s * 1000 / 200 }')

# --- (c) an estimate of 5000 outputs -----------------------------------------
echo "== (c) estimate of 5000 outputs" >&2
EST_OUT="$DATA/estimate_out"
rm -rf "$EST_OUT"
# stdout is flushed per line, so stamping each line as it arrives separates
# construction (up to the "[去重] folder=" line, its last step) from the
# simulation (up to the result line).
t0=$(now)
"$CLI" --estimate "$MANY"/w "$MANY"/x "$MANY"/y "$MANY"/z --out "$EST_OUT" --mode rand \
  --output-count 5000 --unique-composition --pos-threshold 3 2>/dev/null |
  while IFS= read -r line; do printf '%s %s\n' "$EPOCHREALTIME" "$line"; done >"$DATA/estimate.log"
t1=$(now)
est_sec=$(elapsed "$t0" "$t1")
sim_start=$(grep -m 1 '^[0-9.]* \[去重\] folder=' "$DATA/estimate.log" | cut -d' ' -f1)
result_line=$(grep '^[0-9.]* \[预估\] 按当前设置' "$DATA/estimate.log" | tail -n 1)
sim_sec=$(elapsed "${sim_start:-0}" "${result_line%% *}")
answer=$(sed 's/^[0-9.]* \[预估\] //; s/ |  | .*//' <<<"$result_line")

# --- the table ---------------------------------------------------------------
printf '\n%-52s %12s  %s\n' "measurement" "seconds" "note"
printf '%-52s %12s  %s\n' "----------------------------------------------------" "------------" "----"
printf '%-52s %12s  %s\n' "(a) clipweave-cli run, 6 outputs x 9 s" "$run_sec" "$made outputs made, preset $PRESET, crf $CRF"
printf '%-52s %12s  %s\n' "(a) lower bound, one single-pass ffmpeg per output" "$bound_sec" "$k commands, concat filter"
printf '%-52s %12s  %s\n' "(a) ratio run / lower bound" "$ratio" ""
printf '%-52s %12s  %s\n' "(b) construction (--scan) over 200 clips" "$scan_sec" "$per_clip_ms ms per clip"
printf '%-52s %12s  %s\n' "(c) estimate, 5000 outputs, unique + positions 3" "$est_sec" "of which $sim_sec s simulating; $answer"
