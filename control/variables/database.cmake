# The variable database, system variables, force table and status word.
qz_test(variable_database_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_database_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/system_variables_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/force_table_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/status_word_test.cpp
  LIBS qz_control_variables)
qz_fuzzer(fuzz_variable_database SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_database_fuzzer.cpp
  LIBS qz_control_variables CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_variable_database)
