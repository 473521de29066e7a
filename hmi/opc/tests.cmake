# The OPC client against the fake OPC servers.
qz_test(hmi_opc_client_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_client_test.cpp
  LIBS hmi_opc platform_com platform_process platform_text)
if(TARGET hmi_opc_client_test)
  add_dependencies(hmi_opc_client_test FakeOpcServers regsvr32)
endif()
qz_test(hmi_opc_parts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_parts_test.cpp LIBS hmi_opc)
qz_fuzzer(fuzz_opc_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_stream_fuzzer.cpp LIBS hmi_opc)
qz_test(hmi_opc_host_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_host_test.cpp LIBS hmi_opc)
qz_test(hmi_opc_driver_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_driver_test.cpp
  LIBS hmi_opc platform_com platform_process platform_text)
if(TARGET hmi_opc_driver_test)
  add_dependencies(hmi_opc_driver_test FakeOpcServers regsvr32)
endif()
