# Runtime's historical trend window end to end: the Runtime program on the project of
# testdata/make_historical_trend_project.py, shown on an X server of the test's own (skipped without Xvfb,
# xwd or xdotool) and operated with xdotool; its screenshots are kept. With the collector, Runtime runs from a
# program folder of the test's own, beside the stand-in historian library of hmi/trends/tests.
if(TARGET hmi_trends)
  qz_test(hmi_historical_trends_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_trend_runtime_e2e_test.cpp
    LIBS hmi_app hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_historical_trends_runtime_e2e_test)
    # The demo panel's own settings of the shared X server support are not used here.
    target_compile_definitions(hmi_historical_trends_runtime_e2e_test PRIVATE
      QZ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/test-output/hmi_historical_trends_runtime_e2e_test"
      QZ_DEMO_RUN_FILE="" QZ_PLUGIN_DIR="" QZ_DEMO_PANEL_FILES_DIR="" QZ_QZWIN="$<TARGET_FILE:qzwin>"
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects"
      QZ_FAKE_HISTORIAN_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55")
    add_dependencies(hmi_historical_trends_runtime_e2e_test Runtime qzwin hmi_test_projects fake_tqapi55)
  endif()
endif()
