# Tests of the binary file and the dated file names.
qz_test(hmi_binary_file_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/binary_file_test.cpp LIBS hmi_base platform)
