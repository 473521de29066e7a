# The tray window on its thread, on the headless screen, with the icons of qzControl.res.txt.
qz_test(qz_control_tray_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tray_window_test.cpp
  LIBS qz_control_tray qz_control_server qz_control_controller platform_controls platform_net platform_text
  PROPERTIES TIMEOUT 180)
if(TARGET qz_control_tray_test)
  add_dependencies(qz_control_tray_test qz_control_tray_icons)
endif()
