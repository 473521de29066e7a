# The demo panel end to end: qzControl on the demo controller and Runtime on the demo HMI project that the
# build makes (tools/projgen demo-project), on a scratch panel root; hidden with the screen's periodic
# snapshots, and shown on an X server of the test's own (skipped without Xvfb or xwd). The controller's
# harness (hmi_kdv00303_e2e) comes from hmidrivers/kdv00303: targets are resolved at generation.
if(QZ_TESTS AND TARGET hmi_panels)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
  qz_test(hmi_demo_panel_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_panel_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES RUN_SERIAL TRUE TIMEOUT 120)
  if(TARGET hmi_demo_panel_e2e_test)
    target_include_directories(hmi_demo_panel_e2e_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(hmi_demo_panel_e2e_test PRIVATE
      QZ_PYTHON="${Python3_EXECUTABLE}"
      QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
      QZ_PROJECT_GENERATOR="${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py"
      QZ_PLUGIN_DIR="$<TARGET_FILE_DIR:KDV00303>")
    add_dependencies(hmi_demo_panel_e2e_test Runtime qzControl ipcQz ipcq KDV00303 DrvdiagCE)
  endif()
endif()
