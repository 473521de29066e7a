# The string and conversion instructions, compiled by the code generators and run by the interpreter,
# against the reference model tools/logicref/strings_conversions.py (run once per build over the case
# tables, as for tests_arith_moves: the role write_family_cases writes their case lines after linking);
# and the walk over every opcode that compiled code can hold.
qz_test(control_logic_strings_conversions_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/strings_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/conversions_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/opcode_walk_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/../tests_arith_moves/family_cases_test.cpp
  LIBS qz_logic_testing qz_control_logic)
if(TARGET control_logic_strings_conversions_test)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
  set(_strings_model ${CMAKE_SOURCE_DIR}/tools/logicref/strings_conversions.py)
  set(_strings_reference ${CMAKE_BINARY_DIR}/logicref/strings_conversions)
  target_compile_definitions(control_logic_strings_conversions_test PRIVATE
    QZ_ARITH_MOVES_REFERENCE_DIR="${_strings_reference}")
  set_property(TARGET control_logic_strings_conversions_test APPEND PROPERTY LINK_DEPENDS ${_strings_model}
    ${CMAKE_SOURCE_DIR}/tools/logicref/arith_moves.py ${CMAKE_SOURCE_DIR}/tools/unicase/make_case_table.py)
  add_custom_command(TARGET control_logic_strings_conversions_test POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_strings_reference}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_strings_reference}
    COMMAND control_logic_strings_conversions_test --qz-child-role=write_family_cases ${_strings_reference}/cases.txt
    COMMAND ${Python3_EXECUTABLE} -B ${_strings_model} ${_strings_reference}/cases.txt
            ${_strings_reference}/answers.txt
    COMMENT "The reference model's answers for control_logic_strings_conversions_test"
    VERBATIM)
endif()
