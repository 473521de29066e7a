# The acknowledgement and alarm messages through the real dispatcher of a created main window, and the
# alarm manager's share of the start-up, the tick and the shut-down.
qz_test(hmi_main_frame_alarm_ack_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_ack_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_startup_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_tick_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_alarm_ack_test)
  # The projects of the start-up tests (hmi/app/test_projects.cmake).
  add_dependencies(hmi_main_frame_alarm_ack_test hmi_test_projects)
  target_compile_definitions(hmi_main_frame_alarm_ack_test PRIVATE
    QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
endif()
# Acknowledgements posted by another process (qzwin).
qz_test(hmi_main_frame_alarm_remote_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_remote_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_alarm_remote_test)
  add_dependencies(hmi_main_frame_alarm_remote_test qzwin)
endif()
# An alarm display of Runtime's window factory acknowledging through the main window.
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_alarm_display_ack_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarms_display_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app platform)
endif()
