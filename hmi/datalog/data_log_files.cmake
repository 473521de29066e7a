# Tests of the day files and their catalogue over the folders that tools/datalog writes at build time
# (sound, damaged and cut-short days, catalogues of both versions), and the fuzz targets of the readers.
if(TARGET hmi_datalog)
  file(GLOB _datalog_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/datalog/*.py)
  foreach(_datalog_test hmi_data_log_files_test hmi_data_log_queries_test)
    string(REGEX REPLACE "^hmi_(.*)_test$" "\\1" _datalog_source ${_datalog_test})
    qz_test(${_datalog_test} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${_datalog_source}_test.cpp
      LIBS hmi_datalog hmi_tags hmi_base platform)
    qz_test_inputs(${_datalog_test} QZ_DATALOG_FIXTURES ${CMAKE_BINARY_DIR}/datalog/${_datalog_source}
      DEPENDS ${_datalog_generator}
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/datalog/datalog.py fixtures
        ${CMAKE_BINARY_DIR}/datalog/${_datalog_source})
  endforeach()
endif()
if(TARGET hmi_datalog)
  # One target per file of the history folder that the input becomes (its first byte chooses), each with
  # the fixtures of that file as its seeds.
  foreach(_datalog_fuzz data index catalogue)
    qz_fuzzer(fuzz_datalog_${_datalog_fuzz} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data_log_files_fuzzer.cpp
      LIBS hmi_datalog hmi_tags hmi_base platform
      CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_datalog_${_datalog_fuzz})
  endforeach()
endif()
