# SQLite for the Windows build. Debian has none for mingw-w64, so
# scripts/build-sqlite-mingw.sh builds a static one from Debian's own source
# into the cache beside Qt's, in a folder named for its recipe; the script
# says which folder that is. The engine cannot read the browsers' History
# without it, so a missing build stops the configuration.
if(ORVANE_SQLITE_MINGW_PREFIX)
  set(orvane_sqlite_prefix "${ORVANE_SQLITE_MINGW_PREFIX}")
else()
  execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/build-sqlite-mingw.sh" --prefix
                  OUTPUT_VARIABLE orvane_sqlite_prefix OUTPUT_STRIP_TRAILING_WHITESPACE
                  RESULT_VARIABLE orvane_sqlite_rc)
  if(NOT orvane_sqlite_rc EQUAL 0)
    message(FATAL_ERROR "SQLite for mingw-w64 is not built yet (expected in ${orvane_sqlite_prefix}). "
                        "scripts/build-sqlite-mingw.sh builds it (a minute or two).")
  endif()
endif()
if(NOT EXISTS "${orvane_sqlite_prefix}/lib/libsqlite3.a" OR NOT EXISTS "${orvane_sqlite_prefix}/include/sqlite3.h")
  message(FATAL_ERROR "no SQLite for mingw-w64 in ${orvane_sqlite_prefix}")
endif()
message(STATUS "SQLite for mingw-w64: ${orvane_sqlite_prefix}")
set(ORVANE_SQLITE_PREFIX "${orvane_sqlite_prefix}")
if(NOT TARGET SQLite::SQLite3)
  add_library(SQLite::SQLite3 STATIC IMPORTED)
  set_target_properties(SQLite::SQLite3 PROPERTIES IMPORTED_LOCATION "${orvane_sqlite_prefix}/lib/libsqlite3.a"
                                                   INTERFACE_INCLUDE_DIRECTORIES "${orvane_sqlite_prefix}/include")
endif()
