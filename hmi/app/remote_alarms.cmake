# The main window's remote alarm groups and OPC alarm events, with alarm displays of a remote group, over a
# real main window and its message loop; the OPC events also come from the fake OPC alarm server through the
# OPC client.
qz_test(hmi_main_frame_remote_alarms_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_remote_alarms_test.cpp
  LIBS hmi_panel_system hmi_app hmi_opc platform_process platform)
if(TARGET hmi_main_frame_remote_alarms_test)
  add_dependencies(hmi_main_frame_remote_alarms_test FakeOpcServers regsvr32)
endif()
