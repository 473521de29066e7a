# Device table, scan lists and the scan and write paths.
qz_test(hmi_io_paths_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_table_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/scan_paths_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/scan_drivers_test.cpp
  LIBS hmi_io)
if(TARGET hmi_io_paths_test)
  target_compile_definitions(hmi_io_paths_test PRIVATE
    QZ_DEVICE_FILE_SAMPLES="${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_device_file")
endif()
qz_fuzzer(fuzz_device_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_file_fuzzer.cpp LIBS hmi_io
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_device_file)
