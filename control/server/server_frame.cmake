# Tests and fuzz target of the server's frame: thread base class, dispatcher,
# connection loop, server threads and address monitor.
qz_test(qz_control_server_frame_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_frame_test.cpp
  LIBS qz_control_server platform_net platform_registry platform_text ipc_transport ipc_wire
  PROPERTIES TIMEOUT 180)
if(TARGET qz_control_server_frame_test)
  add_dependencies(qz_control_server_frame_test ipcQz)
endif()

qz_fuzzer(qz_server_dispatcher_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/server_dispatcher_fuzzer.cpp
  LIBS qz_control_server
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/dispatcher)
