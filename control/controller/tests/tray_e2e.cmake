# The tray window of the real qzControl: its dump follows ipcq's start and stop; qzwin's close is
# confirmed through the panel's dialog responses.
if(NOT QZ_TESTS)
  return()
endif()
qz_test(qz_control_tray_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_e2e_test.cpp
  LIBS qz_control_e2e_panel
  PROPERTIES TIMEOUT 240)
target_compile_definitions(qz_control_tray_e2e_test PRIVATE QZ_DEMO_RUN_FILE="${CMAKE_BINARY_DIR}/project/qzControl.run")
add_dependencies(qz_control_tray_e2e_test qzControl qz_control_tray_icons qzwin demo_project)

# The tray on an X server of its own, as an operator sees it (skipped without Xvfb, xdotool or xwd).
add_test(NAME qz_control_tray_demo_xvfb
  COMMAND bash ${CMAKE_CURRENT_LIST_DIR}/../tray/run_tray_demo.sh ${CMAKE_BINARY_DIR} ${CMAKE_BINARY_DIR}/tray-demo)
set_tests_properties(qz_control_tray_demo_xvfb PROPERTIES TIMEOUT 120 SKIP_RETURN_CODE 77)
