# The loader and module cache of the script and extension libraries: its test runs on scratch program
# folders with the real Morvane, three small libraries of its own and a file that is no library.
if(TARGET hmi_expressions AND QZ_TESTS)
  foreach(_library 1 2 3)
    set(_name hmi_test_script_library_${_library})
    qz_plugin(${_name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_libraries_plugin_test.cpp)
    target_include_directories(${_name} PRIVATE ${CMAKE_SOURCE_DIR})
    target_compile_definitions(${_name} PRIVATE QZ_TEST_LIBRARY=${_library} QZ_TEST_LIBRARY_NAME="library${_library}")
  endforeach()
  qz_test(hmi_script_libraries_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_libraries_test.cpp
    LIBS hmi_expressions hmi_base platform)
  if(TARGET hmi_script_libraries_test)
    add_dependencies(hmi_script_libraries_test Morvane qzexpr hmi_test_script_library_1 hmi_test_script_library_2
      hmi_test_script_library_3)
  endif()
endif()
