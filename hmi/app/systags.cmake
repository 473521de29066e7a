# The '#' system tags, the profiler, the restart watchdog and the project and network system tags.
qz_test(hmi_system_tags_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_tags_test.cpp
  LIBS hmi_app platform)
# The main window's keyboard against stand-in panel windows on the skeleton project's App.txt switches.
qz_test(hmi_main_frame_keyboard_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_keyboard_test.cpp
  LIBS hmi_app platform)
# The panel system's language by the main window's message, on the generator's sample language files.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_system_language_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_system_language_test.cpp
    LIBS hmi_panel_system hmi_app platform)
  if(TARGET hmi_panel_system_language_test)
    target_compile_definitions(hmi_panel_system_language_test PRIVATE
      QZ_LANGUAGE_SAMPLES_DIR="${CMAKE_BINARY_DIR}/projgen/languages")
    add_dependencies(hmi_panel_system_language_test hmi_language_samples)
  endif()
endif()
