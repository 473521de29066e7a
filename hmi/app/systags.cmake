# The '#' system tags, the profiler, the restart watchdog and the project and network system tags.
qz_test(hmi_system_tags_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_tags_test.cpp
  LIBS hmi_app platform)
