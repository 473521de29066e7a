# Tests of the I/O driver host, with driver plug-ins of their own. The plug-ins land in the "drivers"
# folder beside the programs, where the host looks for them.
if(NOT QZ_TESTS OR NOT TARGET qz_control_copy)
  return()
endif()

function(qz_test_driver name)
  cmake_parse_arguments(D "" "" "DEFINES" ${ARGN})
  qz_plugin(${name} SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/test_driver.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${D_DEFINES})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${QZ_BIN_DIR}/drivers)
endfunction()

# Found as "<name>.CE".
qz_test_driver(qzdrv_test_a DEFINES "TEST_DRIVER_NAME=u\"Test Driver A\"")
# Found only by the last candidate, "<name>_VEZEV.RUDE".
qz_test_driver(qzdrv_test_b_VEZEV DEFINES "TEST_DRIVER_NAME=u\"Test Driver B\"")
qz_test_driver(qzdrv_test_minimal DEFINES "TEST_DRIVER_NAME=u\"Minimal\"" TEST_DRIVER_NO_OPTIONAL)
qz_test_driver(qzdrv_test_nameless DEFINES TEST_DRIVER_NO_LEVEL_NAME)
# The trace driver of the controller's end-to-end tests: a trace file in the panel root and a script of
# level-2 text records.
qz_test_driver(qzdrv_trace DEFINES "TEST_DRIVER_NAME=u\"Trace Driver\"" TEST_DRIVER_TRACE)
target_link_libraries(qzdrv_trace PRIVATE platform_panel platform_time)

qz_test(qz_control_driverhost_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/runtime_callbacks_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/io_driver_manager_test.cpp
  LIBS qz_control_driverhost platform_text platform_fs)
target_compile_definitions(qz_control_driverhost_test PRIVATE QZ_TEST_DRIVERS_FOLDER="${QZ_BIN_DIR}/drivers")
add_dependencies(qz_control_driverhost_test qzdrv_test_a qzdrv_test_b_VEZEV qzdrv_test_minimal qzdrv_test_nameless)

# The run files of the tests, written by the generator at build time: the projects of
# tests/driver_projects.h and the generator's negative fixtures of the drivers group
# (tests/driver_projects_writer.cpp).
add_executable(qz_control_driverhost_test_projects ${CMAKE_CURRENT_SOURCE_DIR}/tests/driver_projects_writer.cpp)
target_include_directories(qz_control_driverhost_test_projects PRIVATE ${CMAKE_SOURCE_DIR})
target_link_libraries(qz_control_driverhost_test_projects PRIVATE platform_cli)
file(GLOB _driverhost_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_driverhost_projects ${CMAKE_BINARY_DIR}/runfile-tests/driverhost)
qz_test_inputs(qz_control_driverhost_test QZ_DRIVERHOST_PROJECTS_DIR ${_driverhost_projects}
  DEPENDS ${_driverhost_generator} qz_control_driverhost_test_projects
  COMMAND $<TARGET_FILE:qz_control_driverhost_test_projects> ${_driverhost_projects} ${Python3_EXECUTABLE}
          ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)

# Seeds: the run files of the tests, copied by
#   qz_control_driverhost_test --qz-child-role=write_seed_corpus <folder>
qz_fuzzer(fuzz_driver_config SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_driver_config.cpp
  LIBS qz_control_driverhost
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/driver_config)
if(TARGET fuzz_driver_config)
  target_compile_definitions(fuzz_driver_config PRIVATE QZ_TEST_DRIVERS_FOLDER="${QZ_BIN_DIR}/drivers")
  add_dependencies(fuzz_driver_config qzdrv_test_a qzdrv_test_b_VEZEV qzdrv_test_minimal qzdrv_test_nameless)
endif()
