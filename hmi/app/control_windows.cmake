# The main window's registries of the ActiveX control windows and of the list and combo box windows.
qz_test(hmi_main_frame_control_windows_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_control_windows_test.cpp
  LIBS hmi_app platform)
# The ActiveX registry's messages from another process.
qz_test(hmi_main_frame_control_windows_remote_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_control_windows_remote_test.cpp
  LIBS hmi_app platform)
# The list-box script requests through the main window to the list and combo box windows of an opened panel
# (testdata/make_panel_window_project.py --list-boxes), made by the program's run-time window factory.
if(TARGET hmi_panel_system)
  qz_test(hmi_list_box_requests_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/list_box_requests_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
  # Its script functions of Wembral, Tavrin and Kestrune load the plug-ins from the build's program folder.
  if(TARGET hmi_list_box_requests_test)
    add_dependencies(hmi_list_box_requests_test Wembral Tavrin Kestrune Morvane)
  endif()
endif()
