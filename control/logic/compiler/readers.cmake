# Program readers, program entries and the logic harness: tests, fuzz target and the qzlogicrun tool.
# The tests read run files and IL images written by the Python generator of tools/runfile at build time:
# the presets ladder, demo and minimal and the ladder group of load-error fixtures (on the ladder preset).
qz_test(control_logic_readers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/program_reader_test.cpp
  LIBS qz_logic_testing qz_control_logic)
file(GLOB _program_reader_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_program_reader_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
set(_program_reader_files ${CMAKE_BINARY_DIR}/runfile-tests/program_reader)
qz_test_inputs(control_logic_readers_test QZ_PROGRAM_READER_FILES_DIR ${_program_reader_files}
  DEPENDS ${_program_reader_generator}
  COMMAND ${_program_reader_gen} preset ladder ${_program_reader_files}/ladder >> ${_program_reader_files}/generator.log
  COMMAND ${_program_reader_gen} preset demo ${_program_reader_files}/demo >> ${_program_reader_files}/generator.log
  COMMAND ${_program_reader_gen} preset minimal ${_program_reader_files}/minimal
          >> ${_program_reader_files}/generator.log
  COMMAND ${_program_reader_gen} mutate --all ${_program_reader_files}/ladder-fixtures --group ladder --base ladder
          >> ${_program_reader_files}/generator.log)
qz_fuzzer(fuzz_ladder_section SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_reader_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/ladder_section)

add_executable(qzlogicrun ${CMAKE_CURRENT_LIST_DIR}/../testing/qzlogicrun/qzlogicrun.cpp)
target_link_libraries(qzlogicrun PRIVATE qz_logic_testing qz_control_logic platform_cli)

# qzlogicrun on the generator's ladder demo: the values of scan 5; a load-error fixture (exit code 1); and a
# case that must fail (a value the program cannot give), which shows that the check can fail (a missing run
# file does not count as its failure). The run files are the readers test's (built with
# control_logic_readers_test).
if(QZ_TESTS)
  set(_qzlogicrun_ladder ${_program_reader_files}/ladder/qzControl.run)
  set(_qzlogicrun_v4 ${_program_reader_files}/ladder-fixtures/ladder-version-4)
  add_test(NAME qzlogicrun.LadderDemo
    COMMAND qzlogicrun ${_qzlogicrun_ladder} --scans 5 Toggle Rises Falls IlCount FbdOut)
  set_tests_properties(qzlogicrun.LadderDemo PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "scan 5: 0 Toggle=1 Rises=3 Falls=2 IlCount=5 FbdOut=30")
  # A project that does not load is a failure of the work: exit code 1 (2 is a wrong command line).
  add_test(NAME qzlogicrun.LoadError COMMAND sh -c "\"$0\" \"$@\"; echo \"exit $?\""
    $<TARGET_FILE:qzlogicrun> ${_qzlogicrun_v4}.run --il ${_qzlogicrun_v4}.IL)
  set_tests_properties(qzlogicrun.LoadError PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "load error: 9001/87 \"Unsupported File Version \\(Logic\\)\" arguments 4, -1\nexit 1")
  add_test(NAME qzlogicrun.MustFail COMMAND sh -c
    "test -f ${_qzlogicrun_ladder} || exit 0; $<TARGET_FILE:qzlogicrun> ${_qzlogicrun_ladder} --scans 5 Rises | grep -q 'scan 5: 0 Rises=4'")
  set_tests_properties(qzlogicrun.MustFail PROPERTIES TIMEOUT 120 WILL_FAIL TRUE)
endif()
