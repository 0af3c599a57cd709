# The Linux download for the rescue use: `cmake --build --preset linux
# --target package` writes orvane-<version>-linux-x86_64.tar.gz. It unpacks
# into one folder that runs from wherever it lies on a live Debian or Ubuntu
# system with the runtime packages the README names: the two programs,
# resources/, the README and the licence texts of what is compiled in.
install(TARGETS orvane-scan RUNTIME DESTINATION .)
if(TARGET orvane)
  install(TARGETS orvane RUNTIME DESTINATION .)
endif()
install(FILES resources/signatures.json resources/Orvane.ico DESTINATION resources)
install(FILES README.md DESTINATION .)
# nlohmann-json is header-only and so compiled into both programs; the other
# libraries are the system's own shared ones.
install(FILES /usr/share/doc/nlohmann-json3-dev/copyright DESTINATION licenses RENAME nlohmann-json.txt)

set(CPACK_GENERATOR TGZ)
set(CPACK_PACKAGE_NAME orvane)
set(CPACK_PACKAGE_VENDOR Hanvoss)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_FILE_NAME orvane-${PROJECT_VERSION}-linux-x86_64)
set(CPACK_INCLUDE_TOPLEVEL_DIRECTORY ON)
set(CPACK_STRIP_FILES ON)
include(CPack)
