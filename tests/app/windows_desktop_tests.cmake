# The desktop program's tests on the Windows build, each under Wine. Included
# from tests/CMakeLists.txt.

# The GUI tests of the Linux build, offscreen, but those of the offline
# backend's desktop facilities (desktop_test.cpp).
add_executable(app_tests app/app_test.cpp app/results_test.cpp app/layout_test.cpp)
target_include_directories(app_tests PRIVATE ${CMAKE_CURRENT_SOURCE_DIR})
target_link_libraries(app_tests PRIVATE orvane_app orvane_warnings orvane_test_watchdog GTest::gtest SQLite::SQLite3)
# A static Qt links in only the windows platform by itself.
qt_import_plugins(app_tests INCLUDE Qt6::QOffscreenIntegrationPlugin)

# Offscreen Qt on Windows reads its fonts from one folder, QT_QPA_FONTDIR
# (Wine hands WINEQT_QPA_FONTDIR to the program under that name): a Latin
# face and the Hangul one.
set(ORVANE_OFFSCREEN_FONTS ${CMAKE_CURRENT_BINARY_DIR}/offscreen-fonts)
file(MAKE_DIRECTORY ${ORVANE_OFFSCREEN_FONTS})
foreach(font /usr/share/fonts/truetype/dejavu/DejaVuSans.ttf /usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
             /usr/share/fonts/opentype/noto/NotoSansCJK-Regular.ttc /usr/share/fonts/opentype/noto/NotoSansCJK-Bold.ttc)
  get_filename_component(name ${font} NAME)
  if(NOT EXISTS ${font})
    message(FATAL_ERROR "the desktop tests under Wine need ${font} (scripts/setup.sh installs it)")
  endif()
  file(CREATE_LINK ${font} ${ORVANE_OFFSCREEN_FONTS}/${name} SYMBOLIC)
endforeach()

add_test(NAME app_tests COMMAND app_tests)
set_tests_properties(app_tests PROPERTIES TIMEOUT ${ORVANE_TEST_TIMEOUT_PROGRAM} ENVIRONMENT
                                          "WINEQT_QPA_FONTDIR=Z:${ORVANE_OFFSCREEN_FONTS}")

# The download itself: built here, then unpacked into a clean prefix where
# orvane.exe is started, scans and purges under Wine with Xvfb.
add_test(NAME windows_package COMMAND ${CMAKE_COMMAND} --build ${CMAKE_BINARY_DIR} --target package)
set_tests_properties(windows_package PROPERTIES FIXTURES_SETUP windows_zip TIMEOUT 600)
add_test(NAME desktop_program_under_wine
         COMMAND python3 ${CMAKE_CURRENT_SOURCE_DIR}/app/wine_desktop_smoke.py
                 ${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-win64.zip ${CMAKE_BINARY_DIR}/desktop-screenshots)
# A run takes about a minute and a half; each of its waits has its own
# limit and names the step that did not come.
set_tests_properties(desktop_program_under_wine PROPERTIES FIXTURES_REQUIRED windows_zip TIMEOUT 900)

# Both programs started from Explorer's view of the zip, without unpacking.
add_test(NAME windows_zip_view_folder_refuses_to_purge
         COMMAND ${CMAKE_COMMAND} -DZIP=${CMAKE_BINARY_DIR}/orvane-${PROJECT_VERSION}-win64.zip
                 -DEMULATOR=${CMAKE_CROSSCOMPILING_EMULATOR} -DWORK=${CMAKE_CURRENT_BINARY_DIR}/zip-view
                 -P ${CMAKE_CURRENT_SOURCE_DIR}/win32/check_zip_view_folder.cmake)
set_tests_properties(windows_zip_view_folder_refuses_to_purge PROPERTIES FIXTURES_REQUIRED windows_zip TIMEOUT 300)
