# Line scripts running: statements, the instance, the run tables and the engine.
if(TARGET hmi_expressions)
  qz_test(hmi_script_run_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_run_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
endif()
qz_fuzzer(fuzz_script_run SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_run_fuzzer.cpp
  LIBS hmi_expressions hmi_tags hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_script_run)
