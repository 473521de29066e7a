# The retrieval of historical trend values from the historian: the client library's records come from
# historian/, the history folder from the data log, the progress dialog from the dialogs.
if(TARGET hmi_trends)
  target_link_libraries(hmi_trends PUBLIC historian hmi_datalog hmi_dialogs)
endif()
if(TARGET hmi_trends AND QZ_TESTS)
  # The stand-in client library "tqapi55.dll", built whole and without ordinal 153, each in a folder of its
  # own, which the tests load it from.
  qz_plugin(fake_tqapi55 SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_historian_client.cpp)
  qz_plugin(fake_tqapi55_without_connect SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tests/fake_historian_client.cpp)
  foreach(_fake fake_tqapi55 fake_tqapi55_without_connect)
    target_include_directories(${_fake} PRIVATE ${CMAKE_SOURCE_DIR})
    target_link_libraries(${_fake} PRIVATE historian)
    set_target_properties(${_fake} PROPERTIES OUTPUT_NAME tqapi55
      LIBRARY_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests/historian/${_fake})
  endforeach()
  target_compile_definitions(fake_tqapi55_without_connect PRIVATE QZ_FAKE_HISTORIAN_WITHOUT_CONNECT)
  qz_test(hmi_historian_retrieval_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historian_retrieval_test.cpp
    LIBS hmi_trends hmi_dialogs hmi_panels hmi_base platform)
  if(TARGET hmi_historian_retrieval_test)
    add_dependencies(hmi_historian_retrieval_test fake_tqapi55 fake_tqapi55_without_connect)
    target_compile_definitions(hmi_historian_retrieval_test PRIVATE
      QZ_FAKE_HISTORIAN_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55"
      QZ_FAKE_HISTORIAN_WITHOUT_CONNECT_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55_without_connect"
      QZ_HISTORIAN_RECORDS_PY="${CMAKE_CURRENT_SOURCE_DIR}/tests/historian_records.py")
  endif()
endif()
if(TARGET hmi_trends)
  # The seeds: files of the page tests' forms, each behind its four parameter bytes.
  qz_fuzzer(fuzz_historian_data_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historian_data_file_fuzzer.cpp
    LIBS hmi_trends hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_historian_data_file)
endif()
