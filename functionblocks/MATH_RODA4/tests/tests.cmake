# The math instructions by ordinal against a table of results, their operand checks, and SIN in a ladder.
qz_fb_test(math_library_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/math_test.cpp LIBRARIES MATH_RODA4)
if(TARGET math_library_test)
  file(GLOB _math_case_sources ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  qz_test_inputs(math_library_test QZ_MATH_CASES ${CMAKE_BINARY_DIR}/test-inputs/math_cases
    DEPENDS ${CMAKE_CURRENT_LIST_DIR}/math_cases.py ${_math_case_sources}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/math_cases.py ${CMAKE_BINARY_DIR}/test-inputs/math_cases)
endif()
