# The real Runtime's request server and discovery announcement in private networks, driven by tools/ipcpeer's
# Python client and socat; value_road_peer (hmi/io) reads Runtime's #IPAddress.
qz_test(hmi_requests_server_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/requests_server_runtime_e2e_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_requests_server_runtime_e2e_test)
  add_dependencies(hmi_requests_server_runtime_e2e_test Runtime value_road_peer)
  target_compile_definitions(hmi_requests_server_runtime_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
endif()

# The XML requests through the real main window over the sample tags.
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_requests_server_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_requests_server_test.cpp
    LIBS hmi_app platform)
endif()

# The XML alarm-display and combo-box groups, alarm commands and log-on through the real main window and the
# windows of opened panels (testdata/make_panel_window_project.py --list-boxes --alarm-display).
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_xml_object_groups_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_xml_object_groups_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
endif()
