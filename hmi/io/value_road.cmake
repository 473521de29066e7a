# The value road end to end: qzControl with a generated counting ladder, Runtime with a device on the
# control link KDV00303, and the operator's side reading and writing tags from another process
# (value_road_peer); the latency of a controller change to the HMI's tag (the test, and the program
# bench/hmi/value_road_latency_bench). The controller's harness (hmi_kdv00303_e2e) comes from
# hmidrivers/kdv00303, configured after this folder: targets are named here and resolved at generation.
if(QZ_TESTS)
  add_executable(value_road_peer ${CMAKE_CURRENT_LIST_DIR}/e2e/value_road_peer_main.cpp)
  target_include_directories(value_road_peer PRIVATE ${CMAKE_SOURCE_DIR})
  target_link_libraries(value_road_peer PRIVATE web_common platform)
  set_target_properties(value_road_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)

  add_library(hmi_value_road_e2e STATIC ${CMAKE_CURRENT_LIST_DIR}/e2e/value_road_support.cpp)
  target_include_directories(hmi_value_road_e2e PUBLIC ${CMAKE_SOURCE_DIR})
  target_link_libraries(hmi_value_road_e2e PUBLIC hmi_kdv00303_e2e web_common ipc_wire ipc_transport platform qz_testsupport)
  # The controller's run file (e2e/value_road.json) is built at build time; the HMI project, whose scan
  # rate the benchmark chooses, is written when a panel is made.
  file(GLOB _value_road_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_value_road_run_file ${CMAKE_BINARY_DIR}/runfile-tests/value_road)
  qz_test_inputs(hmi_value_road_e2e QZ_VALUE_ROAD_RUN_FILE_DIR ${_value_road_run_file}
    DEPENDS ${_value_road_generator} ${CMAKE_CURRENT_LIST_DIR}/e2e/value_road.json
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py build
            ${CMAKE_CURRENT_LIST_DIR}/e2e/value_road.json ${_value_road_run_file} >> ${_value_road_run_file}/generator.log)
  target_compile_definitions(hmi_value_road_e2e PRIVATE
    QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_PROJECT_GENERATOR="${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py"
    QZ_PLUGIN_DIR="$<TARGET_FILE_DIR:KDV00303>"
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
  add_dependencies(hmi_value_road_e2e value_road_peer Runtime qzControl ipcQz ipcq KDV00303 DrvdiagCE Morvane)

  qz_test(hmi_value_road_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/e2e/value_road_e2e_test.cpp
    LIBS hmi_value_road_e2e PROPERTIES TIMEOUT 120)
endif()
