# The ActiveX hosts of an opened panel through the real main window and Morvane's ActiveX functions, on the
# project of testdata/make_panel_window_project.py --activex with the test control registered.
if(TARGET hmi_panel_system)
  qz_test(hmi_activex_requests_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activex_requests_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_activex_requests_test)
    add_dependencies(hmi_activex_requests_test Morvane QzTestGauge regsvr32)
    function(_hmi_activex_use_test_projects)
      add_dependencies(hmi_activex_requests_test hmi_test_projects)
      target_compile_definitions(hmi_activex_requests_test PRIVATE QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
    endfunction()
    cmake_language(DEFER CALL _hmi_activex_use_test_projects)
  endif()
endif()
