# Script definitions and script files: their test over the script files of every record version that
# tools/projgen writes at build time, and the fuzz target of the reader.
if(TARGET hmi_expressions)
  qz_test(hmi_script_definitions_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_definitions_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
  file(GLOB _script_file_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test_inputs(hmi_script_definitions_test QZ_PROJGEN_SCRIPTS_DIR ${CMAKE_BINARY_DIR}/projgen/scripts
    DEPENDS ${_script_file_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py scripts-versions
      ${CMAKE_BINARY_DIR}/projgen/scripts)

  qz_fuzzer(fuzz_script_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_file_fuzzer.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_script_file)
endif()
