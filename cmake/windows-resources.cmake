# Windows resources for both programs: the icon, drawn from the same SVG as
# the Linux one, the manifest, and the version information Explorer shows.
# The icon needs rsvg-convert (librsvg2-bin) and ImageMagick; without them the
# programs are built without an icon and a warning says so.
find_program(RSVG_CONVERT_EXECUTABLE rsvg-convert)
if(CMAKE_HOST_WIN32)
  # Windows has a convert.exe of its own that converts file systems.
  find_program(MAGICK_EXECUTABLE magick)
else()
  find_program(MAGICK_EXECUTABLE NAMES magick convert)
endif()

set(cw_ico ${CMAKE_BINARY_DIR}/clipweave.ico)
if(RSVG_CONVERT_EXECUTABLE AND MAGICK_EXECUTABLE)
  set(cw_svg ${CMAKE_SOURCE_DIR}/packaging/clipweave.svg)
  # Each size drawn from the vector picture, so the small ones stay sharp.
  set(cw_icon_pngs)
  set(cw_icon_cmds)
  foreach(size 16 24 32 48 64 256)
    set(png ${CMAKE_BINARY_DIR}/icon/clipweave-${size}.png)
    list(APPEND cw_icon_pngs ${png})
    list(APPEND cw_icon_cmds COMMAND ${RSVG_CONVERT_EXECUTABLE} -w ${size} -h ${size} ${cw_svg} -o ${png})
  endforeach()
  add_custom_command(
    OUTPUT ${cw_ico}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/icon
    ${cw_icon_cmds}
    COMMAND ${MAGICK_EXECUTABLE} ${cw_icon_pngs} ${cw_ico}
    DEPENDS ${cw_svg}
    COMMENT "Program icon"
    VERBATIM)
  add_custom_target(windows_icon DEPENDS ${cw_ico})
  set(CW_ICON_LINE "IDI_ICON1 ICON \"${cw_ico}\"")
else()
  message(WARNING "rsvg-convert or ImageMagick not found: the Windows programs get no icon")
  set(CW_ICON_LINE "")
endif()

set(CW_MANIFEST ${CMAKE_SOURCE_DIR}/packaging/windows/clipweave.manifest)

function(cw_windows_resources target description)
  set(CW_EXE_NAME ${target})
  set(CW_EXE_DESCRIPTION "${description}")
  set(rc ${CMAKE_BINARY_DIR}/resources/${target}.rc)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/windows/clipweave.rc.in ${rc} @ONLY)
  target_sources(${target} PRIVATE ${rc})
  set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${CW_MANIFEST})
  if(TARGET windows_icon)
    add_dependencies(${target} windows_icon)
    set_property(SOURCE ${rc} APPEND PROPERTY OBJECT_DEPENDS ${cw_ico})
  endif()
endfunction()
