# The run-mode store: a new program read beside the running one and switched in between two scans, on the
# generator's run-file pairs (presets rms_old, rms_new, rms_shrunk).
qz_test(qz_control_rms_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rms_test.cpp
  LIBS qz_control_program_fixture qz_control_controller platform_sram platform_fs platform_time platform_text)
