# Tests of the start-up sequence and of the close (in process, with fakes of the modules that are not
# built); the Runtime program's start-up log and close are tested end to end in runtime_e2e_test.cpp.
qz_test(hmi_startup_close_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_startup_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_close_test.cpp
  LIBS hmi_app platform)

# The panel network's start-up steps and point links (the real start-up on generated projects with a
# recording manager; the sample tag project with a fake driver).
qz_test(hmi_main_frame_panel_network_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_panel_network_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_panel_network_test)
  add_dependencies(hmi_main_frame_panel_network_test Morvane)  # the script library's server switch
endif()
