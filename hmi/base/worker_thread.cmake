# Tests of the thread bases of the network services.
qz_test(hmi_worker_thread_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/worker_thread_test.cpp LIBS hmi_base)
