# Tests of the alarms-and-events client against the fake OPC servers.
qz_test(hmi_opc_ae_client_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_ae_client_test.cpp
  LIBS hmi_opc platform_com platform_process platform_text platform)
if(TARGET hmi_opc_ae_client_test)
  add_dependencies(hmi_opc_ae_client_test FakeOpcServers regsvr32)
endif()
# The alarms-and-events client as the server connection drives it, against the fake OPC servers.
qz_test(hmi_opc_server_alarms_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_server_alarms_test.cpp
  LIBS hmi_opc platform_com platform_process platform_text platform)
if(TARGET hmi_opc_server_alarms_test)
  add_dependencies(hmi_opc_server_alarms_test FakeOpcServers regsvr32)
endif()
