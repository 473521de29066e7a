# IPC reads while the scans run back to back: the real qzControl runs the generator's controller preset
# with the trace driver of the driver host's tests making every scan 100 ms long; the test is the client.
if(NOT QZ_TESTS OR NOT TARGET qzControl OR NOT TARGET qzdrv_trace)
  return()
endif()

qz_test(qz_slow_scan_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/slow_scan_e2e_test.cpp
  LIBS qz_control_e2e_panel ipc_wire ipc_transport platform_process
  PROPERTIES TIMEOUT 300)
if(TARGET qz_slow_scan_e2e_test)
  add_dependencies(qz_slow_scan_e2e_test qzControl ipcq ipcQz qzdrv_trace)
  # The project, written by the generator at build time: its trace script sleeps 100 ms in every ReadIO.
  file(GLOB _slow_scan_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_slow_scan_project ${CMAKE_BINARY_DIR}/runfile-tests/slow_scan)
  qz_test_inputs(qz_slow_scan_e2e_test QZ_SLOW_SCAN_PROJECT_DIR ${_slow_scan_project}
    DEPENDS ${_slow_scan_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py preset controller
            ${_slow_scan_project} --trace "sleep 0 100")
endif()
