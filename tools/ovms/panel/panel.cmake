# The control panel of `ovms panel`: its sources and the page's files built
# in (its server, the media table and the path rules are tools/common/'s),
# and its tests.
set(OVMS_PANEL_DIR ${CMAKE_CURRENT_SOURCE_DIR}/ovms/panel)
file(GLOB OVMS_PANEL_SOURCES CONFIGURE_DEPENDS ${OVMS_PANEL_DIR}/*.cpp)
file(GLOB OVMS_PANEL_WEB CONFIGURE_DEPENDS ${OVMS_PANEL_DIR}/web/*)
set(OVMS_PANEL_ASSETS ${CMAKE_CURRENT_BINARY_DIR}/PanelAssets.cpp)
string(REPLACE ";" "|" OVMS_PANEL_WEB_ARG "${OVMS_PANEL_WEB}")
add_custom_command(OUTPUT ${OVMS_PANEL_ASSETS}
  COMMAND ${CMAKE_COMMAND} -DOUTPUT=${OVMS_PANEL_ASSETS} -DINPUTS=${OVMS_PANEL_WEB_ARG}
          -DROOT=${OVMS_PANEL_DIR}/web -P ${OVMS_PANEL_DIR}/embed.cmake
  DEPENDS ${OVMS_PANEL_WEB} ${OVMS_PANEL_DIR}/embed.cmake
  COMMENT "Building the panel's page into the program" VERBATIM)

add_library(ovms_panel STATIC ${OVMS_PANEL_SOURCES} ${OVMS_PANEL_ASSETS})
target_link_libraries(ovms_panel PUBLIC ovms_tools_common ovms_os ovms_os_tools)
target_include_directories(ovms_panel SYSTEM PUBLIC ${OVMS_TOOL_INCLUDES})
target_link_libraries(ovms PRIVATE ovms_panel)

if(OVMS_TESTS)
  file(GLOB OVMS_PANEL_TEST_SOURCES CONFIGURE_DEPENDS ${OVMS_PANEL_DIR}/tests/*.cpp)
  add_executable(ovms_panel_tests ${OVMS_PANEL_TEST_SOURCES})
  target_link_libraries(ovms_panel_tests PRIVATE ovms_panel ovms_os ovms_os_tools ovms_test_aids
                        ${OVMS_TOOL_GTEST})
  add_test(NAME ovms_panel_tests COMMAND ovms_panel_tests)
  set_tests_properties(ovms_panel_tests PROPERTIES TIMEOUT 300)
endif()

# The page in a real browser: headless Chromium driven by Selenium (Debian's
# chromium, chromium-driver and python3-selenium) against ovms panel and the
# reference agent; in the Windows build both run under Wine.
set(OVMS_PANEL_PYTHON /usr/bin/python3 CACHE FILEPATH "Python with Selenium for the panel's browser test")
if(OVMS_TESTS)
  set(OVMS_PANEL_BROWSER_ARGS ${OVMS_PANEL_DIR}/tests/browser_test.py --ovms $<TARGET_FILE:ovms>
      --agent $<TARGET_FILE:ovms-agent> --shots ${CMAKE_BINARY_DIR}/panel-shots)
  if(CMAKE_CROSSCOMPILING)
    list(APPEND OVMS_PANEL_BROWSER_ARGS --wine ${CMAKE_BINARY_DIR})
  endif()
  add_test(NAME panel_browser COMMAND ${OVMS_PANEL_PYTHON} ${OVMS_PANEL_BROWSER_ARGS})
  set_tests_properties(panel_browser PROPERTIES TIMEOUT 600
    ENVIRONMENT "WINEPREFIX=${CMAKE_BINARY_DIR}/wineprefix")
endif()
