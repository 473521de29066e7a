# Tests of the raw device value conversions and scaling (and of the saturating numeric helper).
qz_test(hmi_raw_value_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/raw_value_test.cpp LIBS hmi_tags)
