# The script host's clients, against a host class of the test's own.
if(TARGET hmi_expressions)
  qz_test(hmi_script_host_client_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_host_client_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
endif()
