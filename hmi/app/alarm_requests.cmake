# The main window's alarm printer and the request server's alarm requests, and their start-up steps on a
# generated project (hmi/app/test_projects.cmake).
qz_test(hmi_main_frame_alarm_requests_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarm_requests_test.cpp
  ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarm_requests_startup_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_alarm_requests_test)
  add_dependencies(hmi_main_frame_alarm_requests_test hmi_test_projects)
  target_compile_definitions(hmi_main_frame_alarm_requests_test PRIVATE
    QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
endif()
# The number of definitions asked by another process.
qz_test(hmi_main_frame_alarm_requests_remote_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_alarm_requests_remote_test.cpp LIBS hmi_app platform)
