# The tag dialogs with the real main window: the tag status dialog on command 108, the panels' object tag
# dialog, the driver log settings dialog.
qz_test(hmi_tag_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_dialogs_test.cpp
  LIBS hmi_panel_system hmi_panels hmi_app hmi_expressions platform)
