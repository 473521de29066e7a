# Tests and fuzz target of the logic compiler: code blocks, operand resolution, code generation, call
# descriptors and the disassembler.
qz_test(control_logic_compiler_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/code_block_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/code_generator_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/compiler_store_test.cpp
  LIBS qz_control_logic)
qz_fuzzer(fuzz_logic_operands SOURCES ${CMAKE_CURRENT_LIST_DIR}/operands_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/operands)
