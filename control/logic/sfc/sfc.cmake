# Tests, fuzz target and benchmark of the SFC charts. The tests run charts in the logic harness on projects
# written by the Python generator of tools/runfile at build time: the sfc preset (the demo chart), the
# charts group of load-error fixtures and the descriptions of testdata/.
qz_test(control_logic_sfc_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/sfc_chart_test.cpp
  LIBS qz_logic_testing qz_control_logic)
file(GLOB _sfc_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
file(GLOB _sfc_testdata CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testdata/*.json)
set(_sfc_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
set(_sfc_files ${CMAKE_BINARY_DIR}/runfile-tests/sfc)
qz_test_inputs(control_logic_sfc_test QZ_SFC_FILES_DIR ${_sfc_files}
  DEPENDS ${_sfc_generator} ${_sfc_testdata}
  COMMAND ${_sfc_gen} preset sfc ${_sfc_files}/demo >> ${_sfc_files}/generator.log
  COMMAND ${_sfc_gen} mutate --all ${_sfc_files}/fixtures --group charts --base sfc >> ${_sfc_files}/generator.log
  COMMAND ${_sfc_gen} build ${CMAKE_CURRENT_LIST_DIR}/testdata/fault.json ${_sfc_files}/fault
          >> ${_sfc_files}/generator.log
  COMMAND ${_sfc_gen} build ${CMAKE_CURRENT_LIST_DIR}/testdata/structure.json ${_sfc_files}/structure
          >> ${_sfc_files}/generator.log)
qz_fuzzer(fuzz_sfc_chart SOURCES ${CMAKE_CURRENT_LIST_DIR}/sfc_chart_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/chart)
