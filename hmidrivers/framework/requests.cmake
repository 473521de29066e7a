# Tests of the request lists, the write ring and the scheduler. The write-ring and scheduler tests run a
# host thread against an update thread and belong to the ThreadSanitizer run.
if(TARGET hmi_driver_framework)
  qz_test(hmidrv_request_list_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/request_list_test.cpp
    LIBS hmi_driver_framework platform)
  qz_test(hmidrv_write_requests_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/write_requests_test.cpp
    LIBS hmi_driver_framework platform)
  qz_test(hmidrv_scheduler_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/scheduler_test.cpp
    LIBS hmi_driver_framework platform)
endif()
