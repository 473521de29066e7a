# Tests of the Modbus/TCP stations: request plans and terminal layouts through real copy programs, the
# transfer cycle against real Modbus/TCP servers in a private network, and a fuzz target for responses.
if(QZ_TESTS)
  qz_test(qz_wqpedit_mbtcp_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mbtcp_plans_test.cpp
    LIBS qz_wqpedit qz_control_copy qz_control_variables)
endif()
if(QZ_TESTS)
  qz_test(qz_wqpedit_station_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mbtcp_station_test.cpp
    LIBS qz_wqpedit qz_control_copy qz_control_variables platform_net
    PROPERTIES TIMEOUT 120)
endif()
if(QZ_TESTS)
  add_dependencies(qz_wqpedit_station_test iodrv-harness wqpedit_VEZEV)
  file(GLOB _mbtcp_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(qz_wqpedit_station_test QZ_MODBUS_PROJECTS_DIR ${CMAKE_BINARY_DIR}/runfile-tests/modbus
    DEPENDS ${_mbtcp_generator} ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_modbus_projects.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/tests/write_modbus_projects.py
            ${CMAKE_SOURCE_DIR}/tools/runfile ${CMAKE_BINARY_DIR}/runfile-tests/modbus)
endif()
# Station answers through the transfer cycle; seeds written by fuzz/make_mbtcp_seeds.py.
qz_fuzzer(fuzz_wqpedit_mbtcp_responses SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_mbtcp_responses.cpp
  LIBS qz_wqpedit qz_control_copy qz_control_variables CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus_mbtcp)
if(TARGET qz_wqpedit_mbtcp_test)
  target_compile_options(qz_wqpedit_mbtcp_test PRIVATE -Wno-missing-field-initializers)
  target_compile_options(qz_wqpedit_station_test PRIVATE -Wno-missing-field-initializers)
endif()
if(TARGET fuzz_wqpedit_mbtcp_responses)
  target_compile_options(fuzz_wqpedit_mbtcp_responses PRIVATE -Wno-missing-field-initializers)
endif()
# qzControl end to end with two stations.
if(QZ_TESTS AND TARGET qz_control_e2e_panel AND TARGET qz_wqpedit_station_test)
  qz_test(qz_wqpedit_mbtcp_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/mbtcp_e2e_test.cpp
    LIBS qz_control_e2e_panel platform_process platform_net
    PROPERTIES TIMEOUT 300)
  target_compile_definitions(qz_wqpedit_mbtcp_e2e_test PRIVATE QZ_MODBUS_PROJECTS_DIR="${CMAKE_BINARY_DIR}/runfile-tests/modbus")
  add_dependencies(qz_wqpedit_mbtcp_e2e_test qzControl ipcq ipcQz wqpedit_VEZEV qz_wqpedit_station_test_inputs)
endif()
# The libmodbus station of the benchmark and the fault tests.
find_package(PkgConfig QUIET)
if(PkgConfig_FOUND)
  pkg_check_modules(LIBMODBUS QUIET IMPORTED_TARGET GLOBAL libmodbus)
endif()
if(LIBMODBUS_FOUND)
  add_executable(modbus-sim ${CMAKE_CURRENT_SOURCE_DIR}/tests/modbus_sim.cpp)
  target_link_libraries(modbus-sim PRIVATE PkgConfig::LIBMODBUS platform_cli)
  set_target_properties(modbus-sim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
  if(TARGET qz_wqpedit_station_test)
    add_dependencies(qz_wqpedit_station_test modbus-sim)
  endif()
endif()
