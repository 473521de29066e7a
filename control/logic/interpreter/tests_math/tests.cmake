# The mathematical function instructions against the reference model tools/logicref/math_functions.py
# (Python's math module), which runs once per build over the case tables (qz_family_reference).
qz_test(control_logic_math_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests_arith_moves/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
qz_family_reference(control_logic_math_test ${CMAKE_SOURCE_DIR}/tools/logicref/math_functions.py
  ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py ${CMAKE_SOURCE_DIR}/tools/logicref/model_main.py)
