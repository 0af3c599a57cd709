# Icon, version information and manifest of a Windows program, the ones
# Explorer shows and Windows reads before it starts the program: asInvoker
# (elevation is the program's own relaunch, asked for by the user), long
# paths, and per-monitor DPI awareness for the window program.
function(orvane_windows_program target description)
  set(ORVANE_EXE_NAME ${target})
  set(ORVANE_EXE_DESCRIPTION "${description}")
  set(ORVANE_ICON "${PROJECT_SOURCE_DIR}/resources/Orvane.ico")
  set(ORVANE_MANIFEST "${CMAKE_CURRENT_BINARY_DIR}/${target}.manifest")
  set(ORVANE_VERSION_QUAD "${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR}.${PROJECT_VERSION_PATCH}.0")
  set(ORVANE_VERSION_COMMAS "${PROJECT_VERSION_MAJOR},${PROJECT_VERSION_MINOR},${PROJECT_VERSION_PATCH},0")
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest.in ${ORVANE_MANIFEST} @ONLY)
  configure_file(${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc @ONLY)
  target_sources(${target} PRIVATE ${CMAKE_CURRENT_BINARY_DIR}/${target}.rc)
  set_source_files_properties(${CMAKE_CURRENT_BINARY_DIR}/${target}.rc PROPERTIES OBJECT_DEPENDS
                                                                         "${ORVANE_ICON};${ORVANE_MANIFEST}")
endfunction()
