# Data logging in a main window: the engine over the projects of tools/projgen's datalog-project, started by
# the real start-up sequence on the simulated clock.
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_datalog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_datalog_test.cpp
    LIBS hmi_app platform)
endif()

# The real Runtime logging a generated project, killed and restarted; the day files read by tools/datalog.
qz_test(hmi_datalog_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/datalog_runtime_e2e_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_datalog_runtime_e2e_test)
  add_dependencies(hmi_datalog_runtime_e2e_test Runtime)
endif()
