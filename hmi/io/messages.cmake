# The device messages: the OPC client's values, a point's active mark, the integrated driver's point switch
# and start (hmi_io), and the main window's device module handling them (hmi_frame).
qz_test(hmi_io_messages_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_messages_test.cpp
  LIBS hmi_io)
qz_test(hmi_io_frame_messages_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/frame_messages_test.cpp
  LIBS hmi_frame platform)
