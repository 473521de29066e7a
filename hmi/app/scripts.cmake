# The main window's line scripts: the engine over the loaded script-function libraries, the panels' scripts,
# the run-script messages, in a real main window with the panel system, the paced tick and the simulated clock.
qz_test(hmi_main_frame_scripts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_scripts_test.cpp
  LIBS hmi_panel_system hmi_app platform)
if(TARGET hmi_main_frame_scripts_test)
  add_dependencies(hmi_main_frame_scripts_test qzwin)  # WMR_ACTIVITY posted by another process
endif()
# The run-script messages posted by another process (qzwin).
qz_test(hmi_main_frame_scripts_remote_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_scripts_remote_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_scripts_remote_test)
  add_dependencies(hmi_main_frame_scripts_remote_test qzwin)
endif()
# The extension libraries' commands and look-up, over two copies of a test extension library of its own.
if(QZ_TESTS)
  foreach(_copy a b)
    string(TOUPPER ${_copy} _name)
    qz_plugin(hmi_test_extension_library_${_copy} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/extension_library_plugin_test.cpp)
    target_include_directories(hmi_test_extension_library_${_copy} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(hmi_test_extension_library_${_copy} PRIVATE QZ_TEST_EXTENSION_NAME="${_name}")
  endforeach()
  qz_test(hmi_main_frame_extensions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_extensions_test.cpp
    LIBS hmi_app platform)
  if(TARGET hmi_main_frame_extensions_test)
    add_dependencies(hmi_main_frame_extensions_test Morvane hmi_test_extension_library_a hmi_test_extension_library_b)
  endif()
endif()
# The application's scripts end to end: Runtime on the project of testdata/make_frame_scripts_project.py with
# its Appscr.txt, its tags read and written by value_road_peer (hmi/io) and command 138 sent by qzwin.
qz_test(hmi_main_frame_application_scripts_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_application_scripts_e2e_test.cpp
  LIBS hmi_app platform PROPERTIES TIMEOUT 120)
if(TARGET hmi_main_frame_application_scripts_e2e_test)
  add_dependencies(hmi_main_frame_application_scripts_e2e_test Runtime value_road_peer qzwin)
  target_compile_definitions(hmi_main_frame_application_scripts_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>" QZ_QZWIN="$<TARGET_FILE:qzwin>")
endif()
# The operator's presses and the automatic log-out end to end on the demo project with its user list and a
# log-out after 5 s without activity, shown on an X server of the test's own (skipped without Xvfb, xwd or
# xdotool): xdotool presses the panel, value_road_peer reads "#IdleTime" and "#AccessLevel".
if(TARGET hmi_panels)
  qz_test(hmi_main_frame_activity_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_activity_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_main_frame_activity_e2e_test)
    qz_demo_project_test_inputs(hmi_main_frame_activity_e2e_test activity-e2e --users --auto-logout 5)
    target_compile_definitions(hmi_main_frame_activity_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>"
      QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
    add_dependencies(hmi_main_frame_activity_e2e_test qzwin value_road_peer)
  endif()
endif()
