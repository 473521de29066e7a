# The variable classes: behaviour tests, the byte-exact tests against the Python encoder of
# tools/varcodec, and one fuzz target per group of value-stream readers.
qz_test(variable_classes_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_classes_test.cpp ${CMAKE_CURRENT_LIST_DIR}/variable_codec_test.cpp
  LIBS qz_control_variables)

foreach(_group scalar_variables array_variables fixed_member_variables string_variable structure_variable)
  qz_fuzzer(fuzz_${_group} SOURCES ${CMAKE_CURRENT_LIST_DIR}/${_group}_fuzzer.cpp
    LIBS qz_control_variables CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_${_group})
endforeach()
