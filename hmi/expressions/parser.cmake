# The expression scanner and parser: the generated scanner table, their tests, the check of the table
# builder, and the fuzz target of scanner and parser.

# The scanner table, generated from the lexical rules by tools/exprtables.
set(_expr_scanner_table_cpp ${CMAKE_CURRENT_BINARY_DIR}/generated/expr_scanner_table.cpp)
add_custom_command(
  OUTPUT ${_expr_scanner_table_cpp}
  COMMAND ${CMAKE_COMMAND} -E make_directory ${CMAKE_CURRENT_BINARY_DIR}/generated
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/exprtables/exprtables.py --cpp ${_expr_scanner_table_cpp}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/exprtables/exprtables.py
  COMMENT "Expression scanner table")
if(TARGET hmi_expressions)
  target_sources(hmi_expressions PRIVATE ${_expr_scanner_table_cpp})
  set_source_files_properties(${_expr_scanner_table_cpp} PROPERTIES GENERATED ON SKIP_UNITY_BUILD_INCLUSION ON)

  qz_test(hmi_expr_scanner_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expr_scanner_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)
  qz_test(hmi_expr_parser_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expr_parser_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform)

  qz_fuzzer(fuzz_expr_parser SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expr_parser_fuzzer.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_expr_parser)
endif()

if(QZ_TESTS)
  # The table builder's own check: its packed table scans sample and random texts exactly as a direct
  # longest-match scan over the same rules does.
  add_test(NAME exprtables_builder_check
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/exprtables/exprtables.py --check)
  set_tests_properties(exprtables_builder_check PROPERTIES TIMEOUT 120)
endif()
