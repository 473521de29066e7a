# The acknowledgement and alarm messages through the real dispatcher of a created main window.
qz_test(hmi_main_frame_alarm_ack_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_ack_test.cpp
  LIBS hmi_app platform)
