# Shared by the scripts in scripts/windows/ (sourced, not run).
#
# The Windows dependencies live outside the repository, in
# $CLIPWEAVE_WIN_DEPS (default: win-deps beside the checkout):
#   qt6-mingw64/      Qt 6.4.2 for 64-bit Windows with the SQLite driver, and sqlite3.dll
#   ffmpeg/bin/       ffmpeg.exe and ffprobe.exe, for the tests only (never shipped)
#   src/              Debian source packages and their build trees
# A prebuilt Qt tarball is taken from $CLIPWEAVE_QT_TARBALL (default:
# shared/win64/qt6-base-6.4.2-mingw64.tar.xz beside the checkout) when its
# SHA-256 is the one below; otherwise Qt is built from Debian's source.

cw_repo=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
CLIPWEAVE_WIN_DEPS=${CLIPWEAVE_WIN_DEPS:-$(cd "$cw_repo/.." && pwd)/win-deps}
CLIPWEAVE_QT_TARBALL=${CLIPWEAVE_QT_TARBALL:-$(cd "$cw_repo/.." && pwd)/shared/win64/qt6-base-6.4.2-mingw64.tar.xz}
cw_qt_tarball_sha256=093128ac84ee17799e283a7a9cb0fb7be1e746bd34ef955447ea1f3ec225a4cd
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

# True when the test tools are there.
cw_have_win_ffmpeg() {
  [ -f "$cw_win_ffmpeg/bin/ffmpeg.exe" ] && [ -f "$cw_win_ffmpeg/bin/ffprobe.exe" ]
}
