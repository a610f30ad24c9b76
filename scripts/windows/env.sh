# Shared by the scripts in scripts/windows/ (sourced, not run).
#
# The Windows dependencies live outside the repository, in
# $CLIPWEAVE_WIN_DEPS (default: win-deps beside the checkout):
#   qt6-mingw64/      Qt 6.4.2 for 64-bit Windows with the SQLite driver, and sqlite3.dll
#   ffmpeg/bin/       ffmpeg.exe and ffprobe.exe (with libx264), shipped in both
#                     packages and used by the Wine tests
#   src/              Debian source packages and their build trees
# Both come prebuilt as tarballs in $CLIPWEAVE_WIN64_DIR (default:
# shared/win64 beside the checkout, never written to): each is unpacked when
# its SHA-256 is the one below, and otherwise built from Debian's sources.

cw_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CLIPWEAVE_WIN_DEPS=${CLIPWEAVE_WIN_DEPS:-$(cd "$cw_repo/.." && pwd)/win-deps}
CLIPWEAVE_WIN64_DIR=${CLIPWEAVE_WIN64_DIR:-$(cd "$cw_repo/.." && pwd)/shared/win64}
CLIPWEAVE_QT_TARBALL=${CLIPWEAVE_QT_TARBALL:-$CLIPWEAVE_WIN64_DIR/qt6-base-6.4.2-mingw64.tar.xz}
cw_qt_tarball_sha256=093128ac84ee17799e283a7a9cb0fb7be1e746bd34ef955447ea1f3ec225a4cd
CLIPWEAVE_FFMPEG_TARBALL=${CLIPWEAVE_FFMPEG_TARBALL:-$CLIPWEAVE_WIN64_DIR/ffmpeg-5.1-mingw64-tests.tar.xz}
cw_ffmpeg_tarball_sha256=5869994cc6873febc9dc13ece05d37d739f4c2d8022ffa557d99a984ad248a33
cw_win_qt=$CLIPWEAVE_WIN_DEPS/qt6-mingw64
cw_win_ffmpeg=$CLIPWEAVE_WIN_DEPS/ffmpeg
cw_mingw_runtime_dirs=(/usr/lib/gcc/x86_64-w64-mingw32/12-posix /usr/x86_64-w64-mingw32/lib)

# Installs the Debian packages named, when run as root and any is missing.
cw_install_packages() {
  local missing=() p
  for p in "$@"; do
    dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
  done
  [ ${#missing[@]} -eq 0 ] && return 0
  if [ "$(id -u)" != 0 ]; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "Run as root, or install them with: sudo apt-get install ${missing[*]}" >&2
    return 1
  fi
  echo "Installing: ${missing[*]}"
  DEBIAN_FRONTEND=noninteractive apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
}

# The cross compilers, with POSIX threads (std::thread and friends need them).
cw_toolchain_packages=(g++-mingw-w64-x86-64-posix gcc-mingw-w64-x86-64-posix mingw-w64-x86-64-dev
                       binutils-mingw-w64-x86-64 cmake ninja-build qt6-base-dev qt6-base-dev-tools
                       nlohmann-json3-dev)

# True when the Windows Qt is unpacked or built.
cw_have_win_qt() {
  [ -f "$cw_win_qt/lib/cmake/Qt6/qt.toolchain.cmake" ] && [ -f "$cw_win_qt/bin/Qt6Core.dll" ]
}

# Unpacks a prebuilt tarball into $CLIPWEAVE_WIN_DEPS when its SHA-256 is the
# one given; false (with the reason) when it is missing or another file.
cw_unpack_checked() {
  local tarball=$1 sha=$2 what=$3 sum
  [ -f "$tarball" ] || { echo "no prebuilt $what at $tarball" >&2; return 1; }
  sum=$(sha256sum "$tarball" | cut -d' ' -f1)
  if [ "$sum" != "$sha" ]; then
    echo "$tarball has SHA-256 $sum, not $sha; not using it" >&2
    return 1
  fi
  echo "Unpacking the prebuilt $what ($tarball, SHA-256 checked)"
  mkdir -p "$CLIPWEAVE_WIN_DEPS"
  tar xf "$tarball" -C "$CLIPWEAVE_WIN_DEPS"
}

# True when ffmpeg.exe and ffprobe.exe are there.
cw_have_win_ffmpeg() {
  [ -f "$cw_win_ffmpeg/bin/ffmpeg.exe" ] && [ -f "$cw_win_ffmpeg/bin/ffprobe.exe" ]
}
