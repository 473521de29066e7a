# Run-mode edits: tests on a program and edit blocks written by the run-file generator at build time
# (testdata/rung_edits.json), and the fuzz target of the prepare halves.
qz_test(control_logic_edits_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/run_mode_edits_test.cpp
  LIBS qz_logic_testing qz_control_logic)
find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
file(GLOB _rung_edit_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_rung_edit_files ${CMAKE_BINARY_DIR}/runfile-tests/rung_edits)
qz_test_inputs(control_logic_edits_test QZ_RUNG_EDIT_FILES_DIR ${_rung_edit_files}
  DEPENDS ${_rung_edit_generator} ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py blocks
          ${CMAKE_CURRENT_LIST_DIR}/testdata/rung_edits.json ${_rung_edit_files}
          >> ${_rung_edit_files}/generator.log)
