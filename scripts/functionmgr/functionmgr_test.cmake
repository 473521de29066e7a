# The manager through the registered component, from VBScript host scripts, against a real main window; a
# recording library stands in for the main library.
if(QZ_TESTS)
  qz_plugin(OrriselRecordingLibrary SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/testing/recording_library.cpp)
  target_include_directories(OrriselRecordingLibrary PRIVATE ${CMAKE_SOURCE_DIR})
endif()
qz_test(orrisel_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/function_mgr_test.cpp
  LIBS hmi_app platform_vbscript platform)
if(TARGET orrisel_test)
  add_dependencies(orrisel_test orrisel_generated Orrisel OrriselRecordingLibrary regsvr32)
  target_include_directories(orrisel_test PRIVATE ${CMAKE_SOURCE_DIR} ${_orrisel_generated})
endif()

# The real libraries through the manager on a real main window whose panel hosts the test control.
if(TARGET hmi_panel_system)
  qz_test(orrisel_activex_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/vantor_activex_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform_vbscript platform)
  if(TARGET orrisel_activex_test)
    add_dependencies(orrisel_activex_test Orrisel Morvane Tavrin Kestrune Wembral QzTestGauge regsvr32
      hmi_test_projects)
    target_include_directories(orrisel_activex_test PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(orrisel_activex_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
