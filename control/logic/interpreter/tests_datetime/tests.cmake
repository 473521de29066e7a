# The date and time instructions against the reference model tools/logicref/date_time.py (Python's
# datetime calendar), which runs once per build over the case tables (qz_family_reference).
qz_test(control_logic_datetime_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/datetime_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests_arith_moves/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
qz_family_reference(control_logic_datetime_test ${CMAKE_SOURCE_DIR}/tools/logicref/date_time.py
  ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py ${CMAKE_SOURCE_DIR}/tools/logicref/model_main.py)
