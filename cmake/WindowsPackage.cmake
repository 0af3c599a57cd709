# The Windows download: `cmake --build --preset windows-mingw --target package`
# writes orvane-<version>-win64.zip. It unpacks into one folder that runs from
# wherever it lies: the two programs, resources\, the user's README.txt, the licence
# texts, and the kit that lets anyone relink orvane.exe against their own
# build of Qt (Qt is linked statically; the LGPL asks for that).
install(TARGETS orvane-scan RUNTIME DESTINATION .)
install(FILES resources/signatures.json resources/Orvane.ico DESTINATION resources)
# The user's short guide (Korean and English, CRLF for Notepad); the
# developer README stays in the source.
configure_file(cmake/windows/README.txt.in ${CMAKE_BINARY_DIR}/package/README.txt @ONLY NEWLINE_STYLE CRLF)
install(FILES ${CMAKE_BINARY_DIR}/package/README.txt DESTINATION .)
install(FILES /usr/share/doc/mingw-w64-common/copyright DESTINATION licenses RENAME mingw-w64-runtime.txt)
install(FILES /usr/share/doc/gcc-mingw-w64-base/copyright DESTINATION licenses RENAME gcc-runtime-libraries.txt)
install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION licenses RENAME nlohmann-json.txt)
install(FILES "${ORVANE_SQLITE_PREFIX}/licenses/sqlite/debian-copyright.txt" DESTINATION licenses RENAME sqlite.txt)

if(TARGET orvane)
  install(TARGETS orvane RUNTIME DESTINATION .)
  if(NOT EXISTS "${ORVANE_QT_PREFIX}/licenses/qt/LICENSES/LGPL-3.0-only.txt")
    message(FATAL_ERROR "${ORVANE_QT_PREFIX} holds no Qt licence texts; rebuild it with scripts/build-qt-mingw.sh")
  endif()
  # Only the licences of what this Qt build contains: the platform folders
  # of other systems are left out.
  install(DIRECTORY "${ORVANE_QT_PREFIX}/licenses/qt" DESTINATION licenses
          PATTERN "android" EXCLUDE PATTERN "gradle" EXCLUDE PATTERN "wasm" EXCLUDE PATTERN "xcb" EXCLUDE)
  # The relinking kit is cut from the link command that made orvane.exe.
  install(CODE "set(ORVANE_BUILD_DIR \"${CMAKE_BINARY_DIR}\")
    set(ORVANE_NINJA \"${CMAKE_MAKE_PROGRAM}\")
    set(ORVANE_LINK_RULE \"CXX_EXECUTABLE_LINKER__orvane_${CMAKE_BUILD_TYPE}\")
    set(ORVANE_QT_PREFIX \"${ORVANE_QT_PREFIX}\")
    set(ORVANE_STRIP \"${CMAKE_STRIP}\")
    set(ORVANE_QT_VERSION \"${Qt6_VERSION}\")
    set(ORVANE_KIT_README \"${PROJECT_SOURCE_DIR}/cmake/relink-README.txt\")")
  install(SCRIPT cmake/RelinkKit.cmake)
  install(FILES scripts/build-qt-mingw.sh scripts/qt-mingw/wintab-optional.patch DESTINATION relink/qt-recipe)
endif()

set(CPACK_GENERATOR ZIP)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Hanvoss)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-win64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
