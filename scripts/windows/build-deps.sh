#!/usr/bin/env bash
# Makes what the Windows build and its tests need, outside the repository
# (see env.sh for where it goes and the variables that move it):
#   qt      Qt 6.4.2 for 64-bit Windows (Core, Gui, Widgets, Sql with the SQLite
#           driver) and sqlite3.dll: unpacked from the prebuilt tarball when its
#           SHA-256 matches, else built from Debian's qt6-base and sqlite3 source
#           packages (one to two hours on two cores)
#   ffmpeg  ffmpeg.exe and ffprobe.exe (with libx264), which both packages ship and
#           the Wine tests run: unpacked from the prebuilt tarball when its SHA-256
#           matches and it holds what this script would build, else built from
#           Debian's x264 and ffmpeg source packages (about 50 minutes on two
#           busy cores)
# Everything is built with Debian's mingw-w64 compilers (POSIX threads). Source
# packages come from apt (deb-src lines are added when missing, as root).
# Usage: scripts/windows/build-deps.sh [qt|ffmpeg|all]   (default: all)
set -euo pipefail
source "$(dirname "$0")/env.sh"

what=${1:-all}
case $what in qt | ffmpeg | all) ;; *)
  echo "usage: $0 [qt|ffmpeg|all]" >&2
  exit 2
  ;;
esac
jobs=$(nproc 2>/dev/null || echo 2)
src=$CLIPWEAVE_WIN_DEPS/src
mkdir -p "$src"

cw_install_packages "${cw_toolchain_packages[@]}" xz-utils
# What building from Debian's sources needs besides, when a tarball will not do.
cw_install_source_build_packages() {
  cw_install_packages dpkg-dev nasm tcl pkg-config
}

# Downloads a Debian source package into $src once (adding deb-src lines to
# the apt sources when there are none and we are root).
download_source() {
  local pkg=$1
  ls "$src/${pkg}_"*.dsc >/dev/null 2>&1 && return
  if ! (cd "$src" && apt-get source --download-only "$pkg" >/dev/null 2>&1); then
    if [ "$(id -u)" = 0 ] && [ -f /etc/apt/sources.list.d/debian.sources ] &&
      ! grep -rqs '^Types:.*deb-src\|^deb-src ' /etc/apt/sources.list /etc/apt/sources.list.d/; then
      echo "Adding deb-src lines to the apt sources (/etc/apt/sources.list.d/debian-src.sources)"
      sed 's/^Types: deb$/Types: deb-src/' /etc/apt/sources.list.d/debian.sources \
        >/etc/apt/sources.list.d/debian-src.sources
      apt-get update -qq
    fi
    (cd "$src" && apt-get source --download-only "$pkg" >/dev/null) ||
      { echo "cannot fetch the source package $pkg (are deb-src lines in the apt sources?)" >&2; exit 1; }
  fi
}

# Unpacks a downloaded source package, with Debian's own patches applied,
# into $src/$2.
unpack_source() {
  local pkg=$1 dir=$2 dsc
  [ -d "$src/$dir" ] && return
  dsc=$(ls "$src/${pkg}_"*.dsc | tail -n 1)
  (cd "$src" && dpkg-source --no-check -x "$(basename "$dsc")" "$dir" >/dev/null)
}

# What an ffmpeg.exe was built with, so that one built before the program
# needed another encoder is built again.
ffmpeg_codecs() {
  echo "decoders=$1 encoders=$2"
}

build_ffmpeg() {
  local decoders=h264,hevc,mpeg4,mpeg2video,mpeg1video,mjpeg,vp8,vp9,rawvideo,aac,aac_latm
  decoders+=,mp3,mp3float,mp2,mp2float,ac3,eac3,flac,vorbis,opus,alac
  decoders+=,pcm_s16le,pcm_s16be,pcm_s24le,pcm_s32le,pcm_f32le,pcm_u8
  # The single pass writes its sound pieces as 32-bit float samples.
  local encoders=libx264,aac,rawvideo,wrapped_avframe,pcm_s16le,pcm_f32le
  local stamp=$cw_win_ffmpeg/codecs.txt
  local wanted
  wanted=$(ffmpeg_codecs "$decoders" "$encoders")
  if cw_have_win_ffmpeg && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then
    echo "ffmpeg.exe and ffprobe.exe: already in $cw_win_ffmpeg/bin"
    return
  fi
  # The prebuilt tarball was made by this function; its stamp says whether it
  # was made with the codecs asked for now.
  rm -rf "$cw_win_ffmpeg"
  if cw_unpack_checked "$CLIPWEAVE_FFMPEG_TARBALL" "$cw_ffmpeg_tarball_sha256" "ffmpeg.exe and ffprobe.exe"; then
    if cw_have_win_ffmpeg && [ "$(cat "$stamp" 2>/dev/null)" = "$wanted" ]; then
      echo "ffmpeg.exe and ffprobe.exe: $cw_win_ffmpeg/bin"
      return
    fi
    echo "the prebuilt ffmpeg.exe was made with other codecs; building it instead" >&2
    rm -rf "$cw_win_ffmpeg"
  fi
  cw_install_source_build_packages
  local w=$src/win-prefix
  mkdir -p "$w"
  download_source x264
  unpack_source x264 x264
  if [ ! -f "$w/lib/libx264.a" ]; then
    echo "Building x264 (static, for ffmpeg.exe)"
    (cd "$src/x264" &&
      CC=x86_64-w64-mingw32-gcc-posix ./configure --host=x86_64-w64-mingw32 \
        --cross-prefix=x86_64-w64-mingw32- --enable-static --disable-cli --disable-opencl \
        --prefix="$w" >"$src/x264-configure.log" &&
      make -j"$jobs" >"$src/x264-build.log" 2>&1 && make install >>"$src/x264-build.log" 2>&1) ||
      { tail -n 30 "$src/x264-build.log" "$src/x264-configure.log" 2>/dev/null; exit 1; }
  fi
  download_source ffmpeg
  unpack_source ffmpeg ffmpeg
  echo "Building ffmpeg.exe and ffprobe.exe (static)"
  # Only what the program asks of ffmpeg: every demuxer, muxer, parser and
  # filter (cheap next to the codecs), the decoders of common clip and audio
  # kinds, the encoders it writes with, lavfi for generated silence, and the
  # file and pipe protocols.
  mkdir -p "$src/ffmpeg-build"
  (cd "$src/ffmpeg-build" &&
    PKG_CONFIG_LIBDIR=$w/lib/pkgconfig ../ffmpeg/configure --target-os=mingw32 --arch=x86_64 \
      --cross-prefix=x86_64-w64-mingw32- --cc=x86_64-w64-mingw32-gcc-posix \
      --cxx=x86_64-w64-mingw32-g++-posix --pkg-config=pkg-config --pkg-config-flags=--static \
      --prefix="$cw_win_ffmpeg" --enable-gpl --enable-libx264 --disable-autodetect \
      --enable-w32threads --disable-doc --disable-debug --disable-ffplay --disable-network \
      --enable-static --disable-shared --disable-everything --enable-protocol=file,pipe \
      --enable-indev=lavfi --enable-demuxers --enable-muxers --enable-parsers --enable-bsfs \
      --enable-filters --enable-decoder="$decoders" --enable-encoder="$encoders" \
      --extra-cflags="-I$w/include" --extra-ldflags="-L$w/lib -static" \
      >"$src/ffmpeg-configure.log" 2>&1 &&
    make -j"$jobs" >"$src/ffmpeg-build.log" 2>&1 && make install >>"$src/ffmpeg-build.log" 2>&1) ||
    { tail -n 30 "$src/ffmpeg-configure.log" "$src/ffmpeg-build.log" 2>/dev/null; exit 1; }
  x86_64-w64-mingw32-strip "$cw_win_ffmpeg/bin/ffmpeg.exe" "$cw_win_ffmpeg/bin/ffprobe.exe"
  ffmpeg_codecs "$decoders" "$encoders" >"$stamp"
  echo "ffmpeg.exe and ffprobe.exe: $cw_win_ffmpeg/bin"
}

# The JSON library is header-only and the same for Windows; its headers and
# CMake files are copied from Debian's package, because the cross build must
# not see the rest of /usr/include.
stage_json() {
  local d=$CLIPWEAVE_WIN_DEPS/nlohmann-json
  rm -rf "$d"
  mkdir -p "$d/include" "$d/share/cmake"
  cp -r /usr/include/nlohmann "$d/include/"
  cp -r /usr/share/cmake/nlohmann_json "$d/share/cmake/"
}

build_qt() {
  stage_json
  if cw_have_win_qt; then
    echo "Windows Qt: already in $cw_win_qt"
    return
  fi
  if cw_unpack_checked "$CLIPWEAVE_QT_TARBALL" "$cw_qt_tarball_sha256" "Windows Qt"; then
    cw_have_win_qt && return
    echo "the tarball did not hold qt6-mingw64/ as expected; building Qt instead" >&2
  fi
  build_qt_from_source
}

# Replaces every `from` in a file by `to`, and fails when there is none, so
# a changed source is noticed instead of silently built unchanged.
patch_text() {
  local file=$1 from=$2 to=$3
  grep -qF -- "$from" "$file" || { echo "cannot patch $file: no '$from'" >&2; exit 1; }
  FROM=$from TO=$to perl -0pi -e 's/\Q$ENV{FROM}\E/$ENV{TO}/g' "$file"
}

build_qt_from_source() {
  echo "Building the Windows Qt from Debian's qt6-base and sqlite3 sources (one to two hours)"
  cw_install_source_build_packages
  local prefix=$cw_win_qt
  # Built from the original tarballs, as the prebuilt copy was.
  download_source qt6-base
  download_source sqlite3
  local qt_orig sqlite_orig
  qt_orig=$(ls "$src"/qt6-base_*.orig.tar.xz | tail -n 1)
  sqlite_orig=$(ls "$src"/sqlite3_*.orig.tar.xz | tail -n 1)
  mkdir -p "$prefix/bin" "$prefix/lib" "$prefix/include"

  # SQLite: Debian's qtbase source carries no copy of its own.
  rm -rf "$src/sqlite-win"
  mkdir -p "$src/sqlite-win"
  tar xf "$sqlite_orig" -C "$src/sqlite-win" --strip-components=1
  mkdir -p "$src/sqlite-win/bld"
  (cd "$src/sqlite-win/bld" && ../configure --disable-tcl >"$src/sqlite-configure.log" 2>&1 &&
    make sqlite3.c >>"$src/sqlite-configure.log" 2>&1 &&
    x86_64-w64-mingw32-gcc-posix -O2 -DSQLITE_THREADSAFE=1 -DSQLITE_ENABLE_COLUMN_METADATA \
      -DSQLITE_ENABLE_FTS5 "-DSQLITE_API=__declspec(dllexport)" -shared -o "$prefix/bin/sqlite3.dll" \
      sqlite3.c "-Wl,--out-implib,$prefix/lib/libsqlite3.dll.a" &&
    cp sqlite3.h "$prefix/include/") ||
    { tail -n 30 "$src/sqlite-configure.log"; exit 1; }

  # qtbase, from Debian's original tarball.
  rm -rf "$src/qtbase-win" "$src/qtbase-win-build"
  mkdir -p "$src/qtbase-win" "$src/qtbase-win-build"
  tar xf "$qt_orig" -C "$src/qtbase-win" --strip-components=1
  # Three changes to the Windows platform plugin: Debian's source leaves out
  # the Wintab pen-tablet header, and 6.4.2 does not build this plugin
  # without OpenGL; DirectWrite fonts come only with Direct2D, so GDI fonts
  # are used.
  local plugin=$src/qtbase-win/src/plugins/platforms/windows
  patch_text "$plugin/qwindowscontext.cpp" 'QT_CONFIG(tabletevent)' '0'
  patch_text "$plugin/qwindowspointerhandler.cpp" 'QT_CONFIG(tabletevent)' '0'
  patch_text "$plugin/CMakeLists.txt" 'CONDITION QT_FEATURE_tabletevent' 'CONDITION FALSE'
  patch_text "$plugin/qwindowswindow.cpp" \
    $'static inline bool isSoftwareGl()\n{\n#if QT_CONFIG(dynamicgl)' \
    $'static inline bool isSoftwareGl()\n{\n#if 0'
  patch_text "$plugin/qwindowsintegration.cpp" 'QT_CONFIG(directwrite3)' \
    'QT_CONFIG(directwrite3) && QT_CONFIG(direct2d)'

  (cd "$src/qtbase-win-build" &&
    cmake -G Ninja "$src/qtbase-win" -DCMAKE_TOOLCHAIN_FILE="$cw_repo/cmake/mingw-w64.cmake" \
      -DCLIPWEAVE_WIN_DEPS="$CLIPWEAVE_WIN_DEPS" \
      -DQT_HOST_PATH=/usr -DQT_HOST_PATH_CMAKE_DIR=/usr/lib/x86_64-linux-gnu/cmake \
      -DCMAKE_INSTALL_PREFIX="$prefix" -DCMAKE_BUILD_TYPE=Release -DBUILD_SHARED_LIBS=ON \
      -DQT_BUILD_EXAMPLES=OFF -DQT_BUILD_TESTS=OFF -DFEATURE_network=OFF -DFEATURE_dbus=OFF \
      -DFEATURE_opengl=OFF -DFEATURE_vulkan=OFF -DFEATURE_printsupport=OFF -DFEATURE_concurrent=OFF \
      -DFEATURE_direct2d=OFF -DFEATURE_sql=ON -DFEATURE_sql_sqlite=ON -DFEATURE_system_sqlite=ON \
      -DSQLite3_INCLUDE_DIR="$prefix/include" -DSQLite3_LIBRARY="$prefix/lib/libsqlite3.dll.a" \
      -DFEATURE_system_zlib=OFF -DFEATURE_system_pcre2=OFF -DFEATURE_system_harfbuzz=OFF \
      -DFEATURE_system_freetype=OFF -DFEATURE_system_png=OFF -DFEATURE_system_jpeg=OFF \
      -DFEATURE_system_doubleconversion=OFF >"$src/qtbase-configure.log" 2>&1 &&
    ninja -j"$jobs" >"$src/qtbase-build.log" 2>&1 && ninja install >>"$src/qtbase-build.log" 2>&1) ||
    { tail -n 40 "$src/qtbase-configure.log" "$src/qtbase-build.log" 2>/dev/null; exit 1; }
  x86_64-w64-mingw32-strip --strip-unneeded "$prefix"/bin/*.dll "$prefix"/plugins/*/*.dll
  cw_have_win_qt || { echo "the Qt build installed no Qt6Core.dll into $prefix" >&2; exit 1; }
  echo "Windows Qt: $prefix"
}

case $what in
  qt) build_qt ;;
  ffmpeg) build_ffmpeg ;;
  all) build_qt && build_ffmpeg ;;
esac
