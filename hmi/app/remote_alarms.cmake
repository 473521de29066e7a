# The main window's remote alarm groups and OPC alarm events, with alarm displays of a remote group, over a
# real main window and its message loop.
qz_test(hmi_main_frame_remote_alarms_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_remote_alarms_test.cpp
  LIBS hmi_panel_system hmi_app platform)
