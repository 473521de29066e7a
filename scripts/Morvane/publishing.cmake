# Web documents: the template engine, the template tags and the publishing functions on the recording main
# window, in this process on the simulated clock, and the exports through the plug-in.
qz_test(morvane_publishing_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/publishing_test.cpp
  LIBS morvane_library platform_module platform_window platform_text platform_fs platform_registry
  platform_time platform_panelsys)
if(TARGET morvane_publishing_test)
  add_dependencies(morvane_publishing_test Morvane)
  target_include_directories(morvane_publishing_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()

