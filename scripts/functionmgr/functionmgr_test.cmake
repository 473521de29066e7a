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
