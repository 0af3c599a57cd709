# Started from inside the zip, Explorer runs a program from a folder in the
# temporary folder named after the zip ("Temp1_<zip name>"), without the
# files beside it. Both programs must say "unpack first" and refuse to purge
# or restore there, since Windows may delete that folder with the backups.
# ZIP: the download; EMULATOR: wine; WORK: a scratch folder.
cmake_minimum_required(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(ARCHIVE_EXTRACT INPUT "${ZIP}" DESTINATION "${WORK}/unpacked" PATTERNS "*/orvane-scan.exe")
file(GLOB_RECURSE scan "${WORK}/unpacked/*/orvane-scan.exe")
if(NOT scan)
  message(FATAL_ERROR "no orvane-scan.exe in ${ZIP}")
endif()
get_filename_component(zip_name "${ZIP}" NAME)
get_filename_component(top "${scan}" DIRECTORY)
get_filename_component(top "${top}" NAME)
set(view "${WORK}/Temp/Temp1_${zip_name}/${top}")
file(MAKE_DIRECTORY "${view}")
file(COPY "${scan}" DESTINATION "${view}")

set(checks "--purge --yes --no-drives|2|nothing was purged or restored"
           "--restore backup_logs/backup_x.json --yes|2|nothing was purged or restored"
           "--no-drives|0,1|")
foreach(check IN LISTS checks)
  string(REPLACE "|" ";" parts "${check}")
  list(GET parts 0 args)
  list(GET parts 1 want)
  list(GET parts 2 also)
  separate_arguments(args UNIX_COMMAND "${args}")
  execute_process(COMMAND ${EMULATOR} "${view}/orvane-scan.exe" ${args} WORKING_DIRECTORY "${view}"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  string(REPLACE "," ";" want "${want}")
  if(NOT rc IN_LIST want)
    message(FATAL_ERROR "orvane-scan ${args} from the zip's folder exited with ${rc} (wanted ${want})\n${err}\n${out}")
  endif()
  foreach(text IN ITEMS "압축 파일 안에서 실행 중입니다. 압축을 먼저 풀고" "${also}")
    string(FIND "${err}" "${text}" at)
    if(at LESS 0)
      message(FATAL_ERROR "orvane-scan ${args} from the zip's folder did not say: ${text}\n${err}")
    endif()
  endforeach()
endforeach()
file(GLOB backups "${view}/backup_logs/backup_*")
if(backups)
  message(FATAL_ERROR "a backup was written into the zip's temporary folder: ${backups}")
endif()
file(REMOVE_RECURSE "${WORK}")
