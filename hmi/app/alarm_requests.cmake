# The main window's alarm printer and the request server's alarm requests.
qz_test(hmi_main_frame_alarm_requests_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarm_requests_test.cpp
  LIBS hmi_app platform)
