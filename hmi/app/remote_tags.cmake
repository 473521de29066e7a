# The other panels' tags through the real start-up, over the project that tools/projgen/remote_tags.py
# writes (copied over the panel-network frame project of test_projects.cmake).
if(NOT QZ_TESTS)
  return()
endif()
file(GLOB _remote_tags_frame_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
qz_test(hmi_main_frame_remote_tags_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_remote_tags_test.cpp
  LIBS hmi_app platform)
qz_test_inputs(hmi_main_frame_remote_tags_test QZ_REMOTE_TAGS_DIR ${CMAKE_BINARY_DIR}/projgen/remote-tags-frame
  DEPENDS ${_remote_tags_frame_projgen}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/remote_tags.py
          ${CMAKE_BINARY_DIR}/projgen/remote-tags-frame)
if(TARGET hmi_main_frame_remote_tags_test)
  add_dependencies(hmi_main_frame_remote_tags_test hmi_test_projects)
  target_compile_definitions(hmi_main_frame_remote_tags_test PRIVATE
    QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
endif()
