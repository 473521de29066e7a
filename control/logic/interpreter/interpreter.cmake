# The test support of the logic engine (every .cpp of control/logic/testing: the test assembler that
# builds compiled code directly, the harness that runs programs without the controller) and the
# interpreter's tests.
file(GLOB _logic_testing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/../testing/*.cpp)
add_library(qz_logic_testing STATIC ${_logic_testing_sources})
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
