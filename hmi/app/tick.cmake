# Tests of the tick thread, the tick and scan handlers, the tag writes and the main window's own
# messages: in the real message loop with a created main window, the tag database of a project written
# by tools/projgen, a test driver and the simulated clock.
qz_test(hmi_main_frame_tick_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_tick_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_writes_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_messages_test.cpp
  LIBS hmi_app platform)

# The main window's alarm module over a small tag database: the store and write paths into the alarm manager,
# the panel-networking switch, events through the store path, the outputs.
qz_test(hmi_main_frame_alarms_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_test.cpp LIBS hmi_app platform)
qz_test(hmi_alarm_display_window_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_window_test.cpp
  LIBS hmi_panel_system hmi_app platform)
if(TARGET hmi_alarm_display_window_test)
  target_compile_definitions(hmi_alarm_display_window_test PRIVATE
    QZ_ALARM_DISPLAY_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/testdata/golden")
endif()
