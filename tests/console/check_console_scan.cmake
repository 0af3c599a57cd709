# Runs orvane-scan on the sample volume and checks what a user reads.
# EMULATOR (Wine) runs the Windows build; VOLUME is the offline backend's C:.
if(VOLUME)
  set(ENV{ORVANE_VOLUME} "${VOLUME}")
endif()
execute_process(COMMAND ${EMULATOR} "${SCAN}" OUTPUT_VARIABLE out ERROR_VARIABLE err RESULT_VARIABLE rc)
# Exit 1 says findings are present, 0 that there are none.
if(out MATCHES "\n\\[(High|Medium)\\] ")
  set(want 1)
else()
  set(want 0)
endif()
if(NOT rc EQUAL want)
  message(FATAL_ERROR "orvane-scan exited with ${rc}, expected ${want}: ${err}\n--- output ---\n${out}")
endif()
set(expected
  "[1/11] 작업 스케줄러(Scheduled Tasks) 검사 중..."
  "[2/11] 시작 프로그램 레지스트리 검사 중..."
  "[3/11] 시작 폴더(Startup Directory) 검사 중..."
  "[4/11] 브라우저 바로가기(.lnk) 변조 검사 중..."
  "[5/11] 웨일/크롬/엣지 확장 프로그램(Extensions) 정밀 검사 중..."
  "[6/11] 브라우저 웹 푸시 알림(Notifications) 권한 검사 중..."
  "[7/11] 브라우저 시작 페이지/검색 엔진 변조 검사 중..."
  "[8/11] AppData/Temp 상주 프로세스 검사 중..."
  "[9/11] 선택한 드라이브 (C:"
  ") 정밀 수색 중..."
  "[10/11] 프록시/hosts 파일 네트워크 설정 변조 검사 중..."
  "[11/11] 시스템 상주(서비스/실행 가로채기/Winlogon/WMI) 검사 중..."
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

# On the sample volume every planted kind is reported and the clean items are not.
if(VOLUME)
  foreach(line IN ITEMS
      "[High] Scheduled Task - 작업 스케줄러: AdPopHelper: "
      "[High] Registry Startup - 레지스트리: PopupUpdater: "
      "[High] Startup Folder - 시작 폴더: adlaunch.vbs: "
      "[High] Startup Folder - 시작 폴더: Deal Finder.lnk: "
      "[High] Browser Shortcut - 브라우저 바로가기 변조: Google Chrome.lnk: "
      "[High] Browser Extension - [Google Chrome] 확장 프로그램: Coupon Saver: "
      "[Medium] Browser Notification - [Google Chrome] 의심 웹 푸시 알림 허용: https://push.adnet.example:443,*: "
      "[High] Browser Setting - [Google Chrome] 시작 페이지: https://search.adnet.example/?sdid=42: "
      "[Medium] Browser Setting - [Naver Whale] 알 수 없는 기본 검색 엔진: Find (https://find.portal.example/?q={searchTerms}): "
      "[High] Drive Threat - 드라이브 자동 실행 파일: C:"
      "[High] Drive Threat - 의심 바이너리: searchapp_helper.exe: "
      "[High] Proxy Setting - [HKCU] 프록시 자동 구성 스크립트(PAC) 변조: http://127.0.0.1:8877/proxy.pac: "
      "[High] Hosts File Entry - hosts 파일 변조 (5번째 줄): 203.0.113.7 update.googleapis.com: ")
    string(FIND "${out}" "${line}" at)
    if(at LESS 0)
      message(FATAL_ERROR "planted item not reported: ${line}\n--- output ---\n${out}")
    endif()
  endforeach()
  # The sample volume plants no system persistence, so none of its kinds may show.
  foreach(clean IN ITEMS "OneDrive" "ScheduledDefrag" "SecurityHealth" "메모장" "www.google.com" "www.naver.com" "__MSG_appName__"
                      "proxy.corp.example" "banner.adnet.example" "] System Service - " "] Image Hijack - "
                      "] Winlogon Hijack - " "] AppInit DLL - " "] WMI Subscription - ")
    string(FIND "${out}" "${clean}" at)
    if(NOT at LESS 0)
      message(FATAL_ERROR "clean item reported: ${clean}\n--- output ---\n${out}")
    endif()
  endforeach()
endif()
