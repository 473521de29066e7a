# Tests of the request server over real sockets.
qz_test(hmi_request_server_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_server_test.cpp
  LIBS hmi_requests)
qz_test(hmi_request_server_netns_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/request_server_netns_test.cpp
  LIBS hmi_requests)
qz_fuzzer(hmi_request_frame_fuzzer SOURCES frame_receiver_fuzzer.cpp LIBS hmi_requests
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/frame_receiver)
