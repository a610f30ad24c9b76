#!/usr/bin/env bash
# Makes the two Windows packages from a cross build (scripts/windows/build.sh):
#   Clipweave-{version}-win64-setup.exe   NSIS installer with Chinese pages, for the
#                                         current user or all users, with an uninstaller
#   Clipweave-{version}-win64.zip         the same files in one folder, to unpack anywhere
# Both hold the programs, the Qt DLLs and plugins, the SQLite driver, Qt's Chinese
# texts, the MinGW-w64 runtime, ffmpeg.exe and ffprobe.exe (with libx264, from
# scripts/windows/build-deps.sh ffmpeg) in ffmpeg\bin, the licences with where
# every source is, and a Chinese read-me.
# Usage: scripts/windows/package.sh [BUILD_DIR]   (default: build-win; the packages
#        land in BUILD_DIR/packages)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$cw_repo"

cw_install_packages nsis zip qt6-translations-l10n ffmpeg
cw_have_win_ffmpeg ||
  { echo "no ffmpeg.exe in $cw_win_ffmpeg/bin: run scripts/windows/build-deps.sh ffmpeg" >&2; exit 1; }
build_dir=${1:-build-win}
scripts/windows/build.sh "$build_dir"
version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build_dir/CMakeCache.txt")
[ -n "$version" ] || { echo "no project version in $build_dir/CMakeCache.txt" >&2; exit 1; }
name=Clipweave-$version-win64
work=$build_dir/package
out=$build_dir/packages
stage=$work/$name
rm -rf "$work"
mkdir -p "$stage" "$out"

# Text for Notepad: CRLF line ends, and UTF-8 with a byte-order mark, so older
# Notepads read the Chinese right too.
windows_text() {
  printf '\357\273\277'
  sed 's/\r$//; s/$/\r/' "$@"
}

strip=x86_64-w64-mingw32-strip
for exe in clipweave.exe clipweave-cli.exe; do
  "$strip" -o "$stage/$exe" "$build_dir/$exe"
done
for dll in Qt6Core Qt6Gui Qt6Widgets Qt6Sql sqlite3; do
  cp "$cw_win_qt/bin/$dll.dll" "$stage/"
done
for plugin in platforms/qwindows sqldrivers/qsqlite styles/qwindowsvistastyle; do
  mkdir -p "$stage/$(dirname "$plugin")"
  cp "$cw_win_qt/plugins/$plugin.dll" "$stage/$plugin.dll"
done
for dll in libgcc_s_seh-1.dll libstdc++-6.dll libwinpthread-1.dll; do
  found=
  for dir in "${cw_mingw_runtime_dirs[@]}"; do
    [ -f "$dir/$dll" ] && { found=$dir/$dll; break; }
  done
  [ -n "$found" ] || { echo "no $dll in ${cw_mingw_runtime_dirs[*]}" >&2; exit 1; }
  # Debian ships them with their symbols; Windows needs none of those.
  "$strip" --strip-unneeded -o "$stage/$dll" "$found"
done
mkdir -p "$stage/translations"
cp /usr/share/qt6/translations/qtbase_zh_CN.qm "$stage/translations/"
# The tools, where the program looks first; a user's own copies go in their
# place.
mkdir -p "$stage/ffmpeg/bin"
cp "$cw_win_ffmpeg/bin/ffmpeg.exe" "$cw_win_ffmpeg/bin/ffprobe.exe" "$stage/ffmpeg/bin/"

sed "s/@VERSION@/$version/g" packaging/windows/readme-zh.txt.in | windows_text >"$stage/使用说明.txt"
lic=$stage/licenses
mkdir -p "$lic/Qt" "$lic/mingw-w64" "$lic/ffmpeg"
windows_text LICENSE >"$lic/Clipweave-LICENSE.txt"
windows_text packaging/windows/qt-notice.txt >"$lic/Qt/NOTICE.txt"
windows_text /usr/share/common-licenses/LGPL-3 >"$lic/Qt/LGPL-3.0.txt"
windows_text /usr/share/common-licenses/GPL-3 >"$lic/Qt/GPL-3.0.txt"
windows_text /usr/share/common-licenses/GPL-2 >"$lic/Qt/GPL-2.0.txt"
# Debian's record of qt6-base, the source the Windows Qt is built from.
windows_text /usr/share/doc/libqt6core6/copyright >"$lic/Qt/copyright.txt"
windows_text /usr/share/doc/mingw-w64-x86-64-dev/copyright >"$lic/mingw-w64/copyright.txt"
windows_text /usr/share/doc/gcc-mingw-w64-base/copyright >"$lic/mingw-w64/gcc-runtime-copyright.txt"
printf 'SQLite 3.40.1 (sqlite3.dll) is in the public domain: https://www.sqlite.org/copyright.html\n' |
  windows_text >"$lic/SQLite.txt"
# ffmpeg.exe and ffprobe.exe are under the GPL (libx264 is linked in): the
# licence, where their sources are, and Debian's record of their authors.
windows_text packaging/windows/ffmpeg-notice.txt >"$lic/ffmpeg/NOTICE.txt"
windows_text /usr/share/common-licenses/GPL-2 >"$lic/ffmpeg/GPL-2.0.txt"
windows_text /usr/share/doc/ffmpeg/copyright >"$lic/ffmpeg/copyright.txt"
windows_text /usr/share/doc/libx264-164/copyright >"$lic/ffmpeg/x264-copyright.txt"
windows_text "$cw_win_ffmpeg/codecs.txt" >"$lic/ffmpeg/codecs.txt"

# The installer's licence page: Clipweave's licence, the Qt notice, then
# ffmpeg's notice with where its sources are and the GPL it comes under.
{
  printf 'Clipweave 使用 MIT 许可证；它所带的 Qt 使用 GNU LGPL 3.0 许可证；ffmpeg\\bin 中的 ffmpeg.exe 和 ffprobe.exe 使用 GNU GPL 2.0 或更高版本（源代码：Debian 的 ffmpeg 和 x264 源码包）。全文见安装目录的 licenses 文件夹。\n\n'
  cat LICENSE
  printf '\n\n'
  cat packaging/windows/qt-notice.txt
  printf '\n\n'
  cat packaging/windows/ffmpeg-notice.txt
  printf '\n\n'
  cat /usr/share/common-licenses/GPL-2
} | windows_text >"$work/licence-page.txt"

# The installer's file lists: one File per file, and on uninstall one Delete
# per file and one RMDir per folder, deepest first, so nothing else goes; the
# tools in ffmpeg\bin only while they are still ours (same size).
winpath() { sed 's|^\./||; s|/|\\|g'; }
(
  cd "$stage"
  find . -type d | sort | while read -r d; do
    w=$(printf '%s' "$d" | winpath)
    [ "$d" = . ] && w= || w=\\$w
    printf 'SetOutPath "$INSTDIR%s"\n' "$w"
    find "$d" -maxdepth 1 -type f | sort | while read -r f; do
      printf 'File "%s"\n' "$PWD/${f#./}"
    done
  done
) >"$work/install-files.nsh"
(
  cd "$stage"
  find . -type f | sort | while read -r f; do
    w=$(printf '%s' "$f" | winpath)
    case $f in
      ./ffmpeg/bin/*)
        printf '!insertmacro CW_DELETE_IF_SIZE "$INSTDIR\\%s" %s\n' "$w" "$(stat -c %s "$f")" ;;
      *) printf 'Delete "$INSTDIR\\%s"\n' "$w" ;;
    esac
  done
  find . -mindepth 1 -type d | sort -r | while read -r d; do
    printf 'RMDir "$INSTDIR\\%s"\n' "$(printf '%s' "$d" | winpath)"
  done
) >"$work/uninstall-files.nsh"

# Each package is written under a temporary name and renamed when complete.
setup=$name-setup.exe
rm -f "$out/$setup" "$out/$name.zip"
makensis -V2 -WX -INPUTCHARSET UTF8 -DVERSION="$version" -DOUTFILE="$PWD/$work/$setup.partial" \
  -DICON="$PWD/$build_dir/clipweave.ico" -DLICENSE_PAGE="$PWD/$work/licence-page.txt" \
  -DINSTALL_FILES="$PWD/$work/install-files.nsh" -DUNINSTALL_FILES="$PWD/$work/uninstall-files.nsh" \
  packaging/windows/installer.nsi
mv "$work/$setup.partial" "$out/$setup"
# The zip is the portable copy: its marker makes it keep its settings, logs
# and cache in its own folder (the installed copy has none and uses the
# user's profile).
printf '有这个文件时，Clipweave 把设置（settings.ini）、日志（logs）和缓存（cache）放在本文件夹里。\n删除它，则改用注册表和用户文件夹（与安装版相同）。\n' |
  windows_text >"$stage/portable"
(cd "$work" && zip -qrX "$name.zip.partial" "$name")
# Info-ZIP writes the names as they are (UTF-8 here) but without the flag
# that says so (bit 11 of each entry's flags), and Explorer then reads them in
# the system's code page, garbling 使用说明.txt; the flag is set in every
# entry's central directory record and local header.
perl -0777 -pi -e '
  my ($count, $off) = unpack("x10 v x4 V", substr($_, rindex($_, "PK\x05\x06"), 22));
  for my $i (1 .. $count) {
    my ($n, $x, $c, $local) = unpack("x28 v v v x8 V", substr($_, $off, 46));
    for my $at ($off + 8, $local + 6) {
      substr($_, $at, 2) = pack("v", unpack("v", substr($_, $at, 2)) | 0x800);
    }
    $off += 46 + $n + $x + $c;
  }' "$work/$name.zip.partial"
mv "$work/$name.zip.partial" "$out/$name.zip"
ls -l "$out/$setup" "$out/$name.zip"
