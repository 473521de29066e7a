# The alarm groups of other panels and the OPC alarm events: the record cache, the records of the panel
# network and their reader, the display binding and the history lines of the OPC events. The OPC event
# record lives with the driver host (hmi/io), which the alarm library links for it.
if(TARGET hmi_alarms)
  target_link_libraries(hmi_alarms PUBLIC hmi_io)
  qz_test(hmi_remote_alarm_groups_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_alarm_groups_test.cpp
    LIBS hmi_alarms)
  qz_fuzzer(fuzz_remote_alarm_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_alarm_groups_fuzzer.cpp
    LIBS hmi_alarms
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_remote_alarm_records)
endif()
