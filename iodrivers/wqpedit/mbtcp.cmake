# Tests of the Modbus/TCP stations: request plans and terminal layouts through real copy programs, the
# transfer cycle against real Modbus/TCP servers in a private network, and a fuzz target for responses.
if(QZ_TESTS)
  qz_test(qz_wqpedit_mbtcp_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mbtcp_plans_test.cpp
    LIBS qz_wqpedit qz_control_copy qz_control_variables)
endif()
if(QZ_TESTS)
  qz_test(qz_wqpedit_station_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mbtcp_station_test.cpp
    LIBS qz_wqpedit qz_control_copy qz_control_variables platform_net
    PROPERTIES TIMEOUT 120)
endif()
