# (After demo_panel.cmake, whose qz_demo_project_test_inputs it uses.)
# The acknowledgement of the demo level's alarm by another process (qzwin), end to end on the demo project:
# the alarm display's row turns from class 0 to class 1, hidden on Runtime's snapshots and shown on an X
# server of the test's own; web_points (the web extensions' point services) reads the level's alarm sub-fields.
if(QZ_TESTS AND TARGET hmi_panels)
  qz_test(hmi_demo_alarm_ack_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_alarm_ack_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 240)
  if(TARGET hmi_demo_alarm_ack_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_alarm_ack_e2e_test demo-alarm-ack-e2e)
    target_compile_definitions(hmi_demo_alarm_ack_e2e_test PRIVATE
      QZ_WEB_POINTS="$<TARGET_FILE:web_points>"
      QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_demo_alarm_ack_e2e_test web_points qzwin)
  endif()
endif()
