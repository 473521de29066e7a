# Tests of the system helpers, the text helpers and the expression function names.
qz_test(hmi_system_helpers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/system_helpers_test.cpp LIBS hmi_base platform)
qz_test(hmi_text_helpers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/text_helpers_test.cpp LIBS hmi_base)
qz_test(hmi_function_names_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/function_names_test.cpp LIBS hmi_base)
if(TARGET hmi_system_helpers_test AND TARGET platform_test_plugin_a)
  # The entry-point binding is tested on the module tests' plug-in.
  add_dependencies(hmi_system_helpers_test platform_test_plugin_a)
endif()
qz_fuzzer(fuzz_text_helpers SOURCES text_helpers_fuzzer.cpp LIBS hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_text_helpers)
