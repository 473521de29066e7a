# Tests and fuzz targets of the retentive store and its name index (RETAIN.DAT, RETAIN.IDX).
qz_test(hmi_retentive_store_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/retentive_store_test.cpp LIBS hmi_tags)
qz_fuzzer(fuzz_retain_index SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/retain_files_fuzzer.cpp LIBS hmi_tags
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_retain_index)
qz_fuzzer(fuzz_retain_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/retain_files_fuzzer.cpp LIBS hmi_tags
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_retain_data)
