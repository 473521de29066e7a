# Tests of the client configuration file and of the server plan, and the fuzz target of the file's reader.
qz_test(hmi_opc_config_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_config_test.cpp LIBS hmi_opc platform)
if(TARGET hmi_opc_config_test)
  target_compile_definitions(hmi_opc_config_test PRIVATE QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_PROJECT_GENERATOR="${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py")
endif()
qz_fuzzer(fuzz_opc_client_configuration SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/opc_client_configuration_fuzzer.cpp
  LIBS hmi_opc platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_opc_client_configuration)
