# The string and conversion instructions, compiled by the code generators and run by the interpreter,
# against the reference model tools/logicref/strings_conversions.py (run once per build over the case
# tables, qz_family_reference);
# and the walk over every opcode that compiled code can hold.
qz_test(control_logic_strings_conversions_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opcode_walk_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests_arith_moves/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
qz_family_reference(control_logic_strings_conversions_test ${CMAKE_SOURCE_DIR}/tools/logicref/strings_conversions.py
  ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py ${CMAKE_SOURCE_DIR}/tools/logicref/model_main.py
  ${CMAKE_SOURCE_DIR}/tools/unicase/make_case_table.py)
