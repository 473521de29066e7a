# The library's descriptive exports, its exports by name and ordinal and its start-up, through the real
# plug-in and through its static library.
qz_test(morvane_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_test.cpp
  LIBS morvane_library platform_module platform_registry)
if(TARGET morvane_test)
  add_dependencies(morvane_test Morvane)
  target_compile_definitions(morvane_test PRIVATE QZ_NM="${CMAKE_NM}")
endif()
