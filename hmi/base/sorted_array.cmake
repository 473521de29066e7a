# Tests of the sorted tables and of the case-insensitive name comparison.
qz_test(hmi_sorted_array_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/sorted_array_test.cpp LIBS hmi_base)
