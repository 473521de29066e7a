# The alarm printer on a pseudo-terminal pair made by socat and on a FIFO that takes nothing.
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_printer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_printer_test.cpp LIBS hmi_alarms)
endif()
