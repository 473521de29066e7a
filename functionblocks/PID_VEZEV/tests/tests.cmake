# The PID block scan by scan in LogicHarness against the Python model and against cases worked out by hand
# (pid_cases.py writes a run file and a script with the expectations per case).
qz_fb_test(pid_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/pid_step_test.cpp LIBRARIES PID_VEZEV)
if(TARGET pid_library_test)
  file(GLOB _pid_case_sources ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(pid_library_test QZ_PID_CASES ${CMAKE_BINARY_DIR}/test-inputs/pid_cases
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/pid_cases.py ${CMAKE_CURRENT_LIST_DIR}/pid_hand_cases.py
      ${CMAKE_SOURCE_DIR}/tools/fbref/pid_model.py ${_pid_case_sources}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/pid_cases.py ${CMAKE_BINARY_DIR}/test-inputs/pid_cases)
  # The model against the hand-worked cases (the library meets them in pid_library_test).
  add_test(NAME pid_model_hand_cases COMMAND ${Python3_EXECUTABLE} -B -m unittest test_pid_hand_cases
    WORKING_DIRECTORY ${CMAKE_CURRENT_LIST_DIR})
  set_tests_properties(pid_model_hand_cases PROPERTIES TIMEOUT 60 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
