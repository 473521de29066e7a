# The main window's registries of the ActiveX control windows and of the list and combo box windows.
qz_test(hmi_main_frame_control_windows_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_control_windows_test.cpp
  LIBS hmi_app platform)
