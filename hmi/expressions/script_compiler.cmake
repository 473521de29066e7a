# The line-script compiler: its line syntax and name tables.
if(TARGET hmi_expressions)
  qz_test(hmi_script_syntax_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_syntax_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
endif()
if(TARGET hmi_expressions)
  qz_test(hmi_script_compiler_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_compiler_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
endif()
qz_fuzzer(fuzz_script_compiler SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_compiler_fuzzer.cpp
  LIBS hmi_expressions hmi_tags hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_script_compiler)
