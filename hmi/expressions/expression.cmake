# The expression object and the calculated points: their tests, the command-line evaluator qzexpr and
# its test.
if(TARGET hmi_expressions)
  qz_test(hmi_expression_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expression_test.cpp
    LIBS hmi_expressions hmi_tags hmi_base platform qz_counting_new)

  # qzexpr: value and status of an expression over a project's tag file (usage: qzexpr --help).
  add_executable(qzexpr ${CMAKE_CURRENT_SOURCE_DIR}/qzexpr_main.cpp ${CMAKE_CURRENT_SOURCE_DIR}/qzexpr_list_main.cpp)
  target_link_libraries(qzexpr PRIVATE hmi_expressions hmi_tags hmi_base platform)
  set_target_properties(qzexpr PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
  qz_test(hmi_qzexpr_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/qzexpr_test.cpp LIBS platform)
  if(TARGET hmi_qzexpr_test)
    # The sample tag files of tools/projgen, written at build time (tools/projgen/CMakeLists.txt).
    target_compile_definitions(hmi_qzexpr_test PRIVATE QZ_PROJGEN_TAGS_DIR="${CMAKE_BINARY_DIR}/projgen/tags")
    add_dependencies(hmi_qzexpr_test qzexpr projgen_tag_files)
  endif()
endif()
