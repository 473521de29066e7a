# The variable section of the run file: its tests (over run files written by the Python generator of
# tools/runfile) and its fuzz target. The tests and the fuzz target read whole run files through the
# container reader of control/runfile.
qz_test(variable_section_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_section_test.cpp
  LIBS qz_control_variables qz_control_runfile)
# The generator's files that the tests read, written at build time: the presets minimal and demo with
# their descriptions, and the negative fixtures of the variables group.
file(GLOB _variable_section_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_variable_section_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
set(_variable_section_describe ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/variable_section_test_describe.py
    ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
set(_variable_section_files ${CMAKE_BINARY_DIR}/runfile-tests/variable_section)
qz_test_inputs(variable_section_test QZ_VARIABLE_SECTION_FILES_DIR ${_variable_section_files}
  DEPENDS ${_variable_section_generator} ${CMAKE_CURRENT_LIST_DIR}/variable_section_test_describe.py
  COMMAND ${_variable_section_gen} preset minimal ${_variable_section_files}/minimal
          >> ${_variable_section_files}/generator.log
  COMMAND ${_variable_section_gen} preset demo ${_variable_section_files}/demo
          >> ${_variable_section_files}/generator.log
  COMMAND ${_variable_section_gen} mutate --all ${_variable_section_files}/fixtures
          >> ${_variable_section_files}/generator.log
  COMMAND ${_variable_section_describe} minimal > ${_variable_section_files}/minimal.description
  COMMAND ${_variable_section_describe} demo > ${_variable_section_files}/demo.description)
qz_fuzzer(fuzz_variable_section SOURCES ${CMAKE_CURRENT_LIST_DIR}/variable_section_fuzzer.cpp
  LIBS qz_control_variables qz_control_runfile
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/variable_section)
