# What `cmake --install` puts where, and the Debian package built from it
# with CPack (scripts/package.sh).
include(GNUInstallDirs)

install(TARGETS clipweave-cli RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
if(TARGET clipweave)
  install(TARGETS clipweave RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()

if(UNIX AND NOT APPLE)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/clipweave.desktop
          DESTINATION ${CMAKE_INSTALL_DATADIR}/applications)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/clipweave.svg
          DESTINATION ${CMAKE_INSTALL_DATADIR}/icons/hicolor/scalable/apps)

  # The manual page is made from the built program's own help, so it always
  # lists the options that program has.
  find_program(GZIP_EXECUTABLE gzip)
  set(man_page ${CMAKE_BINARY_DIR}/man/clipweave-cli.1)
  set(man_cmd ${CMAKE_COMMAND} -DCLI=$<TARGET_FILE:clipweave-cli> -DOUT=${man_page}
              -P ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake)
  if(GZIP_EXECUTABLE)
    # -n: no name or time stamp inside, so the same page gives the same bytes.
    add_custom_command(
      OUTPUT ${man_page}.gz
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${man_cmd}
      COMMAND ${GZIP_EXECUTABLE} -9nf ${man_page}
      DEPENDS clipweave-cli ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      COMMENT "Manual page of clipweave-cli"
      VERBATIM)
    add_custom_target(manpage ALL DEPENDS ${man_page}.gz)
    install(FILES ${man_page}.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  else()
    add_custom_command(
      OUTPUT ${man_page}
      COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_BINARY_DIR}/man
      COMMAND ${man_cmd}
      DEPENDS clipweave-cli ${CMAKE_SOURCE_DIR}/cmake/manpage.cmake
      COMMENT "Manual page of clipweave-cli"
      VERBATIM)
    add_custom_target(manpage ALL DEPENDS ${man_page})
    install(FILES ${man_page} DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
  endif()

  # The window's page is written by hand: the window has no --help to read.
  # The changelog and the window's page are installed compressed, as Debian
  # keeps them; the copyright file as it is.
  set(doc_dir ${CMAKE_INSTALL_DATADIR}/doc/clipweave)
  configure_file(${CMAKE_SOURCE_DIR}/packaging/clipweave.1.in ${CMAKE_BINARY_DIR}/man/clipweave.1 @ONLY)
  install(FILES ${CMAKE_SOURCE_DIR}/packaging/debian/copyright DESTINATION ${doc_dir})
  configure_file(${CMAKE_SOURCE_DIR}/packaging/debian/changelog ${CMAKE_BINARY_DIR}/doc/changelog
                 COPYONLY)
  if(GZIP_EXECUTABLE)
    set(gz_files)
    foreach(file man/clipweave.1 doc/changelog)
      add_custom_command(
        OUTPUT ${CMAKE_BINARY_DIR}/${file}.gz
        COMMAND ${GZIP_EXECUTABLE} -9nkf ${CMAKE_BINARY_DIR}/${file}
        DEPENDS ${CMAKE_BINARY_DIR}/${file}
        COMMENT "Compressing ${file}"
        VERBATIM)
      list(APPEND gz_files ${CMAKE_BINARY_DIR}/${file}.gz)
    endforeach()
    add_custom_target(compressed_docs ALL DEPENDS ${gz_files})
    install(FILES ${CMAKE_BINARY_DIR}/man/clipweave.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/doc/changelog.gz DESTINATION ${doc_dir})
  else()
    install(FILES ${CMAKE_BINARY_DIR}/man/clipweave.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    install(FILES ${CMAKE_BINARY_DIR}/doc/changelog DESTINATION ${doc_dir})
  endif()
endif()

set(CPACK_PACKAGE_NAME clipweave)
set(CPACK_PACKAGE_VENDOR "Clipweave")
set(CPACK_PACKAGE_CONTACT "Clipweave developers <dev@clipweave.org>")
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "turns folders of video clips into many different videos")
# Debian shows the description in 80 columns: every line stays shorter.
set(CPACK_PACKAGE_DESCRIPTION
    "Clipweave builds many output videos from several folders of clips,
taking clips group by group in sequential or random rotation, filled to a
target duration or to the length of an audio file, with optional
crossfades and repetition control. It comes as a desktop window
(clipweave) and a command-line tool (clipweave-cli). All measuring and
rendering is done by ffmpeg and ffprobe.")
set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGING_INSTALL_PREFIX /usr)
set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_SECTION video)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
# The libraries the programs link come from dpkg-shlibdeps. ffmpeg is run as a
# program and Qt loads its platform and SQLite plugins at run time, so none of
# them shows up there.
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
set(CPACK_DEBIAN_PACKAGE_DEPENDS "ffmpeg, qt6-qpa-plugins, libqt6sql6-sqlite")
# Qt's own Chinese texts for its standard dialogs and buttons, and a font
# with Chinese characters: without one the window's captions are boxes.
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS
    "qt6-translations-l10n, fonts-noto-cjk | fonts-wqy-microhei | fonts-wqy-zenhei")
set(CPACK_STRIP_FILES ON)
include(CPack)
