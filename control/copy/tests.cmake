# Tests of copy programs: goldens against the Python reference model of tools/copyref, behaviour of
# the builder, compiler and executor, and a run that must neither allocate nor make a system call.
qz_test(copy_golden_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_golden_test.cpp LIBS qz_control_copy)
qz_test(copy_program_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_program_test.cpp LIBS qz_control_copy)
qz_test(copy_scan_path_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_scan_path_test.cpp LIBS qz_control_copy)
qz_fuzzer(copy_program_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/tests/copy_program_fuzzer.cpp
  LIBS qz_control_copy CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/copy_program_fuzzer)
