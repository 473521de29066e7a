# Web documents end to end in a private network: qzControl on the demo controller, Runtime on the demo
# project with the publishing script (testdata/publishing_project.py), VexilServer with the variable query
# extension, curl and headless Chromium (its screenshot in test-output/morvane_publishing_e2e_test).
if(TARGET hmi_panels)
  qz_test(morvane_publishing_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/publishing_e2e_test.cpp
    LIBS hmi_kdv00303_e2e hmi_app remote_server platform qz_testsupport PROPERTIES TIMEOUT 300)
  if(TARGET morvane_publishing_e2e_test)
    qz_demo_project_test_inputs(morvane_publishing_e2e_test publishing-e2e)
    add_dependencies(morvane_publishing_e2e_test VexilServer QXGVariableQuery)
  endif()
endif()
