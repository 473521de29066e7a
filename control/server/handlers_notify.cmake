# Tests of the notify-list, program edit and file, and controller command handlers.
qz_test(notify_handlers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notify_handlers_test.cpp
  LIBS qz_control_server)
qz_test(controller_handlers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller_handlers_test.cpp
          ${CMAKE_SOURCE_DIR}/control/controller/tests/controller_harness.cpp
  LIBS qz_control_server qz_control_runfile platform_text platform_time platform_kernel)
# The run-file section commands read the generator's minimal preset, written at build time.
if(TARGET controller_handlers_test)
  file(GLOB _handlers_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_handlers_run_file ${CMAKE_BINARY_DIR}/runfile-tests/controller_handlers)
  qz_test_inputs(controller_handlers_test QZ_HANDLERS_RUN_FILE_DIR ${_handlers_run_file}
    DEPENDS ${_handlers_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py preset minimal
            ${_handlers_run_file}/minimal >> ${_handlers_run_file}/generator.log)
endif()

# A notify list of one connection driven through adds, removes, checks, value changes, client writes
# and re-binds. Seeds: the scenarios of notify_handlers_test as operation sequences (first report and
# later changes, deadbands, own writes of array elements, removals and misplaced items, re-binds).
qz_fuzzer(notify_handlers_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notify_handlers_fuzzer.cpp
  LIBS qz_control_server
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/notify_handlers)
