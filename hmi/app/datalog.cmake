# Data logging in a main window: the engine over the projects of tools/projgen's datalog-project, started by
# the real start-up sequence on the simulated clock.
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_datalog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_datalog_test.cpp
    LIBS hmi_app platform)
endif()
