# Tests of the notify-list, program edit and file, and controller command handlers.
qz_test(notify_handlers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notify_handlers_test.cpp
  LIBS qz_control_server)
qz_test(controller_handlers_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/controller_handlers_test.cpp
          ${CMAKE_SOURCE_DIR}/control/controller/tests/controller_harness.cpp
  LIBS qz_control_server qz_control_runfile platform_text platform_time platform_kernel)
if(TARGET controller_handlers_test)
  target_compile_definitions(controller_handlers_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py")
endif()

# A notify list of one connection driven through adds, removes, checks, value changes, client writes
# and re-binds. Seeds: the scenarios of notify_handlers_test as operation sequences (first report and
# later changes, deadbands, own writes of array elements, removals and misplaced items, re-binds).
qz_fuzzer(notify_handlers_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/notify_handlers_fuzzer.cpp
  LIBS qz_control_server
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/notify_handlers)
