# The commands of the request server on a fake main window, and the fuzz target of the dispatcher.
qz_test(hmi_request_commands_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_commands_test.cpp LIBS hmi_requests)
qz_fuzzer(hmi_request_commands_fuzzer SOURCES request_commands_fuzzer.cpp LIBS hmi_requests
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/request_commands)
