# Tests and the fuzz target of the XML requests.
qz_test(hmi_xml_requests_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml_requests_test.cpp LIBS hmi_requests)
qz_fuzzer(hmi_xml_request_fuzzer SOURCES xml_request_fuzzer.cpp LIBS hmi_requests
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/xml_request)
qz_test(hmi_xml_object_groups_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/xml_object_groups_test.cpp LIBS hmi_requests)
