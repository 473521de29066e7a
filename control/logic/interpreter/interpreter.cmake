# The test assembler (compiled control code built directly) and the interpreter's tests.
add_library(qz_logic_testing STATIC ${CMAKE_CURRENT_LIST_DIR}/../testing/code_assembler.cpp)
target_include_directories(qz_logic_testing PUBLIC ${CMAKE_SOURCE_DIR})
target_link_libraries(qz_logic_testing PUBLIC qz_control_logic)

qz_test(control_logic_interpreter_test
  SOURCES
    ${CMAKE_CURRENT_LIST_DIR}/interpreter_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/contacts_test.cpp
    ${CMAKE_CURRENT_LIST_DIR}/safe_math_test.cpp
  LIBS qz_logic_testing qz_control_logic)

# The interpreter's dispatch ends every instruction with its own indirect jump; keep GCC from merging
# those jumps back into one (which costs a misprediction on nearly every instruction).
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/interpreter.cpp PROPERTIES COMPILE_OPTIONS "-fno-gcse;-fno-crossjumping")
endif()
