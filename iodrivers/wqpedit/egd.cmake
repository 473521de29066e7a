# Tests of the EGD exchanges and nodes: the handler's tables and datagram validation, the node layouts and
# status on recording copy programs (in the test's own process, on the simulated clock).
if(QZ_TESTS)
  qz_test(qz_wqpedit_egd_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/egd_handler_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/egd_node_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/tests/in_private_network.cpp
    LIBS qz_wqpedit platform_net platform_time)
  target_compile_definitions(qz_wqpedit_egd_test PRIVATE
    QZ_WQPEDIT_TEXTS="${CMAKE_CURRENT_SOURCE_DIR}/wqpedit_VEZEV.res.txt")
endif()

# EGD across network namespaces: iodrv-harness with the Python EGD peer of tools/egdpeer, two harnesses
# with each other, and the receive socket's lifetime; run files written by tests/write_egd_projects.py.
if(QZ_TESTS AND TARGET qz_control_driverhost)
  qz_test(qz_wqpedit_egd_network_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/egd_network_test.cpp
    LIBS qz_wqpedit platform_net platform_time
    PROPERTIES TIMEOUT 300)
  target_compile_definitions(qz_wqpedit_egd_network_test PRIVATE QZ_TEST_DRIVERS_FOLDER="${QZ_BIN_DIR}/drivers")
  add_dependencies(qz_wqpedit_egd_network_test wqpedit_VEZEV iodrv-harness)
  file(GLOB _wqpedit_egd_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(qz_wqpedit_egd_network_test QZ_WQPEDIT_EGD_PROJECTS_DIR ${CMAKE_BINARY_DIR}/runfile-tests/wqpedit-egd
    DEPENDS ${_wqpedit_egd_generator} ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_egd_projects.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_egd_projects.py
            ${CMAKE_SOURCE_DIR}/tools/runfile ${CMAKE_BINARY_DIR}/runfile-tests/wqpedit-egd)
endif()

# qzControl with an EGD node and a rung that copies its input to its output, against the Python peer.
if(QZ_TESTS AND TARGET qz_control_e2e_panel AND TARGET qz_wqpedit_egd_network_test)
  qz_test(qz_wqpedit_egd_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/egd_e2e_test.cpp
    LIBS qz_control_e2e_panel platform_net platform_process
    PROPERTIES TIMEOUT 300)
  target_compile_definitions(qz_wqpedit_egd_e2e_test PRIVATE
    QZ_WQPEDIT_EGD_PROJECTS_DIR="${CMAKE_BINARY_DIR}/runfile-tests/wqpedit-egd")
  add_dependencies(qz_wqpedit_egd_e2e_test qzControl ipcq ipcQz wqpedit_VEZEV qz_wqpedit_egd_network_test_inputs)
endif()

# Random datagrams through the validation of the consumed exchanges; seeds written by fuzz/make_egd_seeds.py
# from the tests' datagrams.
qz_fuzzer(fuzz_wqpedit_egd_datagram SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_egd_datagram.cpp
  LIBS qz_wqpedit CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus_egd)

# The Python EGD peer's datagrams against the datagram table.
if(QZ_TESTS)
  add_test(NAME egdpeer_datagram COMMAND ${Python3_EXECUTABLE} -B -m unittest test_egdpeer
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/egdpeer)
endif()
