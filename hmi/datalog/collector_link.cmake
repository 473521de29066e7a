# The historian collector link: the values of the Collector files and the key written over a scratch panel's
# registry.
qz_test(hmi_datalog_collector_link_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collector_link_test.cpp
  LIBS hmi_datalog hmi_base platform)
qz_fuzzer(fuzz_collector_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collector_files_fuzzer.cpp LIBS hmi_datalog
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_collector_files)
