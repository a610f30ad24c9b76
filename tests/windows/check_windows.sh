#!/usr/bin/env bash
# The Windows packages, run under Wine: the portable zip unpacked, then the
# installer for the current user and for all users, and its uninstaller.
#   - what both packages hold (ffmpeg.exe and ffprobe.exe in ffmpeg\bin, their
#     licence and sources), that they hold the same files, and that the zip
#     marks its names as UTF-8;
#   - clipweave-cli.exe --version and --help;
#   - --scan of a library whose folder and file names hold Chinese characters
#     and spaces, which the program stages under ASCII names for ffmpeg; the
#     same scan's Chinese read back from a console at code pages 936 and 437;
#   - a copy without ffmpeg: one "[致命错误]" line naming where it looked,
#     exit 1, nothing made;
#   - a run in each strategy with the packaged ffmpeg.exe, checked with the
#     Linux ffprobe (the single pass long and crossfaded, so its frames pass
#     through the program); the portable copy keeps its cache beside itself;
#   - Ctrl-C during a run: the first lets the running ffmpeg.exe go on, the
#     second ends it and the run stops cleanly, leaving no ffmpeg.exe;
#   - the program killed during a run: its job object ends ffmpeg.exe;
#   - clipweave.exe shows its window (under Xvfb);
#   - the installer's files, Start-menu entry and uninstall entry, and an
#     uninstall that removes them but keeps the user's own ffmpeg.exe and, unless
#     told otherwise, the user's settings, logs and cache.
# Usage: check_windows.sh PACKAGES_DIR VERSION
# Needs wine, Xvfb, xdotool, unzip, file, perl and the MinGW-w64 compiler (for
# the console reader); the Linux ffmpeg and ffprobe make and check the clips.
set -euo pipefail
packages=$(cd "$1" && pwd)
version=$2
here=$(cd "$(dirname "$0")" && pwd)
name=Clipweave-$version-win64
work=$packages/wine-test
rm -rf "$work"
mkdir -p "$work"

# A Wine prefix of the tests' own, kept between runs (making one takes a
# while); no Mono or Gecko install prompts. Wine's heap checks are on: they
# fill freed memory, so a use of freed memory (such as MinGW's thread-exit
# order can cause) fails at once instead of now and then; their reports are
# the only messages Wine writes.
export WINEPREFIX=$packages/wine-prefix
export WINEARCH=win64 WINEDEBUG=-all,warn+heap WINEDLLOVERRIDES="mscoree,mshtml="
xvfb_pid=
cleanup() {
  # Ends what still runs in this prefix only, then the X server started here.
  wineserver -k >/dev/null 2>&1 || true
  [ -z "$xvfb_pid" ] || kill "$xvfb_pid" 2>/dev/null || true
}
trap cleanup EXIT

failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
# Z: is the Linux root in every Wine prefix.
winpath() { printf 'Z:%s' "${1//\//\\}"; }

wine wineboot -i >/dev/null 2>&1 || true
wineserver -w

# An X server for the window and for the consoles the console test opens.
display=:$((120 + RANDOM % 100))
Xvfb "$display" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
xvfb_pid=$!
export DISPLAY=$display

# The pids of the Windows processes called $1 that run in this prefix, and
# whose command line holds $2 when given. (A process may end meanwhile.)
prefix_pids() {
  local pid
  for pid in $(pgrep -x "$1" 2>/dev/null); do
    tr '\0' '\n' 2>/dev/null <"/proc/$pid/environ" | grep -qxF "WINEPREFIX=$WINEPREFIX" || continue
    if [ -z "${2:-}" ] || tr '\0' ' ' 2>/dev/null <"/proc/$pid/cmdline" | grep -qF -- "$2"; then
      echo "$pid"
    fi
  done
  return 0
}
# Waits up to $2 seconds for a process called $1 in this prefix (with $3 in
# its command line when given).
wait_for_process() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -n "$(prefix_pids "$1" "${3:-}")" ] && return 0
    sleep 0.1
  done
  return 1
}
# Waits up to $2 seconds until no process called $1 is left in this prefix.
wait_for_no_process() {
  local i
  for ((i = 0; i < $2 * 10; i++)); do
    [ -z "$(prefix_pids "$1")" ] && return 0
    sleep 0.1
  done
  return 1
}

## The packages ################################################################

zip=$packages/$name.zip
setup=$packages/$name-setup.exe
[ -f "$zip" ] || { echo "FAIL: no $zip"; exit 1; }
[ -f "$setup" ] || { echo "FAIL: no $setup"; exit 1; }
unzip -q "$zip" -d "$work/portable"
app=$work/portable/$name
for f in clipweave.exe clipweave-cli.exe Qt6Core.dll Qt6Gui.dll Qt6Widgets.dll Qt6Sql.dll sqlite3.dll \
         platforms/qwindows.dll sqldrivers/qsqlite.dll styles/qwindowsvistastyle.dll \
         translations/qtbase_zh_CN.qm libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll \
         ffmpeg/bin/ffmpeg.exe ffmpeg/bin/ffprobe.exe portable \
         使用说明.txt licenses/Clipweave-LICENSE.txt licenses/Qt/LGPL-3.0.txt licenses/Qt/GPL-3.0.txt \
         licenses/Qt/NOTICE.txt licenses/Qt/copyright.txt licenses/ffmpeg/NOTICE.txt \
         licenses/ffmpeg/GPL-2.0.txt licenses/ffmpeg/copyright.txt licenses/ffmpeg/x264-copyright.txt; do
  [ -s "$app/$f" ] || fail "the zip lacks $f"
done
# ffmpeg's notice says where its sources are.
for text in "Debian 12's source packages" 'apt-get source ffmpeg x264' 'GNU General Public License'; do
  grep -qF "$text" "$app/licenses/ffmpeg/NOTICE.txt" || fail "ffmpeg's notice lacks: $text"
done
readme=$(sed 's/\r$//' "$app/使用说明.txt")
for text in 'ffmpeg\bin' 'ffprobe.exe' '选择 ffmpeg 所在文件夹…' 'portable' '/RemoveUserData'; do
  grep -qF -- "$text" <<<"$readme" || fail "the read-me does not say $text"
done
# Every name in the zip is flagged as UTF-8 (general purpose bit 11 of its
# central directory entry), so that no code page garbles 使用说明.txt.
flags=$(perl -0777 -ne '
  my $z = $_;
  # From the end record: the entries count and where the central directory starts.
  my ($count, $off) = unpack("x10 v x4 V", substr($z, rindex($z, "PK\x05\x06"), 22));
  for my $i (1 .. $count) {
    my ($f, $n, $x, $c) = unpack("x8 v x18 v v v", substr($z, $off, 46));
    print(($f & 0x800) ? "utf8 " : "plain ", substr($z, $off + 46, $n), "\n");
    $off += 46 + $n + $x + $c;
  }' "$zip")
grep -qxF "utf8 $name/使用说明.txt" <<<"$flags" || fail "the zip's 使用说明.txt is not flagged UTF-8"
# (A name in plain ASCII reads the same either way.)
if LC_ALL=C grep -q '^plain .*[^ -~]' <<<"$flags"; then fail "names not flagged UTF-8: $flags"; fi
for exe in clipweave.exe clipweave-cli.exe; do
  file "$app/$exe" | grep -q 'PE32+ executable.*x86-64' || fail "$exe is no 64-bit Windows program"
  # The manifest that makes UTF-8 the program's ANSI code page.
  grep -qaF '<activeCodePage xmlns="http://schemas.microsoft.com/SMI/2019/WindowsSettings">UTF-8' \
    "$app/$exe" || fail "$exe has no UTF-8 code-page manifest"
done
file "$setup" | grep -q 'PE32+ executable.*x86-64' || fail "the installer is no 64-bit Windows program"

cli=$app/clipweave-cli.exe
# Every run gets a probe cache of its own in the work folder.
export CLIPWEAVE_CACHE_DIR
CLIPWEAVE_CACHE_DIR=$(winpath "$work/cache")

## --version and --help ########################################################

out=$(wine "$cli" --version 2>"$work/version.err") || fail "--version exits with $?"
[ "$(tr -d '\r' <<<"$out")" = "clipweave-cli $version" ] || fail "--version prints: $out"
rc=0
out=$(wine "$cli" --help 2>"$work/help.err") || rc=$?
[ "$rc" = 0 ] || fail "--help exits with $rc"
for text in 'Usage: clipweave-cli' '--strategy' 'Exit codes:' 'stopped with Ctrl-C'; do
  grep -qF -- "$text" <<<"$out" || fail "--help lacks $text"
done

## Clips #######################################################################

# Tiny clips made by the Linux ffmpeg, H.264 and AAC: 1 s at 160x120 unless
# told otherwise.
clip() {
  mkdir -p "$(dirname "$1")"
  ffmpeg -v error -y -f lavfi -i "testsrc2=s=${3:-160x120}:r=25:d=${2:-1}" \
    -f lavfi -i "sine=frequency=440:d=${2:-1}" -c:v libx264 -preset ultrafast -pix_fmt yuv420p \
    -c:a aac -shortest "$1"
}
lib="$work/素材 库"
groups=("$lib/开场 片段" "$lib/中间 部分" "$lib/结尾")
clip "${groups[0]}/片头 一.mp4"
clip "${groups[0]}/片头 二.mp4"
clip "${groups[1]}/中 段 1.mp4"
clip "${groups[1]}/中 段 2.mp4"
clip "${groups[2]}/结尾 A.mp4"
clip "${groups[2]}/结尾 B.mp4"
win_groups=()
for g in "${groups[@]}"; do win_groups+=("$(winpath "$g")"); done

# One field of a file's stream (v:0, a:0), as ffprobe prints it.
probe() { ffprobe -v error -select_streams "$2" -show_entries "stream=$3" -of csv=p=0 "$1" | head -n 1; }

## --scan ######################################################################

rc=0
wine "$cli" --scan "${win_groups[@]}" >"$work/scan.out" 2>"$work/scan.err" || rc=$?
[ "$rc" = 0 ] || { fail "--scan exits with $rc"; cat "$work/scan.err"; }
scan=$(tr -d '\r' <"$work/scan.out")
# The clips reach ffmpeg under ASCII names in the working folder.
for line in "[扫描] Z:${lib//\//\\}\\开场 片段 -> 2 个视频" '[兼容] 片头 一.mp4 → src_0001.mp4' \
            '[兼容] 结尾 B.mp4 → src_0006.mp4'; do
  grep -qF -- "$line" <<<"$scan" || fail "--scan log lacks: $line"
done
json=$(sed -n '/^{/,$p' <<<"$scan")
# One field a line; backslashes are doubled inside JSON strings.
[ "$(grep -c '"original": ' <<<"$json")" = 6 ] || fail "--scan JSON does not list 6 clips"
[ "$(grep -c '"key": ' <<<"$json")" = 3 ] || fail "--scan JSON does not list 3 groups"
grep -qF '"key": "Z:'"${lib//\//\\\\}"'\\开场 片段"' <<<"$json" || fail "--scan JSON lacks the first group"
grep -qF '\\开场 片段\\片头 一.mp4"' <<<"$json" || fail "--scan JSON lacks the first clip"
[ "$(grep -cE '"path": "[ -~]*~ascii_tmp\\\\src_000[1-6]\.mp4"' <<<"$json")" = 6 ] ||
  fail "--scan JSON: not every clip is staged under an ASCII name"
[ "$(grep -cF '"duration": 1.0' <<<"$json")" = 6 ] || fail "--scan JSON: not every clip lasts 1.0 s"
# The scan's working folder is gone; nothing was made beside the library.
if grep -q '~ascii_tmp' < <(find "$lib" 2>/dev/null); then fail "--scan left working files"; fi
[ ! -e "$lib/文件夹合并输出" ] || fail "--scan made the output folder"
# The packaged tools were the ones used.
grep -qxF "使用 ffmpeg: $(winpath "$app")\\ffmpeg\\bin\\ffmpeg.exe" <<<"$scan" ||
  fail "--scan did not use the packaged ffmpeg.exe: $(grep '使用 ffmpeg' <<<"$scan")"

## Chinese in a console ########################################################

# What a user reads in a console window at Windows' default code pages (not
# what a redirected file holds): the same scan, read back from the console.
x86_64-w64-mingw32-g++-posix -O1 -municode -static -o "$work/console_readback.exe" \
  "$here/console_readback.cpp"
for cp in 936 437; do
  rc=0
  wine "$work/console_readback.exe" "$cp" "$(winpath "$work/console-$cp.txt")" "$(winpath "$cli")" \
    --scan "${win_groups[@]}" >/dev/null 2>&1 || rc=$?
  [ "$rc" = 0 ] || fail "console $cp: exit $rc"
  shown=$(cat "$work/console-$cp.txt" 2>/dev/null || true)
  for line in '[兼容] 片头 一.mp4 → src_0001.mp4' '个视频' '"original": '; do
    grep -qF -- "$line" <<<"$shown" || fail "console $cp does not show: $line"
  done
done

## No ffmpeg ###################################################################

# A copy without its ffmpeg folder, on Wine's own PATH, which has none.
bare=$work/bare/Clipweave
mkdir -p "$bare"
cp -r "$app"/. "$bare"/
rm -r "$bare/ffmpeg" "$bare/portable"
rc=0
wine "$bare/clipweave-cli.exe" --scan "${win_groups[@]}" >"$work/bare.out" 2>"$work/bare.err" || rc=$?
[ "$rc" = 1 ] || fail "without ffmpeg: exit $rc, not 1"
bare_out=$(tr -d '\r' <"$work/bare.out")
[ "$(wc -l <<<"$bare_out")" = 1 ] || fail "without ffmpeg, more than one line: $bare_out"
grep -qF "[致命错误] 找不到 ffmpeg.exe 和 ffprobe.exe（查找过：$(winpath "$bare")\\ffmpeg；" <<<"$bare_out" ||
  fail "without ffmpeg: $bare_out"
grep -qF '；C:\Program Files\ffmpeg\bin）' <<<"$bare_out" || fail "without ffmpeg, not every place: $bare_out"
if find "$lib" -name '~*' | grep -q .; then fail "without ffmpeg, something was made in the library"; fi

## A run in each strategy ######################################################

# Two outputs each. The single pass is long and crossfaded: more clips than
# one command decodes, so the clips' sound is made first and their frames
# pass through the program into the encoder; the 0.2 s crossfades overlap the
# 1 s clips, and the plan counts them, so each output lasts its 9 s.
for strategy in fast_concat transcode_concat single_pass; do
  out_dir="$work/输出 $strategy"
  extra=() seconds=3
  if [ "$strategy" = single_pass ]; then
    extra=(--enable-duration --target-sec 9 --enable-xfade --xfade-sec 0.2) seconds=9
  fi
  rc=0
  # The portable copy's own cache, beside it, for this one run.
  if [ "$strategy" = fast_concat ]; then cache=; else cache=$CLIPWEAVE_CACHE_DIR; fi
  CLIPWEAVE_CACHE_DIR=$cache wine "$cli" "${win_groups[@]}" --out "$(winpath "$out_dir")" \
    --strategy "$strategy" --output-count 2 --preset ultrafast "${extra[@]}" \
    >"$work/run-$strategy.log" 2>&1 || rc=$?
  log=$(tr -d '\r' <"$work/run-$strategy.log")
  [ "$rc" = 0 ] || { fail "$strategy: exit $rc"; tail -n 20 <<<"$log"; }
  grep -qF '[汇总] 成功 2 个，失败 0 个，跳过 0 个' <<<"$log" || fail "$strategy: no summary of 2 made"
  if grep -qF '[单次编码] 失败' <<<"$log"; then fail "$strategy: the single pass fell back"; fi
  mapfile -t made < <(find "$out_dir" -maxdepth 1 -name '*.mp4' | sort)
  [ "${#made[@]}" = 2 ] || fail "$strategy: ${#made[@]} outputs: ${made[*]}"
  for f in "${made[@]}"; do
    [ "$(probe "$f" v:0 codec_name)" = h264 ] || fail "$strategy: $f has no H.264 video"
    [ "$(probe "$f" a:0 codec_name)" = aac ] || fail "$strategy: $f has no AAC sound"
    d=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$f")
    awk -v d="$d" -v s="$seconds" 'BEGIN { exit !(d > s - 0.2 && d < s + 0.3) }' ||
      fail "$strategy: $f lasts $d s, not $seconds"
  done
  leftovers=$(find "$out_dir" -mindepth 1 \( -name '~*' -o -name '.*partial*' \) -print)
  [ -z "$leftovers" ] || fail "$strategy: left behind: $leftovers"
done
[ -s "$app/cache/probe-cache.sqlite" ] || fail "the portable copy keeps no cache beside itself"

## Stopping a run ##############################################################

# One long clip per folder (ASCII names), encoded slowly, so that one
# ffmpeg.exe surely runs for long enough to be interrupted.
slow=$work/slow
for g in a b; do clip "$slow/$g/long.mp4" 60 320x240; done
slow_args=("$(winpath "$slow/a")" "$(winpath "$slow/b")" --strategy transcode_concat
           --output-count 3 --preset veryslow)

# Starts a slow run in the background; sets run_pid (the Linux pid of
# clipweave-cli.exe) and waits for the ffmpeg.exe that encodes slowly.
start_slow_run() {
  rm -rf "$1"
  wine "$cli" "${slow_args[@]}" --out "$(winpath "$1")" >"$1.log" 2>&1 &
  run_pid=$!
  wait_for_process ffmpeg.exe 120 veryslow || fail "$2: no slow ffmpeg.exe started"
}
# No ffmpeg.exe, no unfinished output and no working folder are left.
check_clean_end() {
  wait_for_no_process ffmpeg.exe 60 || fail "$2: ffmpeg.exe still runs: $(prefix_pids ffmpeg.exe)"
  leftovers=$(find "$1" -mindepth 1 \( -name '~*' -o -name '.*partial*' \) -print 2>/dev/null)
  [ -z "$leftovers" ] || fail "$2: left behind: $leftovers"
}

# Ctrl-C reaches a Wine console program as SIGINT.
out_dir=$work/ctrl_c
start_slow_run "$out_dir" "Ctrl-C"
first=$(prefix_pids ffmpeg.exe veryslow)
kill -INT "$run_pid"
# These checks share the machine with the Linux tests: waits end on the
# event, with a wide margin.
for ((i = 0; i < 600; i++)); do
  grep -qF '请求停止…' "$out_dir.log" && break
  sleep 0.1
done
grep -qF '请求停止…' "$out_dir.log" || fail "Ctrl-C: the stop was not announced"
# The first Ctrl-C lets the running command finish. (Wine hands the signal
# to this one process only; on Windows the console sends it to every process
# attached to it, and ffmpeg.exe, started without a console, is not.)
[ -n "$first" ] && [ "$(prefix_pids ffmpeg.exe)" = "$first" ] ||
  fail "Ctrl-C: the first Ctrl-C ended ffmpeg.exe"
kill -INT "$run_pid"
rc=0
timeout 60 tail --pid="$run_pid" -f /dev/null || fail "Ctrl-C: the program did not stop"
wait "$run_pid" || rc=$?
[ "$rc" = 130 ] || { fail "Ctrl-C: exit $rc, not 130"; tail -n 20 "$out_dir.log"; }
check_clean_end "$out_dir" "Ctrl-C"

# Killed outright: nothing of the program runs any more, and Windows ends
# its job, with ffmpeg.exe in it.
out_dir=$work/killed
start_slow_run "$out_dir" "killed"
kill -KILL "$run_pid"
wait "$run_pid" 2>/dev/null || true
# Left alone, that ffmpeg.exe would encode for most of a minute, whether or
# not anyone reads what it writes.
wait_for_no_process ffmpeg.exe 60 || fail "killed: ffmpeg.exe outlived the program"

## The window ##################################################################

# The window's settings go to a file of the test's own.
# (In a subshell whose own messages are dropped, so that ending the program
# below is not reported as a killed command.)
(
  CLIPWEAVE_SETTINGS=$(winpath "$work/settings.ini") wine "$app/clipweave.exe" \
    >"$work/window.log" 2>&1
  true
) 2>/dev/null &
window_pid=$!
shown=
for ((i = 0; i < 1200; i++)); do
  if xdotool search --onlyvisible --name '^Clipweave$' >/dev/null 2>&1; then
    shown=1
    break
  fi
  sleep 0.1
done
[ -n "$shown" ] || fail "clipweave.exe showed no window called Clipweave"
kill -0 "$window_pid" 2>/dev/null || fail "clipweave.exe ended by itself"
wineserver -k >/dev/null 2>&1 || true
wait "$window_pid" 2>/dev/null || true
wineserver -w

## The installer ###############################################################

# The zip's files, as the installed tree must hold them: all but the
# portable marker.
zip_files=$(cd "$app" && find . -type f ! -name portable ! -path './cache/*' | sort)
# The user's own data, which an uninstall keeps unless told otherwise.
user_dir=$(ls -d "$WINEPREFIX"/drive_c/users/*/AppData | grep -v /Public/ | head -n 1)
user_data=("$user_dir/Roaming/Clipweave/Clipweave/logs/run_1.log" "$user_dir/Local/cache/clipweave/probe-cache.sqlite")
make_user_data() {
  local f
  for f in "${user_data[@]}"; do mkdir -p "$(dirname "$f")" && echo x >"$f"; done
  wine reg add 'HKCU\Software\Clipweave\Clipweave' /v out_dir /d 'C:\videos' /f >/dev/null 2>&1
}
user_data_left() {
  local f
  for f in "${user_data[@]}"; do [ -e "$f" ] && echo "$f"; done
  wine reg query 'HKCU\Software\Clipweave\Clipweave' /v out_dir >/dev/null 2>&1 && echo registry
  return 0
}
check_install() {
  local mode=$1 dir=$2 key=$3 menu=$4 uninstall_args=$5 data_kept=$6
  rc=0
  wine "$setup" /S "/$mode" || rc=$?
  wineserver -w
  [ "$rc" = 0 ] || fail "$mode: the installer exits with $rc"
  [ -f "$dir/clipweave.exe" ] || { fail "$mode: nothing installed in $dir"; return; }
  installed=$(cd "$dir" && find . -type f ! -name uninstall.exe | sort)
  [ "$installed" = "$zip_files" ] || fail "$mode: the installer and the zip hold different files:
$(diff <(echo "$installed") <(echo "$zip_files"))"
  [ -f "$menu/Clipweave.lnk" ] || fail "$mode: no Start-menu entry in $menu"
  out=$(wine reg query "$key" /v DisplayVersion 2>&1 | tr -d '\r')
  grep -qE "DisplayVersion +REG_SZ +$version" <<<"$out" || fail "$mode: uninstall entry: $out"
  out=$(wine "$dir/clipweave-cli.exe" --version 2>&1 | tr -d '\r') || true
  [ "$out" = "clipweave-cli $version" ] || fail "$mode: the installed program prints: $out"

  # The user's own ffmpeg.exe (another build: another size) stays when
  # Clipweave goes; the ffprobe.exe it brought goes with it.
  cp "$dir/ffmpeg/bin/ffprobe.exe" "$dir/ffmpeg/bin/ffmpeg.exe"
  make_user_data
  # shellcheck disable=SC2086
  wine "$dir/uninstall.exe" /S "/$mode" $uninstall_args || fail "$mode: the uninstaller failed"
  wineserver -w
  left=$(cd "$dir" && find . -mindepth 1 | sort | tr '\n' ' ')
  [ "$left" = "./ffmpeg ./ffmpeg/bin ./ffmpeg/bin/ffmpeg.exe " ] ||
    fail "$mode: after uninstalling, the folder holds: $left"
  [ ! -e "$menu/Clipweave.lnk" ] || fail "$mode: the Start-menu entry stays"
  if wine reg query "$key" >/dev/null 2>&1; then fail "$mode: the uninstall entry stays"; fi
  data_left=$(user_data_left | wc -l)
  if [ "$data_kept" = keep ]; then
    [ "$data_left" = 3 ] || fail "$mode: the uninstall removed the user's data: $(user_data_left)"
  else
    [ "$data_left" = 0 ] || fail "$mode: $uninstall_args left the user's data: $(user_data_left)"
  fi
  rm -rf "$dir"
}
drive_c=$WINEPREFIX/drive_c
uninstall_key='Software\Microsoft\Windows\CurrentVersion\Uninstall\Clipweave'
check_install CurrentUser "$user_dir/Local/Programs/Clipweave" "HKCU\\$uninstall_key" \
  "$user_dir/Roaming/Microsoft/Windows/Start Menu/Programs" "" keep
check_install AllUsers "$drive_c/Program Files/Clipweave" "HKLM\\$uninstall_key" \
  "$drive_c/ProgramData/Microsoft/Windows/Start Menu/Programs" /RemoveUserData remove

# Neither Wine's heap checks nor its crash handler spoke in any run.
bad=$(grep -lE 'heap:|Unhandled (exception|page fault)|Backtrace:' "$work"/*.log "$work"/*.err \
  "$work"/*/*.log 2>/dev/null || true)
[ -z "$bad" ] || fail "Wine reports heap damage or a crash in: $bad"

if [ "$failures" -gt 0 ]; then
  echo "$failures Windows check(s) failed"
  exit 1
fi
echo "Windows checks passed under $(wine --version 2>/dev/null)"
