# Tests of the sampling timers and the trend data stores (the stores read the files that tools/projgen
# writes at build time, every version in both forms), and the fuzz target of the store files.
if(TARGET hmi_trends)
  qz_test(hmi_trend_timers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_timers_test.cpp
    LIBS hmi_trends hmi_base platform)
endif()
if(TARGET hmi_trends)
  file(GLOB _trend_data_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_trend_data_store_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_data_store_test.cpp
    LIBS hmi_trends hmi_expressions hmi_tags hmi_base platform)
  qz_test_inputs(hmi_trend_data_store_test QZ_TREND_DATA_FIXTURES ${CMAKE_BINARY_DIR}/projgen/trend_data
    DEPENDS ${_trend_data_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py trend-data
      ${CMAKE_BINARY_DIR}/projgen/trend_data)
endif()
if(TARGET hmi_trends)
  # The seeds: the generator's files of every version in both forms, each behind its selector byte.
  qz_fuzzer(fuzz_trend_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_data_fuzzer.cpp
    LIBS hmi_trends hmi_expressions hmi_tags hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_trend_data)
endif()
