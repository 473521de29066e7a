# Variable references and performance variables: their tests, and the fuzz
# target of the reference parser (texts from IPC clients are outside input).
qz_test(variable_reference_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_reference_test.cpp
  LIBS qz_control_variables)
qz_test(performance_variables_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/performance_variables_test.cpp
  LIBS qz_control_variables)
qz_fuzzer(fuzz_variable_reference SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_reference_fuzzer.cpp
  LIBS qz_control_variables CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_variable_reference)
