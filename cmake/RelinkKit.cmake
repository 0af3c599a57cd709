# Install step of the Windows package: the relinking kit for orvane.exe.
# Qt is linked statically, so the LGPL asks that a user can relink the
# program against a Qt of their own. The kit holds the program's own object
# files and static libraries (debug information stripped) and relink.sh, the
# link command that made orvane.exe, with Qt's folder as a variable.
#
# Inputs (set by the install code before this script): ORVANE_BUILD_DIR,
# ORVANE_NINJA, ORVANE_LINK_RULE, ORVANE_QT_PREFIX, ORVANE_STRIP,
# ORVANE_QT_VERSION, ORVANE_KIT_README.
set(kit "$ENV{DESTDIR}${CMAKE_INSTALL_PREFIX}/relink")
file(MAKE_DIRECTORY "${kit}/objects")

# The link command with its response file expanded.
execute_process(COMMAND "${ORVANE_NINJA}" -C "${ORVANE_BUILD_DIR}" -t compdb -x "${ORVANE_LINK_RULE}"
                OUTPUT_VARIABLE compdb RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "relink kit: ninja gave no link command for ${ORVANE_LINK_RULE}")
endif()
string(JSON count LENGTH "${compdb}")
set(command "")
if(count GREATER 0)
  math(EXPR last "${count} - 1")
  foreach(i RANGE ${last})
    string(JSON output GET "${compdb}" ${i} output)
    if(output STREQUAL "orvane.exe")
      string(JSON command GET "${compdb}" ${i} command)
    endif()
  endforeach()
endif()
if(command STREQUAL "")
  message(FATAL_ERROR "relink kit: no link command for orvane.exe in the build's ninja files")
endif()
# Ninja may put "cd <build> && " and ": && " in front of the compiler.
string(REGEX REPLACE "^cd [^&]+&& " "" command "${command}")
string(REGEX REPLACE "^: && " "" command "${command}")
separate_arguments(args UNIX_COMMAND "${command}")

set(out_args "")
set(skip_next OFF)
foreach(arg IN LISTS args)
  if(skip_next)
    set(skip_next OFF)
    continue()
  endif()
  if(arg MATCHES "^-Wl,--out-implib,")
    continue()  # an import library of an .exe is of no use
  endif()
  if(arg MATCHES "^-Wl,--major-image-version,|^-Wl,--minor-image-version,")
    list(APPEND out_args "${arg}")
    continue()
  endif()
  set(path "${arg}")
  if(NOT IS_ABSOLUTE "${path}")
    set(path "${ORVANE_BUILD_DIR}/${arg}")
  endif()
  if(arg STREQUAL "-o")
    list(APPEND out_args "-o")
    set(skip_next ON)
    list(APPEND out_args "orvane.exe")
    continue()
  endif()
  if(arg MATCHES "^/" AND arg MATCHES "^${ORVANE_QT_PREFIX}/")
    string(REPLACE "${ORVANE_QT_PREFIX}/" "\"$QT\"/" rel "${arg}")
    list(APPEND out_args "${rel}")
  elseif(NOT arg MATCHES "^-" AND EXISTS "${path}" AND NOT IS_DIRECTORY "${path}"
         AND path MATCHES "^${ORVANE_BUILD_DIR}/")
    # One of the program's own objects or libraries.
    file(RELATIVE_PATH rel "${ORVANE_BUILD_DIR}" "${path}")
    get_filename_component(dir "${kit}/objects/${rel}" DIRECTORY)
    file(MAKE_DIRECTORY "${dir}")
    file(COPY_FILE "${path}" "${kit}/objects/${rel}")
    execute_process(COMMAND "${ORVANE_STRIP}" --strip-debug "${kit}/objects/${rel}" RESULT_VARIABLE rc)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "relink kit: cannot strip ${rel}")
    endif()
    list(APPEND out_args "objects/${rel}")
  else()
    get_filename_component(name "${arg}" NAME)
    if(arg MATCHES "^/.*/x86_64-w64-mingw32-g\\+\\+")
      list(APPEND out_args "${name}")  # the compiler, from the search path
    else()
      list(APPEND out_args "${arg}")
    endif()
  endif()
endforeach()
list(JOIN out_args " " line)

file(WRITE "${kit}/relink.sh" "#!/bin/sh
# Links orvane.exe again from the objects in this folder and a Qt of your own.
# QT: the install folder of Qt ${ORVANE_QT_VERSION} built for mingw-w64 (static,
# x86_64, posix threads) with the configuration of this release or a
# compatible one; see README.txt.
set -eu
: \"\${QT:?set QT to the folder of your Qt build}\"
cd \"\$(dirname \"\$0\")\"
${line}
")
file(CHMOD "${kit}/relink.sh" PERMISSIONS OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ
                                          WORLD_EXECUTE)
file(COPY_FILE "${ORVANE_KIT_README}" "${kit}/README.txt")
