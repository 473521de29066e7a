# The bitwise, shift and rotate family and the array element, bit and block family: case tables run
# through the real code generator and interpreter, compared with the Python reference model of
# tools/logicref/bitwise_arrays.py, and assembled programs whose arrays differ in length.
qz_test(control_logic_bitwise_arrays_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/bitwise_arrays_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/array_bounds_test.cpp
  LIBS qz_logic_testing qz_control_logic)
