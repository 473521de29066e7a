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

# qzscript: the line scripts of a script file compiled over a tag file, one result a script (usage:
# qzscript --help), and its test over the generator's one-script-per-error file.
if(TARGET hmi_expressions)
  add_executable(qzscript ${CMAKE_CURRENT_SOURCE_DIR}/qzscript_main.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/qzscript_run_main.cpp)
  target_link_libraries(qzscript PRIVATE hmi_expressions hmi_tags hmi_base platform)
  set_target_properties(qzscript PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
  qz_test(hmi_qzscript_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qzscript_test.cpp LIBS platform)
  if(TARGET hmi_qzscript_test)
    add_dependencies(hmi_qzscript_test qzscript)
    file(GLOB _script_errors_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
    qz_test_inputs(hmi_qzscript_test QZ_PROJGEN_SCRIPT_ERRORS_DIR ${CMAKE_BINARY_DIR}/projgen/script-errors
      DEPENDS ${_script_errors_generator}
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py scripts-errors
        ${CMAKE_BINARY_DIR}/projgen/script-errors
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py scripts-versions
        ${CMAKE_BINARY_DIR}/projgen/script-errors/versions)
  endif()
endif()

# qzscript run over the generator's run cases.
if(TARGET qzscript)
  qz_test(hmi_qzscript_run_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qzscript_run_test.cpp LIBS platform)
  if(TARGET hmi_qzscript_run_test)
    add_dependencies(hmi_qzscript_run_test qzscript)
    file(GLOB _script_run_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
    qz_test_inputs(hmi_qzscript_run_test QZ_PROJGEN_SCRIPT_RUN_DIR ${CMAKE_BINARY_DIR}/projgen/script-run
      DEPENDS ${_script_run_generator}
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py scripts-run
        ${CMAKE_BINARY_DIR}/projgen/script-run)
  endif()
endif()
