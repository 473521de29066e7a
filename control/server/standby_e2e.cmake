# Two real qzControl as a hot-standby pair, each in a network namespace of its own joined by a veth pair,
# with the recording fake switch-over line; a Python peer listens to and fakes heartbeats; the test reads
# the secondary's variables as an IPC client.
if(NOT QZ_TESTS OR NOT TARGET qzControl OR NOT TARGET ipcq)
  return()
endif()
qz_test(qz_standby_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/standby_e2e_test.cpp
  LIBS qz_control_e2e_panel ipc_wire ipc_transport platform_serial platform_registry platform_text
  PROPERTIES TIMEOUT 600)
if(TARGET qz_standby_e2e_test)
  target_compile_definitions(qz_standby_e2e_test PRIVATE
    QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_STANDBY_PEER="${CMAKE_SOURCE_DIR}/tools/standbypeer/standby_peer.py")
  add_dependencies(qz_standby_e2e_test qzControl ipcq ipcQz)
  # The run files of the section-12 cases, written for standby_link_test (standby.cmake).
  if(TARGET standby_link_test_inputs)
    add_dependencies(qz_standby_e2e_test standby_link_test_inputs)
    target_compile_definitions(qz_standby_e2e_test PRIVATE
      QZ_STANDBY_FIXTURES_DIR="${CMAKE_BINARY_DIR}/runfile-tests/standby")
  endif()
endif()
