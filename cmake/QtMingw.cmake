# Qt 6 for the Windows build. Debian has none for mingw-w64, so
# scripts/build-qt-mingw.sh cross-builds one (static) from Debian's own source
# into a cache outside the checkout, in a folder named for its recipe; the
# script says which folder that is. A Windows build without the desktop
# program would be no release, so a missing Qt stops the configuration.
if(ORVANE_QT_MINGW_PREFIX)
  set(orvane_qt_prefix "${ORVANE_QT_MINGW_PREFIX}")
else()
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-qt-mingw.sh" --prefix
                  OUTPUT_VARIABLE orvane_qt_prefix OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE orvane_qt_rc)
  if(NOT orvane_qt_rc EQUAL 0)
    message(FATAL_ERROR "Qt 6 for mingw-w64 is not built yet (expected in ${orvane_qt_prefix}). "
                        "scripts/setup.sh builds it (about 35 minutes on two cores); "
                        "scripts/build-qt-mingw.sh does only that.")
  endif()
endif()
if(NOT EXISTS "${orvane_qt_prefix}/lib/cmake/Qt6/Qt6Config.cmake")
  message(FATAL_ERROR "no Qt 6 for mingw-w64 in ${orvane_qt_prefix}")
endif()
message(STATUS "Qt 6 for mingw-w64: ${orvane_qt_prefix}")
set(ORVANE_QT_PREFIX "${orvane_qt_prefix}")

# The cross build finds packages only under its root paths; moc, rcc and uic
# are the host's, from Debian's Qt of the same version.
list(PREPEND CMAKE_FIND_ROOT_PATH "${orvane_qt_prefix}")
list(PREPEND CMAKE_PREFIX_PATH "${orvane_qt_prefix}")
set(QT_HOST_PATH /usr)
set(QT_HOST_PATH_CMAKE_DIR /usr/lib/x86_64-linux-gnu/cmake)
find_package(Qt6 REQUIRED COMPONENTS Widgets)
