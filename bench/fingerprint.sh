#!/usr/bin/env bash
# What an output's fingerprint costs against the encode of that output, wall
# and CPU side by side:
#   (e) the output's encode: one ffmpeg command, x264 at the window's quality;
#   (s) the same encode writing the fingerprint's sample frames as a second
#       output, as a run's last encode does; its extra over (e);
#   (f) the fingerprint of the finished file on its own: clipweave-cli --audit
#       of a folder holding only that file, which decodes it once for the
#       samples (what a run does when its last encode wrote none).
#
# Environment:
#   CLIPWEAVE_CLI  use this binary instead of building build-bench/clipweave-cli
#   BENCH_DIR      where the files go (default build-bench/data)
#   SECONDS_LONG   length of the output (default 30); PRESET, CRF (medium, 18)
#   ROUNDS         turns of the three measures, the fastest of each kept (2)
set -euo pipefail

ROOT="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
BUILD="$ROOT/build-bench"
DATA="${BENCH_DIR:-$BUILD/data}/fingerprint"
LEN="${SECONDS_LONG:-30}"
PRESET="${PRESET:-medium}"
CRF="${CRF:-18}"

# shellcheck source=bench/common.sh
source "$ROOT/bench/common.sh"

mkdir -p "$DATA"
SRC="$DATA/source-${LEN}s.mkv"
if [[ ! -f "$SRC" ]]; then
  echo "== generating $SRC" >&2
  ffmpeg -v error -y -f lavfi -i "testsrc2=size=1280x720:rate=30:duration=$LEN" \
    -f lavfi -i "sine=frequency=440:duration=$LEN" -c:v ffv1 -c:a pcm_s16le "$SRC"
fi

# "wall user sys" of a command, its output thrown away.
timed() {
  /usr/bin/time -o "$DATA/time.txt" -f "%e %U %S" "$@" >/dev/null 2>&1
  tail -1 "$DATA/time.txt"
}

# The sample selection a run's encode adds: the middles of 16 equal spans.
select_expr() {
  awk -v d="$1" 'BEGIN {
    for (k = 0; k < 16; k++) {
      t = sprintf("%.4f", d * (2 * k + 1) / 32);
      printf "%sgte(t,%s)*lt(prev_t,%s)", (k ? "+" : ""), t, t;
    }
  }'
}

OUT="$DATA/out"
rm -rf "$OUT" && mkdir -p "$OUT"
ENCODE=(ffmpeg -v error -y -i "$SRC" -map 0:v:0 -map 0:a:0 -c:v libx264 -preset "$PRESET"
  -crf "$CRF" -pix_fmt yuv420p -c:a aac -b:a 192k)

# The two encodes take turns, ROUNDS times, and each keeps its fastest round:
# on a shared machine the difference is otherwise lost in the others' load.
min_of() { awk -v a="$1" -v b="$2" 'BEGIN { print (b == "" || a < b) ? a : b }'; }
e_wall=""; e_cpu=""; s_wall=""; s_cpu=""; f_wall=""; f_cpu=""
for ((r = 1; r <= ${ROUNDS:-2}; r++)); do
  echo "== round $r: (e) the ${LEN} s output's encode, (s) with its samples, (f) --audit" >&2
  read -r w u y < <(timed "${ENCODE[@]}" "$OUT/output.mp4")
  e_wall=$(min_of "$w" "$e_wall"); e_cpu=$(min_of "$(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }')" "$e_cpu")
  read -r w u y < <(timed "${ENCODE[@]}" "$DATA/with-samples.mp4" \
    -map 0:v:0 -an -vf "select='$(select_expr "$LEN")',scale=32:32:flags=area,format=gray" \
    -fps_mode passthrough -f rawvideo -pix_fmt gray "$DATA/samples.gray")
  s_wall=$(min_of "$w" "$s_wall"); s_cpu=$(min_of "$(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }')" "$s_cpu")
  read -r w u y < <(timed "$CLI" --audit "$OUT")
  f_wall=$(min_of "$w" "$f_wall"); f_cpu=$(min_of "$(awk -v u="$u" -v y="$y" 'BEGIN { print u + y }')" "$f_cpu")
done
frames=$(($(stat -c %s "$DATA/samples.gray") / 1024))

awk -v ew="$e_wall" -v ec="$e_cpu" -v sw="$s_wall" -v sc="$s_cpu" \
    -v fw="$f_wall" -v fc="$f_cpu" -v len="$LEN" -v frames="$frames" 'BEGIN {
  printf "%-52s %9s %9s %9s %9s\n", "", "wall s", "CPU s", "wall/e", "CPU/e";
  printf "%-52s %9.2f %9.2f %9s %9s\n", "(e) encode of a " len " s 720p output", ew, ec, "1.000", "1.000";
  printf "%-52s %9.2f %9.2f %9.3f %9.3f\n", "(s) extra of the samples inside that encode (" frames " frames)", sw - ew, sc - ec, (sw - ew) / ew, (sc - ec) / ec;
  printf "%-52s %9.2f %9.2f %9.3f %9.3f\n", "(f) fingerprint of the finished file (--audit)", fw, fc, fw / ew, fc / ec;
  printf "target: at most 0.050 of the encode\n";
}'
