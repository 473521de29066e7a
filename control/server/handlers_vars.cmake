# Tests of the variable information, variable data and force handlers.
qz_test(variable_info_handlers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/variable_info_handlers_test.cpp
  LIBS qz_control_server)
qz_test(variable_data_handlers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/variable_data_handlers_test.cpp
  LIBS qz_control_server)
qz_test(force_handlers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/force_handlers_test.cpp
  LIBS qz_control_server)
qz_fuzzer(handlers_vars_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/handlers_vars_fuzzer.cpp
  LIBS qz_control_server
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/handlers_vars)
