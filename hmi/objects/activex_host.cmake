# The ActiveX host over the test control (testing/activex_test_control.*), registered into the test's
# scratch panel root by the registration program.
if(QZ_TESTS)
  qz_plugin(QzTestGauge SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/testing/activex_test_control.cpp
    LIBS platform_com platform_text)
  target_include_directories(QzTestGauge PRIVATE ${CMAKE_SOURCE_DIR})
endif()
if(TARGET hmi_objects)
  qz_test(hmi_activex_host_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/activex_host_test.cpp
    LIBS hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_activex_host_test)
    add_dependencies(hmi_activex_host_test QzTestGauge regsvr32)
  endif()
endif()
