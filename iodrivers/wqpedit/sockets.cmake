# The queued datagram socket's queues (the socket and the EGD time stamps are listed with the driver's
# sources), their tests on real sockets with a Python peer, and a fuzz target for the receive queue.
target_sources(qz_wqpedit PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/datagram_queues.cpp)

qz_test(qz_wqpedit_datagram_test
  SOURCES
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/queued_datagram_socket_test.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/tests/egd_time_stamp_test.cpp
  LIBS qz_wqpedit platform_net platform_time qz_counting_new)

# Random datagrams through the receive queue; seeds written by fuzz/make_datagram_seeds.py from the
# tests' datagrams.
qz_fuzzer(fuzz_wqpedit_datagram_queues SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/fuzz/fuzz_datagram_queues.cpp
  LIBS qz_wqpedit CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus_datagrams)

# iodrv-harness --detect-interfaces in a private network namespace.
if(QZ_TESTS)
  qz_test(qz_wqpedit_interfaces_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/detect_interfaces_test.cpp)
  add_dependencies(qz_wqpedit_interfaces_test iodrv-harness)
endif()
