# Tests of the discovery announcer (the datagrams reach a socat listener in a second network namespace).
qz_test(hmi_discovery_announcer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/discovery_announcer_test.cpp LIBS hmi_requests)
