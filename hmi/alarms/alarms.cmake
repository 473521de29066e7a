# The alarm manager's tests: limit checks, state changes, group counters, the dispatch to the outputs, events
# and system errors, and the alarm record.
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_manager_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_manager_test.cpp LIBS hmi_alarms qz_counting_new)
endif()
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_display_registry_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_registry_test.cpp
    LIBS hmi_alarms)
  qz_test(hmi_alarm_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_list_test.cpp LIBS hmi_alarms)
endif()
