# Run-mode edits: tests on programs and edit blocks written by the run-file generator at build time
# (testdata/rung_edits.json into "program", testdata/rung_edits_calls.json into "calls"; the second
# program calls the good test function-block library, which counts the host's calls), and the fuzz
# target of the prepare halves.
qz_test(control_logic_edits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_mode_edits_test.cpp
  LIBS qz_logic_testing qz_control_logic)
file(GLOB _rung_edit_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_rung_edit_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py blocks)
set(_rung_edit_files ${CMAKE_BINARY_DIR}/runfile-tests/rung_edits)
qz_test_inputs(control_logic_edits_test QZ_RUNG_EDIT_FILES_DIR ${_rung_edit_files}
  DEPENDS ${_rung_edit_generator} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json
          ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits_calls.json
  COMMAND ${_rung_edit_gen} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json ${_rung_edit_files}/program
          >> ${_rung_edit_files}/generator.log
  COMMAND ${_rung_edit_gen} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits_calls.json ${_rung_edit_files}/calls
          >> ${_rung_edit_files}/generator.log)
if(TARGET control_logic_edits_test)
  target_compile_definitions(control_logic_edits_test PRIVATE QZ_FBTEST_LIBRARIES="${QZ_BIN_DIR}/fbtest")
  add_dependencies(control_logic_edits_test fbtest_good)
endif()
qz_fuzzer(fuzz_rung_edits SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_mode_edits_fuzzer.cpp
  LIBS qz_logic_testing qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/rung_edits)
qz_test_inputs(fuzz_rung_edits QZ_RUNG_EDIT_FILES_DIR ${_rung_edit_files}-fuzz
  DEPENDS ${_rung_edit_generator} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json
  COMMAND ${_rung_edit_gen} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json ${_rung_edit_files}-fuzz/program
          >> ${_rung_edit_files}-fuzz/generator.log)
