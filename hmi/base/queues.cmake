qz_test(hmi_queues_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/queues_test.cpp LIBS hmi_base)
