# qzControl end to end: the real program on a panel root of its own, with a generated run file and the
# trace driver of the driver host's tests.
if(NOT QZ_TESTS OR NOT TARGET qzdrv_trace)
  return()
endif()

qz_test(qz_control_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/qzcontrol_e2e_test.cpp
  LIBS qz_control_e2e_panel platform_process
  PROPERTIES TIMEOUT 300)
target_compile_definitions(qz_control_e2e_test PRIVATE
  QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
  QZ_PYTHON="${Python3_EXECUTABLE}")
add_dependencies(qz_control_e2e_test qzControl qzdrv_trace)

# The run-mode store end to end: qzControl on the generator's rms_old project, ipcq's run-mode store of
# rms_new while it scans, failures, and a controller killed during run-mode stores.
qz_test(qz_control_rms_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rms_e2e_test.cpp
  LIBS qz_control_e2e_panel platform_process
  PROPERTIES TIMEOUT 300)
target_compile_definitions(qz_control_rms_e2e_test PRIVATE
  QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
  QZ_PYTHON="${Python3_EXECUTABLE}")
add_dependencies(qz_control_rms_e2e_test qzControl ipcq)
