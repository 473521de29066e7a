# Tests of the control runtime's groundwork.
qz_test(control_base_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/error_record_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/event_log_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/heaps_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/locks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/clock_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/runtime_support_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/crc32_test.cpp
  LIBS qz_control_base)
