# The function-block call instructions end to end: a ladder program written by the run-file generator
# (calls_project.json, at build time) calls an instruction of the good test function-block library,
# loaded by the real host.
if(NOT QZ_TESTS)
  return()
endif()
qz_test(control_logic_calls_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/calls_test.cpp
  LIBS qz_logic_testing qz_control_logic)
if(TARGET control_logic_calls_test)
  target_compile_definitions(control_logic_calls_test PRIVATE
    QZ_FBTEST_LIBRARIES="${QZ_BIN_DIR}/fbtest")
  add_dependencies(control_logic_calls_test fbtest_good)
endif()
file(GLOB _calls_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_calls_files ${CMAKE_BINARY_DIR}/runfile-tests/calls)
qz_test_inputs(control_logic_calls_test QZ_CALLS_FILES_DIR ${_calls_files}
  DEPENDS ${_calls_generator} ${CMAKE_CURRENT_LIST_DIR}/calls_project.json
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py
          build ${CMAKE_CURRENT_LIST_DIR}/calls_project.json ${_calls_files}/project >> ${_calls_files}/generator.log)
