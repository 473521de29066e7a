# The control link's I/O object: unit tests against a fake controller, and the end-to-end tests that load the
# plug-in KDV00303 the way the HMI's driver host does and run it against the real qzControl (over the local
# channel, and over TCP inside a private network namespace).
if(NOT TARGET hmi_kdv00303_core)
  return()
endif()

# Notify items with arbitrary value bytes (what the controller's reports leave in their buffers).
qz_fuzzer(fuzz_kdv_notify_item SOURCES ${CMAKE_CURRENT_LIST_DIR}/kdv_io_fuzzer.cpp LIBS hmi_kdv00303_core
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_kdv_notify_item)

if(NOT QZ_TESTS)
  return()
endif()

qz_test(kdv_io_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kdv_io_test.cpp LIBS hmi_kdv00303_core)

# The host stand-in and the panel with qzControl, shared by the end-to-end tests and the benchmark.
if(TARGET KDV00303 AND TARGET qzControl AND TARGET ipcQz AND TARGET qz_testsupport)
  add_library(hmi_kdv00303_e2e STATIC ${CMAKE_CURRENT_LIST_DIR}/testing/kdv_e2e_support.cpp)
  target_include_directories(hmi_kdv00303_e2e PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(hmi_kdv00303_e2e PUBLIC qz_control_e2e_panel hmi_driver_framework platform platform_process
    qz_testsupport)
  target_compile_definitions(hmi_kdv00303_e2e PRIVATE QZ_KDV_PLUGIN_DIR="$<TARGET_FILE_DIR:KDV00303>")
  # The run files of the test data's project descriptions, built by the generator at build time.
  file(GLOB _kdv_e2e_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_kdv_e2e_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
  set(_kdv_e2e_projects ${CMAKE_BINARY_DIR}/runfile-tests/kdv_e2e)
  set(_kdv_e2e_commands "")
  foreach(_description kdv_e2e kdv_bench)
    list(APPEND _kdv_e2e_commands COMMAND ${_kdv_e2e_gen} build ${CMAKE_CURRENT_LIST_DIR}/testdata/${_description}.json
         ${_kdv_e2e_projects}/${_description} >> ${_kdv_e2e_projects}/generator.log)
  endforeach()
  qz_test_inputs(hmi_kdv00303_e2e QZ_KDV_E2E_PROJECTS_DIR ${_kdv_e2e_projects}
    DEPENDS ${_kdv_e2e_generator} ${CMAKE_CURRENT_LIST_DIR}/testdata/kdv_e2e.json
            ${CMAKE_CURRENT_LIST_DIR}/testdata/kdv_bench.json
    ${_kdv_e2e_commands})
  # The settings library (iodrivers/drvdiag, configured after this folder) sits beside the plug-in; the
  # controller takes its IPC library from its own folder; ipcq checks what the controller holds.
  add_dependencies(hmi_kdv00303_e2e KDV00303 qzControl ipcQz DrvdiagCE)
  if(TARGET ipcq)
    add_dependencies(hmi_kdv00303_e2e ipcq)
  endif()

  qz_test(kdv_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/kdv_e2e_test.cpp LIBS hmi_kdv00303_e2e
    PROPERTIES TIMEOUT 300)
endif()
