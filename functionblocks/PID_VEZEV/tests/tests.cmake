# The PID block scan by scan in LogicHarness against the Python model (pid_cases.py writes a run file and
# a script with the model's expectations per case).
qz_fb_test(pid_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pid_step_test.cpp LIBRARIES PID_VEZEV)
if(TARGET pid_library_test)
  file(GLOB _pid_case_sources ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(pid_library_test QZ_PID_CASES ${CMAKE_BINARY_DIR}/test-inputs/pid_cases
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pid_cases.py ${CMAKE_SOURCE_DIR}/tools/fbref/pid_model.py ${_pid_case_sources}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/pid_cases.py ${CMAKE_BINARY_DIR}/test-inputs/pid_cases)
endif()
