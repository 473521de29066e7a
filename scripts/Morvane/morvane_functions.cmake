# The script functions through the real plug-in, on a fake main window, and those that need the test's
# clock or the library's helpers from its static library in this process.
qz_test(morvane_functions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_functions_test.cpp
  LIBS morvane_library platform_module platform_window platform_text platform_controls platform_fs
  platform_registry platform_time platform_serial)
if(TARGET morvane_functions_test)
  add_dependencies(morvane_functions_test Morvane)
  target_include_directories(morvane_functions_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
