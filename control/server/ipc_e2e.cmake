# The IPC command server end to end: the real qzControl with ipcq and the Python peer of tools/ipcpeer
# as clients, over the local channel and over TCP inside a private network namespace.
if(NOT QZ_TESTS OR NOT TARGET qzControl OR NOT TARGET ipcq)
  return()
endif()

qz_test(qz_ipc_e2e_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/ipc_e2e_test.cpp
  LIBS qz_control_e2e_panel platform_process platform_net
  PROPERTIES TIMEOUT 400)
if(TARGET qz_ipc_e2e_test)
  # The Python peer; the demo project's run file (demo_project, tools/runfile/CMakeLists.txt).
  target_compile_definitions(qz_ipc_e2e_test PRIVATE
    QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_DEMO_RUN_FILE="${CMAKE_BINARY_DIR}/project/qzControl.run")
  add_dependencies(qz_ipc_e2e_test qzControl ipcq ipcQz demo_project)
  # The run files of the descriptions of tools/runfile/ipc_e2e, built by the generator at build time.
  file(GLOB _ipc_e2e_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_ipc_e2e_run_files ${CMAKE_BINARY_DIR}/runfile-tests/ipc_e2e)
  set(_ipc_e2e_commands "")
  foreach(_description every_type changed_types)
    list(APPEND _ipc_e2e_commands
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py build
              ${CMAKE_SOURCE_DIR}/tools/runfile/ipc_e2e/${_description}.json ${_ipc_e2e_run_files}/${_description}
              >> ${_ipc_e2e_run_files}/generator.log)
  endforeach()
  # The SFC demo (the sfc preset: run file, build list and chart).
  list(APPEND _ipc_e2e_commands
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py preset sfc
            ${_ipc_e2e_run_files}/sfc >> ${_ipc_e2e_run_files}/generator.log)
  qz_test_inputs(qz_ipc_e2e_test QZ_IPC_E2E_RUN_FILES_DIR ${_ipc_e2e_run_files}
    DEPENDS ${_ipc_e2e_generator} ${CMAKE_SOURCE_DIR}/tools/runfile/ipc_e2e/every_type.json
            ${CMAKE_SOURCE_DIR}/tools/runfile/ipc_e2e/changed_types.json
    ${_ipc_e2e_commands})
endif()

# The scenario runner's own self-test (its channels and time-outs), without a server.
foreach(group RelayChannelTest TcpChannelTest)
  add_test(NAME ipcpeer_scenario.${group}
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_scenario.${group}
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/ipcpeer)
  set_tests_properties(ipcpeer_scenario.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endforeach()
