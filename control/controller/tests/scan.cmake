# The actions of a running program: scans, the first and single scans, the break point, stopping, the
# shut-down and the run-file check; the last case loads a generated ladder program.
qz_test(qz_control_scan_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/scan_actions_test.cpp
  LIBS qz_control_program_fixture qz_control_controller platform_sram platform_time platform_text)
