# The panel, alarm and trend functions through the real plug-in, on a fake main window.
qz_test(morvane_functions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_functions_test.cpp
  LIBS platform_module platform_window platform_text)
if(TARGET morvane_functions_test)
  add_dependencies(morvane_functions_test Morvane)
  target_include_directories(morvane_functions_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()
