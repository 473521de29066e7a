# The main window's line scripts: the engine over the loaded script-function libraries, the panels' scripts,
# the run-script messages, in a real main window with the panel system, the paced tick and the simulated clock.
qz_test(hmi_main_frame_scripts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_scripts_test.cpp
  LIBS hmi_panel_system hmi_app platform)
# The run-script messages posted by another process (qzwin).
qz_test(hmi_main_frame_scripts_remote_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_scripts_remote_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_scripts_remote_test)
  add_dependencies(hmi_main_frame_scripts_remote_test qzwin)
endif()
