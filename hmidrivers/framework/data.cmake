# Tests and the fuzz target of the driver records, the value exchange buffer, the point cache and the data
# mapping. The decoding table (testdata/decode_cases.inc) and the decoder's seed corpus are written by
# testdata/gen_decode_table.py from bytes made with Python's struct module; the reference check below fails
# when the committed files and the script disagree.
if(TARGET hmi_driver_framework)
  qz_test(hmidrv_value_buffer_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/value_buffer_test.cpp
    LIBS hmi_driver_framework platform)
  qz_test(hmidrv_point_cache_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/point_cache_test.cpp
    LIBS hmi_driver_framework platform)
  qz_test(hmidrv_data_mapping_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_mapping_test.cpp
    LIBS hmi_driver_framework platform)

  if(QZ_TESTS AND Python3_Interpreter_FOUND)
    add_test(NAME hmidrv_decode_table_reference
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/testdata/gen_decode_table.py --check
        ${CMAKE_CURRENT_LIST_DIR}/testdata/decode_cases.inc ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_hmidrv_decode)
  endif()

  qz_fuzzer(fuzz_hmidrv_decode SOURCES ${CMAKE_CURRENT_LIST_DIR}/data_mapping_fuzzer.cpp
    LIBS hmi_driver_framework platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_hmidrv_decode)
endif()
