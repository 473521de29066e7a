# The XML export of alarm displays over a real display window (xmllint checks the elements).
qz_test(hmi_alarm_display_export_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_export_test.cpp
  LIBS hmi_panel_system hmi_app platform)
