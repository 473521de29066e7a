# The panel list dialog over stand-in panels, answered headless by control id (the real main window opening
# the chosen panel: hmi/app/panel_list_dialog.cmake).
qz_test(hmi_panel_list_dialog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_list_dialog_test.cpp
  LIBS hmi_dialogs hmi_base platform)
