# Tests and fuzz target of the program store, label table and logic contexts. The label-table tests read
# run files written by the Python generator of tools/runfile through the container reader of
# control/runfile; the files are written at build time: the label group of the negative fixtures and the
# table of every label kind (testdata/label_kinds.json).
qz_test(control_logic_store_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/label_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/program_store_test.cpp
  LIBS qz_control_logic)
file(GLOB _label_table_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_label_table_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
set(_label_table_files ${CMAKE_BINARY_DIR}/runfile-tests/label_table)
qz_test_inputs(control_logic_store_test QZ_LABEL_TABLE_FILES_DIR ${_label_table_files}
  DEPENDS ${_label_table_generator} ${CMAKE_CURRENT_LIST_DIR}/testdata/label_kinds.json
  COMMAND ${_label_table_gen} mutate --all ${_label_table_files}/labels --group labels
          >> ${_label_table_files}/generator.log
  COMMAND ${_label_table_gen} build ${CMAKE_CURRENT_LIST_DIR}/testdata/label_kinds.json ${_label_table_files}/kinds
          >> ${_label_table_files}/generator.log)
qz_fuzzer(fuzz_label_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/label_table_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/label_table)
