# The HMI supervision and the low-memory reboot, with hmi_stub playing the HMI over the IPC command
# server's local channel.
if(QZ_TESTS)
  add_executable(hmi_stub ${CMAKE_CURRENT_LIST_DIR}/hmi_stub.cpp)
  target_link_libraries(hmi_stub PRIVATE ipc_wire ipc_transport platform_cli platform_text)
  set_target_properties(hmi_stub PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
endif()
qz_test(qz_control_supervision_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/hmi_supervision_test.cpp ${CMAKE_CURRENT_LIST_DIR}/controller_harness.cpp
  LIBS qz_control_controller qz_control_server platform_power platform_process platform_time platform_text
  PROPERTIES TIMEOUT 180)
if(TARGET qz_control_supervision_test)
  add_dependencies(qz_control_supervision_test hmi_stub ipcQz)
endif()
