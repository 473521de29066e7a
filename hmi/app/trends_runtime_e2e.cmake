# Runtime's trend windows end to end: the Runtime program on the project of testdata/make_trend_project.py,
# hidden with the screen's periodic snapshots, its tags written by value_road_peer (hmi/io), the trend
# commands sent by the panel's scripts through the main script library (qzwin's are refused).
if(TARGET hmi_trends)
  qz_test(hmi_trends_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trends_runtime_e2e_test.cpp
    LIBS hmi_app hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_trends_runtime_e2e_test)
    # Shown on an X server of the test's own (skipped without Xvfb, xwd or xdotool), its screenshots kept.
    # The demo panel's own settings of the shared X server support are not used here.
    target_compile_definitions(hmi_trends_runtime_e2e_test PRIVATE
      QZ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/test-output/hmi_trends_runtime_e2e_test"
      QZ_DEMO_RUN_FILE="" QZ_PLUGIN_DIR="" QZ_DEMO_PANEL_FILES_DIR="")
    add_dependencies(hmi_trends_runtime_e2e_test Runtime value_road_peer qzwin hmi_test_projects)
    target_compile_definitions(hmi_trends_runtime_e2e_test PRIVATE
      QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>" QZ_QZWIN="$<TARGET_FILE:qzwin>"
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
