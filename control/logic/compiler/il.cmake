# Tests and fuzz target of the instruction-list blocks: block reader, operand completion, IL generator.
qz_test(control_logic_il_block_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/il_block_test.cpp
  LIBS qz_control_logic)
qz_fuzzer(fuzz_logic_il_block SOURCES ${CMAKE_CURRENT_LIST_DIR}/il_block_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/il_block)
