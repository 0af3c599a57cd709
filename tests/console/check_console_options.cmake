# Runs the built orvane-scan with the options scripts and fleet tools use, and
# checks its exit codes, its JSON Lines and a purge from the command line.
#   SCAN      the program; EMULATOR runs it (Wine for the Windows build)
#   VOLUME    offline only: the build's sample volume, copied to WORK first
#             so its own copy is never purged
#   WORK      a scratch folder of this test
# Under Wine there is no volume: the test plants two Run values in the
# prefix's registry and refuses to purge anything it did not plant.

# Wine converts this process's arguments by the locale; with UTF-8 the
# program receives Hangul intact, as Windows gives it in UTF-16.
set(ENV{LC_ALL} "C.UTF-8")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
file(WRITE "${WORK}/no-terminal" "")

# Every run reads stdin from a file, so no run can wait on a terminal.
function(scan out_var err_var rc_var)
  execute_process(COMMAND ${EMULATOR} "${SCAN}" ${ARGN} INPUT_FILE "${WORK}/no-terminal" OUTPUT_VARIABLE out
                  ERROR_VARIABLE err RESULT_VARIABLE rc)
  set(${out_var} "${out}" PARENT_SCOPE)
  set(${err_var} "${err}" PARENT_SCOPE)
  set(${rc_var} "${rc}" PARENT_SCOPE)
endfunction()

function(expect_rc rc want what out err)
  if(NOT "${rc}" STREQUAL "${want}")
    message(FATAL_ERROR "${what}: exit ${rc}, expected ${want}\n--- stdout ---\n${out}\n--- stderr ---\n${err}")
  endif()
endfunction()

# Splits output into lines; CMake lists need ; escaped, and Windows may end lines with CR.
function(lines_of text out_var)
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE ";" "\\;" text "${text}")
  string(REPLACE "\n" ";" text "${text}")
  set(kept)
  foreach(line IN LISTS text)
    if(NOT line STREQUAL "")
      list(APPEND kept "${line}")
    endif()
  endforeach()
  set(${out_var} "${kept}" PARENT_SCOPE)
endfunction()

# The finding lines of the human output: "[risk] category - name: reason".
function(human_findings text out_var)
  lines_of("${text}" lines)
  list(FILTER lines INCLUDE REGEX "^\\[(High|Medium)\\] ")
  set(${out_var} "${lines}" PARENT_SCOPE)
endfunction()

# Fails unless text is valid UTF-8: every well-formed sequence is cut out of
# its spaced hex form, and nothing may remain.
function(expect_valid_utf8 text what)
  file(WRITE "${WORK}/utf8-check" "${text}")
  file(READ "${WORK}/utf8-check" hex HEX)
  string(REGEX REPLACE "(..)" "\\1 " hex "${hex}")
  set(c "[89ab][0-9a-f] ")
  string(REGEX REPLACE "[0-7][0-9a-f] " "" hex "${hex}")
  string(REGEX REPLACE "c[2-9a-f] ${c}|d[0-9a-f] ${c}" "" hex "${hex}")
  string(REGEX REPLACE "e0 [ab][0-9a-f] ${c}|e[1-9abcef] ${c}${c}|ed [89][0-9a-f] ${c}" "" hex "${hex}")
  string(REGEX REPLACE "f0 [9ab][0-9a-f] ${c}${c}|f[1-3] ${c}${c}${c}|f4 8[0-9a-f] ${c}${c}" "" hex "${hex}")
  if(NOT hex STREQUAL "")
    message(FATAL_ERROR "${what}: not valid UTF-8, bytes left: ${hex}\n${text}")
  endif()
endfunction()

# Checks every line of --json output; sets the human form of each finding and
# its item id, in order.
set(finding_keys item_id category name location command risk_level reason raw_data host system_root scan_time)
function(check_json_findings text what expected_root humans_var ids_var)
  expect_valid_utf8("${text}" "${what}")
  lines_of("${text}" lines)
  set(humans)
  set(ids)
  foreach(line IN LISTS lines)
    string(JSON n ERROR_VARIABLE bad LENGTH "${line}")
    if(bad)
      message(FATAL_ERROR "${what}: a line is no JSON document (${bad}):\n${line}")
    endif()
    set(keys)
    math(EXPR last "${n} - 1")
    foreach(i RANGE ${last})
      string(JSON key MEMBER "${line}" ${i})
      list(APPEND keys ${key})
    endforeach()
    # CMake lists members sorted by name; their order is checked in options_test.cpp.
    set(want ${finding_keys})
    list(SORT want)
    if(NOT keys STREQUAL want)
      message(FATAL_ERROR "${what}: members ${keys}, expected ${want}:\n${line}")
    endif()
    string(JSON type TYPE "${line}" raw_data)
    string(JSON host GET "${line}" host)
    string(JSON root GET "${line}" system_root)
    string(JSON time GET "${line}" scan_time)
    if(NOT type STREQUAL "OBJECT" OR host STREQUAL "" OR NOT time MATCHES
                                                        "^[0-9][0-9][0-9][0-9]-[0-1][0-9]-[0-3][0-9]T[0-2][0-9]:[0-5][0-9]:[0-6][0-9]Z$")
      message(FATAL_ERROR "${what}: raw_data ${type}, host \"${host}\", scan_time \"${time}\":\n${line}")
    endif()
    if(NOT root STREQUAL expected_root)
      message(FATAL_ERROR "${what}: system_root \"${root}\", expected \"${expected_root}\"")
    endif()
    foreach(field item_id risk_level category name reason)
      string(JSON ${field} GET "${line}" ${field})
    endforeach()
    list(APPEND humans "[${risk_level}] ${category} - ${name}: ${reason}")
    list(APPEND ids "${item_id}")
  endforeach()
  set(${humans_var} "${humans}" PARENT_SCOPE)
  set(${ids_var} "${ids}" PARENT_SCOPE)
endfunction()

function(expect_same_findings json_humans human_lines what)
  if(NOT json_humans STREQUAL human_lines)
    string(REPLACE ";" "\n" a "${json_humans}")
    string(REPLACE ";" "\n" b "${human_lines}")
    message(FATAL_ERROR "${what}: JSON and human findings differ\n--- JSON ---\n${a}\n--- human ---\n${b}")
  endif()
endfunction()

# --- command lines refused before anything is scanned -----------------------
foreach(bad IN ITEMS "--bogus" "--drives" "--drives=C:,,D:" "--json=1" "--only=reg_1" "--yes" "--restore=x.json"
                     "stray")
  scan(out err rc ${bad})
  expect_rc("${rc}" 2 "orvane-scan ${bad}" "${out}" "${err}")
  if(NOT err MATCHES "^orvane-scan: .+--help" OR NOT out STREQUAL "")
    message(FATAL_ERROR "orvane-scan ${bad}: no clear message on stderr alone\n${out}\n${err}")
  endif()
endforeach()
# A non-ASCII argument reaches the program intact (Windows' ANSI arguments would
# turn Hangul into question marks) and is named in the message.
scan(out err rc --drives 팝업)
expect_rc("${rc}" 2 "orvane-scan --drives 팝업" "${out}" "${err}")
if(NOT err MATCHES "\"팝업\" is no drive letter")
  message(FATAL_ERROR "orvane-scan --drives 팝업: the argument did not arrive intact\n${err}")
endif()
scan(out err rc --help)
expect_rc("${rc}" 0 "orvane-scan --help" "${out}" "${err}")
if(NOT out MATCHES "--json" OR NOT out MATCHES "--purge" OR out MATCHES "restore")
  message(FATAL_ERROR "--help text:\n${out}")
endif()

# --- the system to scan -----------------------------------------------------
# Offline, a name that is no UTF-8 is planted beside the sample's own start-up
# script (0xFF never occurs in UTF-8); the human line shows the byte as it is,
# the JSON line must show U+FFFD instead.
if(VOLUME)
  set(system "${WORK}/volume")
  file(COPY "${VOLUME}/" DESTINATION "${system}")
  set(ENV{ORVANE_VOLUME} "${system}")
  string(ASCII 255 ff)
  file(WRITE "${system}/Users/kim/AppData/Roaming/Microsoft/Windows/Start Menu/Programs/Startup/ad${ff}.vbs"
       "CreateObject(\"WScript.Shell\").Run \"https://ads.adnet.example/\"\n")
  set(root "${system}")
  set(drive_args)
else()
  # The prefix's drives reach this machine's whole file system (Z:), so the
  # drive search stays off under Wine.
  set(run_key "HKCU\\Software\\Microsoft\\Windows\\CurrentVersion\\Run")
  set(planted)
  foreach(value IN ITEMS OrvaneConsoleCheck 팝업도우미)
    execute_process(COMMAND ${EMULATOR} reg add "${run_key}" /v ${value} /t REG_SZ /d
                            "cmd.exe /c start https://pop.adnet.example/landing" /f RESULT_VARIABLE rc OUTPUT_QUIET
                            ERROR_QUIET)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "could not plant the Run value ${value} in the Wine prefix (${rc})")
    endif()
    list(APPEND planted "[High] Registry Startup - 레지스트리: ${value}: 부팅 시 광고 URL 자동 열기 레지스트리, 숨김 명령어 또는 명령 프롬프트 자동 시작")
  endforeach()
  list(SORT planted)
  set(root "C:\\")
  set(drive_args --no-drives)
endif()

# --- a scan with findings: exit 1; JSON equals the human lines --------------
scan(human err rc ${drive_args})
expect_rc("${rc}" 1 "scan with findings" "${human}" "${err}")
human_findings("${human}" human_lines)
if(NOT VOLUME)
  set(sorted "${human_lines}")
  list(SORT sorted)
  if(NOT sorted STREQUAL planted)
    # Purging a prefix that holds anything else could harm what it belongs to.
    message(FATAL_ERROR "the Wine prefix holds other findings than the planted values; not purging it:\n${human}")
  endif()
endif()

scan(json err rc --json ${drive_args})
expect_rc("${rc}" 1 "--json scan with findings" "${json}" "${err}")
if(NOT err MATCHES "\\[1/8\\] " OR json MATCHES "\\[1/8\\] ")
  message(FATAL_ERROR "--json: log lines belong on stderr\n--- stdout ---\n${json}\n--- stderr ---\n${err}")
endif()
check_json_findings("${json}" "--json" "${root}" json_humans ids)
if(VOLUME)
  string(REPLACE "${ff}" "�" human_lines_as_utf8 "${human_lines}")
  string(FIND "${human_lines}" "ad${ff}.vbs" at)
  if(at LESS 0)
    message(FATAL_ERROR "the planted name that is no UTF-8 was not reported:\n${human}")
  endif()
  expect_same_findings("${json_humans}" "${human_lines_as_utf8}" "--json")

  # The drive choice reaches the scan: C: alone is everything there is, and
  # without the drive search the Drive Threat findings are gone.
  scan(json_c err rc --json --drives c:)
  expect_rc("${rc}" 1 "--drives c:" "${json_c}" "${err}")
  check_json_findings("${json_c}" "--drives c:" "${root}" humans_c ids_c)
  expect_same_findings("${humans_c}" "${human_lines_as_utf8}" "--drives c:")
  scan(json_none err rc --json --no-drives)
  check_json_findings("${json_none}" "--no-drives" "${root}" humans_none ids_none)
  set(without_drive_threats "${human_lines_as_utf8}")
  list(FILTER without_drive_threats EXCLUDE REGEX "^\\[[A-Za-z]+\\] Drive Threat - ")
  expect_same_findings("${humans_none}" "${without_drive_threats}" "--no-drives")
  scan(out err rc --drives Q:)
  expect_rc("${rc}" 2 "--drives Q: (absent)" "${out}" "${err}")
else()
  expect_same_findings("${json_humans}" "${human_lines}" "--json")
endif()

# --- purges -----------------------------------------------------------------
# No terminal and no --yes: refused, and nothing changes.
scan(out err rc --purge ${drive_args})
expect_rc("${rc}" 2 "--purge without a terminal" "${out}" "${err}")
if(NOT err MATCHES "--yes")
  message(FATAL_ERROR "--purge without a terminal: the message does not say what to do\n${err}")
endif()
scan(out err rc --purge --yes --only no_such_9 ${drive_args})
expect_rc("${rc}" 2 "--purge --only with an unknown id" "${out}" "${err}")
scan(again err rc ${drive_args})
human_findings("${again}" again_lines)
if(NOT again_lines STREQUAL human_lines)
  message(FATAL_ERROR "a refused purge changed the system:\n${again}")
endif()

# On a terminal it asks; "n" purges nothing and leaves exit 1. util-linux's
# script gives the program a terminal where it is installed.
find_program(SCRIPT_PROGRAM script)
if(VOLUME AND SCRIPT_PROGRAM)
  file(WRITE "${WORK}/answer-no" "n\n")
  execute_process(COMMAND "${SCRIPT_PROGRAM}" -qec "'${SCAN}' --purge" /dev/null INPUT_FILE "${WORK}/answer-no"
                  OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
  expect_rc("${rc}" 1 "--purge answered no on a terminal" "${out}" "${err}")
  if(NOT out MATCHES "\\[y/N\\]")
    message(FATAL_ERROR "--purge on a terminal did not ask:\n${out}")
  endif()
  scan(again err rc ${drive_args})
  human_findings("${again}" again_lines)
  if(NOT again_lines STREQUAL human_lines)
    message(FATAL_ERROR "a declined purge changed the system:\n${again}")
  endif()
endif()

# One finding alone, with JSON result lines; the others stay.
list(GET ids 0 first_id)
list(GET human_lines 0 first_line)
scan(out err rc --purge --yes --json --only ${first_id} ${drive_args})
expect_rc("${rc}" 0 "--purge --only ${first_id}" "${out}" "${err}")
expect_valid_utf8("${out}" "--purge --json")
lines_of("${out}" purge_lines)
set(results 0)
foreach(line IN LISTS purge_lines)
  string(JSON result ERROR_VARIABLE bad GET "${line}" result)
  if(NOT bad)
    math(EXPR results "${results} + 1")
  endif()
endforeach()
if(results EQUAL 0)
  message(FATAL_ERROR "--purge --json printed no result objects:\n${out}")
endif()
scan(after err rc ${drive_args})
human_findings("${after}" after_lines)
set(rest "${human_lines}")
list(REMOVE_AT rest 0)
if(NOT after_lines STREQUAL rest)
  message(FATAL_ERROR "--only ${first_id} did not remove just \"${first_line}\":\n${after}")
endif()

# Everything else: exit 0, and a second scan finds nothing and exits 0.
if(rest)
  scan(out err rc --purge --yes ${drive_args})
  expect_rc("${rc}" 0 "--purge --yes" "${out}" "${err}")
  if(NOT out MATCHES "\\[성공\\]")
    message(FATAL_ERROR "--purge --yes printed no result lines:\n${out}")
  endif()
endif()
scan(out err rc ${drive_args})
expect_rc("${rc}" 0 "scan after the purge" "${out}" "${err}")
human_findings("${out}" left)
if(left)
  message(FATAL_ERROR "the purge left findings behind:\n${out}")
endif()
scan(out err rc --json ${drive_args})
expect_rc("${rc}" 0 "--json scan of a clean system" "${out}" "${err}")
if(NOT out STREQUAL "")
  message(FATAL_ERROR "--json on a clean system printed:\n${out}")
endif()
# Nothing to purge is not an error either.
scan(out err rc --purge --yes ${drive_args})
expect_rc("${rc}" 0 "--purge --yes on a clean system" "${out}" "${err}")
