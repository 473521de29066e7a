# The panel list dialog: its list over stand-in panels, answered headless by control id, and the chosen
# panel opened by the real main window over CPanelSystem on the project of testdata/make_panel_list_project.py.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_list_dialog_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_list_dialog_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
endif()
