# The panel window's snapshots, printing, closing and window commands on the headless screen, over the main
# window's panel list (CPanelSystem), on the project of testdata/make_panel_commands_project.py. The files it
# writes are read back by djpeg, pdftoppm and hmi/panels/testdata/snapshot_pixels.py.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_commands_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_commands_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
endif()
