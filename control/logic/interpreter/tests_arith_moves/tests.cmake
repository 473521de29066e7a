# The arithmetic, move, conversion and negate instructions, compiled by the code generator and run by the
# interpreter, against the reference model tools/logicref/arith_moves.py. The model runs once per build,
# over the case tables of the tests (QZ_FAMILY_CASES in family_harness.h): after the test program is
# linked, its role write_family_cases writes their case lines and the model answers each
# (QZ_ARITH_MOVES_REFERENCE_DIR). A change of the model relinks the program (LINK_DEPENDS), so that its
# answers are made anew.
qz_test(control_logic_arith_moves_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/arithmetic_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/moves_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/move_negate_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
if(TARGET control_logic_arith_moves_test)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
  set(_arith_moves_model ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py)
  set(_arith_moves_reference ${CMAKE_BINARY_DIR}/logicref/arith_moves)
  target_compile_definitions(control_logic_arith_moves_test PRIVATE
    QZ_ARITH_MOVES_REFERENCE_DIR="${_arith_moves_reference}")
  set_property(TARGET control_logic_arith_moves_test APPEND PROPERTY LINK_DEPENDS ${_arith_moves_model})
  add_custom_command(TARGET control_logic_arith_moves_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_arith_moves_reference}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_arith_moves_reference}
    COMMAND control_logic_arith_moves_test --qz-child-role=write_family_cases ${_arith_moves_reference}/cases.txt
    COMMAND ${Python3_EXECUTABLE} -B ${_arith_moves_model} ${_arith_moves_reference}/cases.txt
            ${_arith_moves_reference}/answers.txt
    COMMENT "The reference model's answers for control_logic_arith_moves_test"
    VERBATIM)
endif()
