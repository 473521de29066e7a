# The request server's commands through the real Runtime, driven by tools/ipcpeer's Python client in private
# networks (the script commands from a second address).
qz_test(hmi_requests_commands_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/requests_commands_runtime_e2e_test.cpp LIBS hmi_app platform)
if(TARGET hmi_requests_commands_runtime_e2e_test)
  add_dependencies(hmi_requests_commands_runtime_e2e_test Runtime)
endif()
