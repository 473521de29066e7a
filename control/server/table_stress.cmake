# Clients adding variables while the controller scans and other clients read and watch variables: the
# real server threads and the IPC library's local channel, the client library, a generated program. Also
# built and run by the TSan pass of .ci/test-all.
qz_test(variable_table_stress_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_table_stress_test.cpp
  LIBS qz_control_server qz_control_program_fixture ipc_wire ipc_transport platform_text
  PROPERTIES TIMEOUT 300)
if(TARGET variable_table_stress_test)
  add_dependencies(variable_table_stress_test ipcQz)
  qz_control_generator_runs(variable_table_stress_test)
endif()
