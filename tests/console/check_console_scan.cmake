# Runs orvane-scan on the sample volume and checks what a user reads.
# EMULATOR (Wine) runs the Windows build; VOLUME is the offline backend's C:.
if(VOLUME)
  set(ENV{ORVANE_VOLUME} "${VOLUME}")
endif()
execute_process(COMMAND ${EMULATOR} "${SCAN}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "orvane-scan exited with ${rc}: ${err}")
endif()
set(expected
  "[1/8] 작업 스케줄러(Scheduled Tasks) 검사 중..."
  "[2/8] 시작 프로그램 레지스트리 검사 중..."
  "[3/8] 시작 폴더(Startup Directory) 검사 중..."
  "[4/8] 브라우저 바로가기(.lnk) 변조 검사 중..."
  "[5/8] 웨일/크롬/엣지 확장 프로그램(Extensions) 정밀 검사 중..."
  "[6/8] 브라우저 웹 푸시 알림(Notifications) 권한 검사 중..."
  "[7/8] AppData/Temp 상주 프로세스 검사 중..."
  "[8/8] 선택한 드라이브 (C:"
  ") 정밀 수색 중..."
  "=== 정밀 진단 완료 (C:"
  "): 총 "
  "⚒️ Orvane\nQuarled by Hanvoss\nKeep your PC clean. Keep the Quarle burning.\n")
set(pos 0)
foreach(line IN LISTS expected)
  string(FIND "${out}" "${line}" at)
  if(at LESS 0)
    message(FATAL_ERROR "missing from the console output: ${line}\n--- output ---\n${out}")
  endif()
  if(at LESS pos)
    message(FATAL_ERROR "out of order in the console output: ${line}\n--- output ---\n${out}")
  endif()
  set(pos ${at})
endforeach()
