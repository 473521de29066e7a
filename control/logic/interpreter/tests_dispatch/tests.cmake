# The direct loop against the reference loop on programs written by tools/runfile/random_logic.py at
# build time, and the fuzz target that does the same on any run file.
qz_test(control_logic_dispatch_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_test.cpp
  LIBS qz_logic_testing qz_control_logic)
file(GLOB _dispatch_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
set(_dispatch_programs ${CMAKE_BINARY_DIR}/runfile-tests/dispatch)
qz_test_inputs(control_logic_dispatch_test QZ_DISPATCH_PROGRAMS_DIR ${_dispatch_programs}
  DEPENDS ${_dispatch_generator}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/random_logic.py ${_dispatch_programs}
          --count 60 --seed 41)
qz_fuzzer(fuzz_logic_dispatch SOURCES ${CMAKE_CURRENT_LIST_DIR}/dispatch_fuzzer.cpp
  LIBS qz_logic_testing qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/../../fuzz_corpus/logic_dispatch)
