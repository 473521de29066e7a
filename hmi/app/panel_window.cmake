# The panel window and the panel system on the headless screen: real windows over a main window whose
# panel list uses CPanelSystem, on a project that testdata/make_panel_window_project.py writes below each
# test's panel root with tools/projgen's record writers.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_window_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_window_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
endif()
