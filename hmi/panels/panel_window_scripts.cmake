# The panel window's script seam over a real script engine.
if(TARGET hmi_panels)
  qz_test(hmi_panel_window_scripts_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_window_scripts_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
endif()
