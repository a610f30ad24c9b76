#!/usr/bin/env bash
# Builds the Debian package into the build folder and checks its file list,
# control fields, desktop entry, manual pages, copyright and changelog, and,
# when lintian is installed and not told otherwise, Debian's own checks.
# Installs nothing.
# Usage: check_package.sh BUILD_DIR VERSION [lintian|no-lintian]
set -euo pipefail
build=$1
version=$2
lint=${3:-lintian}
work=$build/package-test
rm -rf "$work"
mkdir -p "$work"

cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 ||
  { cat "$work/cpack.log"; exit 1; }
arch=$(dpkg --print-architecture)
deb=$work/clipweave_${version}_${arch}.deb
failures=0
fail() { echo "FAIL: $*"; failures=$((failures + 1)); }
[ -f "$deb" ] || { ls -l "$work"; echo "FAIL: no $deb"; exit 1; }

listing=$(dpkg-deb -c "$deb")
for f in usr/bin/clipweave usr/bin/clipweave-cli; do
  grep -qE "^-rwxr-xr-x root/root .* \./$f\$" <<<"$listing" || fail "no executable $f"
done
for f in usr/share/applications/clipweave.desktop \
         usr/share/icons/hicolor/scalable/apps/clipweave.svg \
         usr/share/man/man1/clipweave-cli.1.gz usr/share/man/man1/clipweave.1.gz \
         usr/share/doc/clipweave/copyright usr/share/doc/clipweave/changelog.gz; do
  grep -qE "^-rw-r--r-- root/root .* \./$f\$" <<<"$listing" || fail "no $f"
done
# Nothing of the build itself (tests, static libraries, headers) is shipped.
if grep -qE '\.(a|h)$|/test_' <<<"$listing"; then fail "build files in the package"; fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = clipweave ] || fail "Package: $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version: $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
[ "$(field Section)" = video ] || fail "Section: $(field Section)"
depends=$(field Depends)
for d in ffmpeg qt6-qpa-plugins libqt6sql6-sqlite libqt6core6 libqt6widgets6 libc6; do
  grep -qE "(^|, )$d( |,|\$)" <<<"$depends" || fail "Depends lacks $d: $depends"
done
# The window's captions are Chinese: a font for them comes along.
grep -qE '(^|, )fonts-noto-cjk \| fonts-wqy-microhei' <<<"$(field Recommends)" ||
  fail "Recommends no Chinese font: $(field Recommends)"
# A name and an address, as Debian's tools require.
grep -qE '^[^<>]+ <[^<>@ ]+@[^<>@ ]+\.[a-z]+>$' <<<"$(field Maintainer)" ||
  fail "Maintainer is no name with an address: $(field Maintainer)"
[ -n "$(field Description)" ] || fail "no Description"

tree=$work/tree
dpkg-deb -x "$deb" "$tree"
desktop=$tree/usr/share/applications/clipweave.desktop
for line in '[Desktop Entry]' 'Type=Application' 'Name=Clipweave' 'Exec=clipweave' \
            'Icon=clipweave' 'Terminal=false'; do
  grep -qxF "$line" "$desktop" || fail "desktop entry lacks $line"
done
grep -qE '^Comment=[A-Za-z]' "$desktop" || fail "no English comment"
grep -qE '^Comment\[zh_CN\]=.*视频' "$desktop" || fail "no Chinese comment"
grep -q '<svg' "$tree/usr/share/icons/hicolor/scalable/apps/clipweave.svg" || fail "icon is no SVG"

page=$(gzip -dc "$tree/usr/share/man/man1/clipweave-cli.1.gz")
grep -qF ".TH CLIPWEAVE-CLI 1 \"\" \"clipweave-cli $version\"" <<<"$page" || fail "man page title"
for text in '.SH SYNOPSIS' '.SH OPTIONS' '.SH "EXIT STATUS"' '\fB\-\-version\fR' \
            '\fB\-\-out\fR \fI<dir>\fR' 'stopped with Ctrl-C'; do
  grep -qF -- "$text" <<<"$page" || fail "man page lacks $text"
done

page=$(gzip -dc "$tree/usr/share/man/man1/clipweave.1.gz")
grep -qF ".TH CLIPWEAVE 1 \"\" \"clipweave $version\"" <<<"$page" || fail "window man page title"
# The changelog's newest entry is this version.
head -n 1 <(gzip -dc "$tree/usr/share/doc/clipweave/changelog.gz") |
  grep -qF "clipweave ($version) " || fail "changelog does not start with version $version"
grep -qF 'License: Expat' "$tree/usr/share/doc/clipweave/copyright" || fail "copyright names no licence"

# Debian's own checker: no errors and no warnings (notes for information
# only, such as on build flags, do not count).
if [ "$lint" = no-lintian ]; then
  :
elif command -v lintian >/dev/null; then
  rc=0
  lintian --display-info "$deb" >"$work/lintian.log" 2>&1 || rc=$?
  if grep -qE '^[EW]: ' "$work/lintian.log"; then
    grep -E '^[EWI]: ' "$work/lintian.log"
    fail "lintian reports errors or warnings"
  elif [ "$rc" != 0 ]; then
    cat "$work/lintian.log"
    fail "lintian could not check the package (exit $rc)"
  fi
else
  echo "lintian is not installed: the Debian package was not checked with it"
fi

if [ "$failures" -gt 0 ]; then
  echo "$failures check(s) failed for $deb"
  exit 1
fi
echo "package checks passed: $deb"
