# Tests and fuzz target of the program store, label table and logic contexts. The label-table tests read
# run files written by the Python generator of tools/runfile through the container reader of
# control/runfile.
qz_test(control_logic_store_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/label_table_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/program_store_test.cpp
  LIBS qz_control_logic)
if(TARGET control_logic_store_test)
  target_compile_definitions(control_logic_store_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py")
endif()
qz_fuzzer(fuzz_label_table SOURCES ${CMAKE_CURRENT_LIST_DIR}/label_table_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/label_table)
