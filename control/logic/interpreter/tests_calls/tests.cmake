# The function-block call instructions end to end: a ladder program written by the run-file generator
# calls an instruction of the good test function-block library, loaded by the real host.
if(NOT QZ_TESTS)
  return()
endif()
qz_test(control_logic_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp
  LIBS qz_logic_testing qz_control_logic)
if(TARGET control_logic_calls_test)
  target_compile_definitions(control_logic_calls_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
    QZ_FBTEST_LIBRARIES="${QZ_BIN_DIR}/fbtest")
  add_dependencies(control_logic_calls_test fbtest_good)
endif()
