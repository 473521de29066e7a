# The run-time dialogs with the real main window: splash window, About box, Dialog.txt, the dialog count.
qz_test(hmi_main_frame_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_dialogs_test.cpp
  LIBS hmi_panel_system hmi_panels hmi_app platform)
