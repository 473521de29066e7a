# The bitwise, shift and rotate family and the array element, bit and block family: case tables run
# through the real code generator and interpreter, compared with the Python reference model of
# tools/logicref/bitwise_arrays.py, and assembled programs whose arrays differ in length. The model's
# answers for both case tables are written at build time (QZ_BITWISE_ARRAYS_REFERENCE_DIR).
qz_test(control_logic_bitwise_arrays_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bitwise_arrays_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/array_bounds_test.cpp
  LIBS qz_logic_testing qz_control_logic)
set(_bitwise_arrays_model ${CMAKE_SOURCE_DIR}/tools/logicref/bitwise_arrays.py)
set(_bitwise_arrays_reference ${CMAKE_BINARY_DIR}/logicref/bitwise_arrays)
qz_test_inputs(control_logic_bitwise_arrays_test QZ_BITWISE_ARRAYS_REFERENCE_DIR ${_bitwise_arrays_reference}
  DEPENDS ${_bitwise_arrays_model}
          ${CMAKE_CURRENT_LIST_DIR}/bitwise_cases.txt ${CMAKE_CURRENT_LIST_DIR}/arrays_cases.txt
  COMMAND ${Python3_EXECUTABLE} -B ${_bitwise_arrays_model} ${CMAKE_CURRENT_LIST_DIR}/bitwise_cases.txt
          ${_bitwise_arrays_reference}/bitwise_cases.out
  COMMAND ${Python3_EXECUTABLE} -B ${_bitwise_arrays_model} ${CMAKE_CURRENT_LIST_DIR}/arrays_cases.txt
          ${_bitwise_arrays_reference}/arrays_cases.out)
