# The alarm printer end to end on the demo project: Runtime prints the raise of Tank_Level's Hi alarm on a
# pseudo-terminal pair made by socat.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_alarm_printer_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/alarm_printer_e2e_test.cpp
    LIBS hmi_kdv00303_e2e hmi_alarms platform qz_testsupport PROPERTIES TIMEOUT 240)
  if(TARGET hmi_alarm_printer_e2e_test)
    qz_demo_project_test_inputs(hmi_alarm_printer_e2e_test demo-printer-e2e)
  endif()
endif()
