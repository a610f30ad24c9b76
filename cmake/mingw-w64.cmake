# Cross build for 64-bit Windows on Linux: Debian's mingw-w64 compilers with
# POSIX threads (std::thread, std::mutex and friends need them), against the
# Windows Qt and headers that scripts/windows/build-deps.sh puts into the
# dependency folder. moc, rcc and uic are the Linux Qt's (same 6.4.2).
#
# The dependency folder is CLIPWEAVE_WIN_DEPS (a CMake variable or the
# environment variable of that name), by default win-deps beside the checkout.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)

if(NOT CLIPWEAVE_WIN_DEPS)
  if(DEFINED ENV{CLIPWEAVE_WIN_DEPS} AND NOT "$ENV{CLIPWEAVE_WIN_DEPS}" STREQUAL "")
    set(CLIPWEAVE_WIN_DEPS "$ENV{CLIPWEAVE_WIN_DEPS}")
  else()
    get_filename_component(CLIPWEAVE_WIN_DEPS "${CMAKE_CURRENT_LIST_DIR}/../../win-deps" ABSOLUTE)
  endif()
endif()
# The checks CMake compiles while configuring read this file again.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES CLIPWEAVE_WIN_DEPS)
# Also the install prefix of the Windows Qt when build-deps.sh builds it, so
# that Qt's own build finds the SQLite it put there.
set(cw_win_qt "${CLIPWEAVE_WIN_DEPS}/qt6-mingw64")

# Libraries, headers and CMake packages only from the Windows side; the
# programs run during the build (moc, rcc, uic, gzip) from the Linux side.
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32 "${cw_win_qt}" "${CLIPWEAVE_WIN_DEPS}/nlohmann-json")
set(CMAKE_PREFIX_PATH "${cw_win_qt}" "${CLIPWEAVE_WIN_DEPS}/nlohmann-json")
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
set(QT_HOST_PATH /usr CACHE PATH "")
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake CACHE PATH "")
