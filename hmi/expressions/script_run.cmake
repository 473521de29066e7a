# Line scripts running: statements, the instance, the run tables and the engine.
if(TARGET hmi_expressions)
  qz_test(hmi_script_run_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_run_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
endif()
