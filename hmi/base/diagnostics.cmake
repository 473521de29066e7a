# Tests of the diagnostic log and of the text naming an OPC server, and the fuzz target of its parse.
qz_test(hmi_diagnostic_log_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/diagnostic_log_test.cpp LIBS hmi_base platform)
qz_test(hmi_path_spec_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/path_spec_test.cpp LIBS hmi_base platform)
qz_fuzzer(fuzz_path_spec SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/path_spec_fuzzer.cpp LIBS hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_path_spec)
