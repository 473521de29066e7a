# The HMI's text catalogue: copied beside the programs and the tests, where the texts-by-id module
# looks for it. configure_file copies it again whenever it changes.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/Textpack_VEZEV.res.txt ${QZ_BIN_DIR}/Textpack_VEZEV.res.txt COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/Textpack_VEZEV.res.txt ${CMAKE_BINARY_DIR}/tests/Textpack_VEZEV.res.txt
  COPYONLY)

qz_test(hmi_string_table_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/string_table_test.cpp LIBS hmi_base)
