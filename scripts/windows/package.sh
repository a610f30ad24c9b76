#!/usr/bin/env bash
# Makes the two Windows packages from a cross build (scripts/windows/build.sh):
#   Clipweave-{version}-win64-setup.exe   NSIS installer with Chinese pages, for the
#                                         current user or all users, with an uninstaller
#   Clipweave-{version}-win64.zip         the same files in one folder, to unpack anywhere
# Both hold the programs, the Qt DLLs and plugins, the SQLite driver, Qt's Chinese
# texts, the MinGW-w64 runtime, the licences and a Chinese read-me saying where
# ffmpeg.exe and ffprobe.exe go; ffmpeg itself is not shipped.
# Usage: scripts/windows/package.sh [BUILD_DIR]   (default: build-win; the packages
#        land in BUILD_DIR/packages)
set -euo pipefail
source "$(dirname "$0")/env.sh"
cd "$cw_repo"

cw_install_packages nsis zip qt6-translations-l10n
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
# Where the read-me tells the user to put ffmpeg.exe and ffprobe.exe.
mkdir -p "$stage/ffmpeg/bin"

sed "s/@VERSION@/$version/g" packaging/windows/readme-zh.txt.in | windows_text >"$stage/使用说明.txt"
lic=$stage/licenses
mkdir -p "$lic/Qt" "$lic/mingw-w64"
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

# The installer's licence page: Clipweave's licence, then the Qt notice.
{
  printf 'Clipweave 使用 MIT 许可证；它所带的 Qt 使用 GNU LGPL 3.0 许可证。全文见安装目录的 licenses 文件夹。\n\n'
  cat LICENSE
  printf '\n\n'
  cat packaging/windows/qt-notice.txt
} | windows_text >"$work/licence-page.txt"

# The installer's file lists: one File per file, and on uninstall one Delete
# per file and one RMDir per folder, deepest first, so nothing else goes.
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
    printf 'Delete "$INSTDIR\\%s"\n' "$(printf '%s' "$f" | winpath)"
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
(cd "$work" && zip -qrX "$name.zip.partial" "$name")
mv "$work/$name.zip.partial" "$out/$name.zip"
ls -l "$out/$setup" "$out/$name.zip"
