# The fuzz target of the window list reader.
qz_fuzzer(fuzz_window_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_list_fuzzer.cpp LIBS hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_window_list)
