# The main window's alarm groups and word and bit alarm texts through the real start-up and panel system.
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_alarm_groups_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarm_groups_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app platform)
endif()
