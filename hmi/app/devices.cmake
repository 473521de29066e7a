# The main window's device module: its start-up steps over the driver manager and the device messages it
# handles (the OPC client's values, a point's active mark, the integrated driver's point switch and start).
qz_test(hmi_io_frame_devices_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_devices_test.cpp
  LIBS hmi_app platform)
qz_test(hmi_io_frame_messages_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_messages_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_io_frame_messages_test)
  add_dependencies(hmi_io_frame_messages_test Morvane)  # the script library's device functions
endif()
