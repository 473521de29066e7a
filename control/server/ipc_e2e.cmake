# The IPC command server end to end: the real qzControl with ipcq and the Python peer of tools/ipcpeer
# as clients, over the local channel and over TCP inside a private network namespace.
if(NOT QZ_TESTS OR NOT TARGET qzControl OR NOT TARGET ipcq)
  return()
endif()

find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
qz_test(qz_ipc_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_e2e_test.cpp
  LIBS platform_process platform_registry platform_net
  PROPERTIES RUN_SERIAL TRUE TIMEOUT 400)
if(TARGET qz_ipc_e2e_test)
  target_compile_definitions(qz_ipc_e2e_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
    QZ_PYTHON="${Python3_EXECUTABLE}")
  add_dependencies(qz_ipc_e2e_test qzControl ipcq ipcQz)
endif()

# The scenario runner's own self-test (its channels and time-outs), without a server.
foreach(group RelayChannelTest TcpChannelTest)
  add_test(NAME ipcpeer_scenario.${group}
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_scenario.${group}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/ipcpeer)
  set_tests_properties(ipcpeer_scenario.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
