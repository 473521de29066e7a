# Tests of the timer, counter, logic and comparison instructions: instruction records compiled by the
# code generators and run by the interpreter, against values computed by tools/logicref/timers_compare.py
# (reference_cases.inc; the check below fails when the file and the script disagree).
qz_test(control_logic_timers_compare_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/timers_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/comparison_test.cpp
  LIBS qz_logic_testing qz_control_logic)

if(QZ_TESTS AND Python3_Interpreter_FOUND)
  add_test(NAME control_logic_timers_compare_reference
    COMMAND ${Python3_EXECUTABLE} ${CMAKE_SOURCE_DIR}/tools/logicref/timers_compare.py
      --check ${CMAKE_CURRENT_LIST_DIR}/reference_cases.inc)
endif()
