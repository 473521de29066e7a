# The XML export of alarm displays over a real display window (xmllint checks the elements).
qz_test(hmi_alarm_display_export_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_export_test.cpp
  LIBS hmi_panel_system hmi_app platform)

# A poll of the demo panel's alarm display after the real start-up on the demo project with the panel network
# on (gen_project.py demo-project --network 0 into <build>/projgen/demo-network-export/root).
if(TARGET hmi_panel_system)
  file(GLOB _demo_export_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_alarm_display_export_demo_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_export_demo_test.cpp
    LIBS hmi_panel_system hmi_app platform)
  if(TARGET hmi_alarm_display_export_demo_test)
    add_dependencies(hmi_alarm_display_export_demo_test Morvane)  # the application's scripts call it
  endif()
  qz_test_inputs(hmi_alarm_display_export_demo_test QZ_DEMO_NETWORK_PROJECT_DIR ${CMAKE_BINARY_DIR}/projgen/demo-network-export
    DEPENDS ${_demo_export_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py demo-project --network 0
            ${CMAKE_BINARY_DIR}/projgen/demo-network-export/root)
endif()
