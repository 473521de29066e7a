# Program readers, program entries and the logic harness: tests, fuzz target and the qzlogicrun tool.
# The tests read run files and IL images written by the Python generator of tools/runfile.
qz_test(control_logic_readers_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/program_reader_test.cpp
  LIBS qz_logic_testing qz_control_logic)
if(TARGET control_logic_readers_test)
  target_compile_definitions(control_logic_readers_test PRIVATE
    QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py")
endif()
qz_fuzzer(fuzz_ladder_section SOURCES ${CMAKE_CURRENT_LIST_DIR}/program_reader_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/ladder_section)

add_executable(qzlogicrun ${CMAKE_CURRENT_LIST_DIR}/../testing/qzlogicrun/qzlogicrun.cpp)
target_link_libraries(qzlogicrun PRIVATE qz_logic_testing qz_control_logic)

# qzlogicrun on the generator's ladder demo: the values of scan 5; a load-error fixture; and a case that
# must fail (a value the program cannot give), which shows that the check can fail.
if(QZ_TESTS)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
  set(_qzlogicrun_dir ${CMAKE_BINARY_DIR}/qzlogicrun-test)
  set(_qzlogicrun_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
  string(REPLACE ";" " " _qzlogicrun_gen "${_qzlogicrun_gen}")
  add_test(NAME qzlogicrun.LadderDemo COMMAND sh -c
    "${_qzlogicrun_gen} preset ladder ${_qzlogicrun_dir}/demo >/dev/null && $<TARGET_FILE:qzlogicrun> ${_qzlogicrun_dir}/demo/qzControl.run --scans 5 Toggle Rises Falls IlCount FbdOut")
  set_tests_properties(qzlogicrun.LadderDemo PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "scan 5: 0 Toggle=1 Rises=3 Falls=2 IlCount=5 FbdOut=30")
  add_test(NAME qzlogicrun.LoadError COMMAND sh -c
    "${_qzlogicrun_gen} mutate ladder-version-4 ${_qzlogicrun_dir}/v4/qzControl.run --base ladder >/dev/null && $<TARGET_FILE:qzlogicrun> ${_qzlogicrun_dir}/v4/qzControl.run --il ${_qzlogicrun_dir}/v4/qzControl.IL")
  set_tests_properties(qzlogicrun.LoadError PROPERTIES TIMEOUT 120
    PASS_REGULAR_EXPRESSION "load error: 9001/87 \"Unsupported File Version \\(Logic\\)\" arguments 4, -1")
  add_test(NAME qzlogicrun.MustFail COMMAND sh -c
    "${_qzlogicrun_gen} preset ladder ${_qzlogicrun_dir}/fail >/dev/null && $<TARGET_FILE:qzlogicrun> ${_qzlogicrun_dir}/fail/qzControl.run --scans 5 Rises | grep -q 'scan 5: 0 Rises=4'")
  set_tests_properties(qzlogicrun.MustFail PROPERTIES TIMEOUT 120 WILL_FAIL TRUE)
endif()
