# The integrated OPC driver end to end: Runtime on a generated project with an OPC device on the fake OPC
# server, its tag read and written by value_road_peer (hmi/io) from another process.
qz_test(hmi_opc_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_runtime_e2e_test.cpp
  LIBS hmi_app platform platform_com platform_process)
if(TARGET hmi_opc_runtime_e2e_test)
  add_dependencies(hmi_opc_runtime_e2e_test Runtime value_road_peer FakeOpcServers regsvr32)
  target_compile_definitions(hmi_opc_runtime_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>" QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_PROJECT_GENERATOR="${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py")
endif()
