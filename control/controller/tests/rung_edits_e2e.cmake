# Run-mode rung edits end to end: the real qzControl scans a generated program while ipcq sends the
# edits (the program and the blocks of control/logic/compiler/testdata/rung_edits.json, written by the
# run-file generator at build time).
if(NOT QZ_TESTS)
  return()
endif()
qz_test(qz_rung_edits_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/rung_edits_e2e_test.cpp
  LIBS qz_control_e2e_panel platform_process
  PROPERTIES TIMEOUT 300)
file(GLOB _rung_edit_e2e_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_rung_edit_e2e_files ${CMAKE_BINARY_DIR}/runfile-tests/rung_edits_e2e)
set(_rung_edit_spec ${CMAKE_SOURCE_DIR}/control/logic/compiler/testdata/rung_edits.json)
qz_test_inputs(qz_rung_edits_e2e_test QZ_RUNG_EDIT_FILES_DIR ${_rung_edit_e2e_files}
  DEPENDS ${_rung_edit_e2e_generator} ${_rung_edit_spec}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py blocks ${_rung_edit_spec}
          ${_rung_edit_e2e_files} >> ${_rung_edit_e2e_files}/generator.log)
if(TARGET qz_rung_edits_e2e_test)
  target_compile_definitions(qz_rung_edits_e2e_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py" QZ_PYTHON="${Python3_EXECUTABLE}")
  add_dependencies(qz_rung_edits_e2e_test qzControl ipcq)
endif()
