# Runtime shown on an X server of the test's own that goes away: the HMI closes in order and ends (skipped
# without Xvfb or xwd).
if(TARGET hmi_panel_system)
  qz_test(hmi_runtime_display_lost_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_display_lost_e2e_test.cpp
    LIBS hmi_app hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 120)
  if(TARGET hmi_runtime_display_lost_e2e_test)
    # The X server support of the demo panel's tests, without the demo's own settings.
    target_compile_definitions(hmi_runtime_display_lost_e2e_test PRIVATE
      QZ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/test-output/hmi_runtime_display_lost_e2e_test"
      QZ_DEMO_RUN_FILE="" QZ_PLUGIN_DIR="" QZ_DEMO_PANEL_FILES_DIR="")
    add_dependencies(hmi_runtime_display_lost_e2e_test Runtime hmi_test_projects)
    target_compile_definitions(hmi_runtime_display_lost_e2e_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
