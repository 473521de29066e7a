# The independent reference of the expression language (hmi/expressions/testing), the case table that runs
# CExpression and the reference side by side, and the differential fuzz target.
if(NOT QZ_TESTS AND NOT QZ_FUZZ)
  return()
endif()
file(GLOB _hmi_expr_reference_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testing/*.cpp)
add_library(hmi_expr_reference STATIC ${_hmi_expr_reference_sources})
target_include_directories(hmi_expr_reference PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(hmi_expr_reference PUBLIC hmi_tags hmi_base)

if(TARGET hmi_expressions)
  qz_test(hmi_expression_cases_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expression_cases_test.cpp
    LIBS hmi_expressions hmi_expr_reference hmi_tags hmi_base platform)
  qz_fuzzer(fuzz_expression_diff SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/expression_diff_fuzzer.cpp
    LIBS hmi_expressions hmi_expr_reference hmi_tags hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/expression_diff)
  if(QZ_FUZZ)
    # The failure texts are formatted from the catalogue, which the program finds beside itself.
    configure_file(${CMAKE_SOURCE_DIR}/hmi/base/Textpack_VEZEV.res.txt ${CMAKE_BINARY_DIR}/fuzz/Textpack_VEZEV.res.txt
      COPYONLY)
  endif()
endif()
