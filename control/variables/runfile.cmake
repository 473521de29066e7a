# The variable section of the run file: its tests (over run files written by the Python generator of
# tools/runfile) and its fuzz target. The tests and the fuzz target read whole run files through the
# container reader of control/runfile.
qz_test(variable_section_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_section_test.cpp
  LIBS qz_control_variables qz_control_runfile)
if(TARGET variable_section_test)
  target_compile_definitions(variable_section_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py")
endif()
qz_fuzzer(fuzz_variable_section SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_section_fuzzer.cpp
  LIBS qz_control_variables qz_control_runfile
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/variable_section)
