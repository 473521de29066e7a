# (After demo_panel.cmake, whose qz_demo_project_test_inputs it uses.)
# The alarm browser under operator input on the demo project, shown on an X server of the test's own (skipped
# without Xvfb, xwd or xdotool): the browser and its group picker open while Runtime closes, and a bounded
# storm of random input with a fixed seed, then the close; Runtime must end with its close code.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_alarm_browser_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_alarm_browser_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_demo_alarm_browser_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_alarm_browser_e2e_test demo-alarm-browser-e2e)
  endif()
endif()
