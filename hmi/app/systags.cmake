# The '#' system tags, the profiler, the restart watchdog and the project and network system tags.
qz_test(hmi_system_tags_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_tags_test.cpp
  LIBS hmi_app platform)
# The main window's keyboard against stand-in panel windows on the skeleton project's App.txt switches.
qz_test(hmi_main_frame_keyboard_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_keyboard_test.cpp
  LIBS hmi_app platform)
