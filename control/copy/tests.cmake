# Tests of copy programs: goldens against the Python reference model of tools/copyref (its answers for
# the case file are written at build time, QZ_COPYREF_DIR), behaviour of the builder, compiler and
# executor, and a run that must neither allocate nor make a system call.
qz_test(copy_golden_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_golden_test.cpp LIBS qz_control_copy)
qz_test_inputs(copy_golden_test QZ_COPYREF_DIR ${CMAKE_BINARY_DIR}/copyref
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/copyref/copyref.py ${CMAKE_CURRENT_LIST_DIR}/tests/copy_cases.txt
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/copyref/copyref.py
          ${CMAKE_CURRENT_LIST_DIR}/tests/copy_cases.txt ${CMAKE_BINARY_DIR}/copyref/copy_cases.out)
qz_test(copy_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_program_test.cpp LIBS qz_control_copy)
qz_test(copy_scan_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_scan_path_test.cpp LIBS qz_control_copy)
qz_fuzzer(copy_program_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_program_fuzzer.cpp
  LIBS qz_control_copy CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/copy_program_fuzzer)
# Execute's loops over stretches of one opcode against ExecuteStepwise, over random programs.
qz_test(copy_runs_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_runs_test.cpp LIBS qz_control_copy)
