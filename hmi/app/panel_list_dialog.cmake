# The panel list dialog in the real main window: the chosen panel opened over CPanelSystem on the project of
# testdata/make_panel_list_project.py (the dialog on its own: hmi/dialogs/panel_list_dialog.cmake).
if(TARGET hmi_panel_system)
  qz_test(hmi_main_frame_panel_list_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_panel_list_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
endif()
