# Tests of the driver plug-in binding and the driver manager, with scripted fake driver plug-ins and the
# real control-link plug-in KDV00303 (built into the bin folder by hmidrivers/kdv00303, with the settings
# library DrvdiagCE that its set-up loads).
qz_plugin(KDV09001 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fake_driver_plugin.cpp)
qz_plugin(KDV09002 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fake_driver_plugin.cpp)
target_compile_definitions(KDV09002 PRIVATE FAKE_DRIVER_NO_IORESET)
qz_plugin(KDV09003 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fake_driver_plugin.cpp)
target_compile_definitions(KDV09003 PRIVATE FAKE_DRIVER_NO_OPTIONAL)
foreach(_plugin KDV09001 KDV09002 KDV09003)
  target_include_directories(${_plugin} PRIVATE ${CMAKE_SOURCE_DIR})
endforeach()

qz_test(hmi_io_driver_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver_binding_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/driver_manager_test.cpp
  LIBS hmi_io)
if(TARGET hmi_io_driver_test)
  add_dependencies(hmi_io_driver_test KDV09001 KDV09002 KDV09003)
endif()

qz_fuzzer(hmi_driver_list_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver_list_fuzzer.cpp LIBS hmi_io qz_testsupport
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/driver_list/txt)

# The control-link plug-in's folder is added after this one: the dependency is made at the end.
function(_hmi_io_depend_on_control_link)
  foreach(_plugin KDV00303 DrvdiagCE)
    if(TARGET ${_plugin} AND TARGET hmi_io_driver_test)
      add_dependencies(hmi_io_driver_test ${_plugin})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _hmi_io_depend_on_control_link)
