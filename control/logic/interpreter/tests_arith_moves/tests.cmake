# The arithmetic, move, conversion and negate instructions, compiled by the code generator and run by the
# interpreter, against the reference model tools/logicref/arith_moves.py, which runs once per build over
# the case tables of the tests (QZ_FAMILY_CASES in family_harness.h, qz_family_reference in
# interpreter.cmake).
qz_test(control_logic_arith_moves_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/arithmetic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/moves_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/move_negate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
qz_family_reference(control_logic_arith_moves_test ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py
  ${CMAKE_SOURCE_DIR}/tools/logicref/model_main.py)
