# Tests of the Ethernet I/O driver: its exports, its configuration through the real driver host on the
# generator's fixtures, its scans through iodrv-harness, and a fuzz target for RegisterLevel.
if(QZ_TESTS AND TARGET qz_control_driverhost)
  qz_test(qz_wqpedit_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/wqpedit_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tests/pumped_driver_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/tests/in_private_network.cpp
    LIBS qz_wqpedit qz_control_driverhost platform_module platform_text platform_fs platform_time)
  target_compile_definitions(qz_wqpedit_test PRIVATE QZ_TEST_DRIVERS_FOLDER="${QZ_BIN_DIR}/drivers"
    QZ_DRIVERHOST_PROJECTS_DIR="")
  add_dependencies(qz_wqpedit_test wqpedit_VEZEV iodrv-harness)
  file(GLOB _wqpedit_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(qz_wqpedit_test QZ_WQPEDIT_PROJECTS_DIR ${CMAKE_BINARY_DIR}/runfile-tests/wqpedit
    DEPENDS ${_wqpedit_generator} ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_projects.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_projects.py
            ${CMAKE_SOURCE_DIR}/tools/runfile ${CMAKE_BINARY_DIR}/runfile-tests/wqpedit)
endif()

# qzControl end to end with the driver in its drivers folder.
if(QZ_TESTS AND TARGET qz_control_e2e_panel AND TARGET qz_wqpedit_test)
  qz_test(qz_wqpedit_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/wqpedit_e2e_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/in_private_network.cpp
    LIBS qz_control_e2e_panel platform_process
    PROPERTIES TIMEOUT 300)
  target_compile_definitions(qz_wqpedit_e2e_test PRIVATE QZ_WQPEDIT_PROJECTS_DIR="${CMAKE_BINARY_DIR}/runfile-tests/wqpedit")
  add_dependencies(qz_wqpedit_e2e_test qzControl ipcq ipcQz wqpedit_VEZEV qz_wqpedit_test_inputs)
endif()

# Random records for RegisterLevel; seeds written by fuzz/make_seeds.py from the generator's
# configurations.
qz_fuzzer(fuzz_wqpedit_register_level SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_register_level.cpp
  LIBS qz_wqpedit CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus)
