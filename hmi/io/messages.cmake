# The device messages: the OPC client's values, a point's active mark, the integrated driver's point switch
# and start (hmi_io); the main window's device module handling them is tested in hmi/app.
qz_test(hmi_io_messages_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/device_messages_test.cpp
  LIBS hmi_io)
