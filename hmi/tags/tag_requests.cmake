# Tests and fuzz targets of the tag requests and the point-exchange maps.
if(TARGET hmi_tags)
  qz_test(hmi_tag_requests_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_requests_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/point_exchange_test.cpp
    LIBS hmi_tags hmi_base platform)
  # Every reader of the map's bytes: the read by name, the write record, the trending map's requests.
  qz_fuzzer(fuzz_point_exchange SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/point_exchange_fuzzer.cpp
    LIBS hmi_tags hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_point_exchange)
endif()
