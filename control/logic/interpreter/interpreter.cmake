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
# those jumps back into one (which costs a misprediction on nearly every instruction). GCC factors the
# computed gotos into one jump and copies it back only into blocks of at most a few instructions: the
# direct loop's jump sits behind register moves, so the limit is raised. The superinstructions choose
# among their steps by tests on the opcode: without jump tables those stay conditional branches, which
# predict far better on a large program than one indirect jump that all steps share.
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  set_source_files_properties(${CMAKE_CURRENT_LIST_DIR}/interpreter.cpp PROPERTIES COMPILE_OPTIONS
    "-fno-gcse;-fno-crossjumping;--param=max-goto-duplication-insns=100;-fno-jump-tables")
endif()

# qz_family_reference(<test target> <model> [<modules the model imports>...])
# The reference model of a family test that registers its case tables with QZ_FAMILY_CASES
# (tests_arith_moves/family_harness.h) runs once per build: after the test program is linked, its role
# write_family_cases writes every table's case lines and the model (a script of tools/logicref) answers
# each; the test finds both files through QZ_FAMILY_REFERENCE_DIR. A change of the model or of a module
# it imports relinks the program (LINK_DEPENDS), so that its answers are made anew. The test
# <test target>_model runs the model's own check against its hand-worked examples (--check).
function(qz_family_reference target model)
  if(NOT TARGET ${target})
    return()
  endif()
  get_filename_component(_name ${model} NAME_WE)
  set(_reference ${CMAKE_BINARY_DIR}/logicref/${_name})
  target_compile_definitions(${target} PRIVATE QZ_FAMILY_REFERENCE_DIR="${_reference}")
  set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS ${model} ${ARGN})
  # The answers come through the cache of generated files that CI's builds share (cmake/qz.cmake), keyed
  # by the case lines and the model.
  _qz_cache_generated(_answers ${_reference} "${model};${ARGN};${_reference}/cases.txt"
    COMMAND ${Python3_EXECUTABLE} -B ${model} ${_reference}/cases.txt ${_reference}/answers.txt)
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${_reference}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_reference}
    COMMAND ${target} --qz-child-role=write_family_cases ${_reference}/cases.txt
    ${_answers}
    COMMENT "The reference model's answers for ${target}"
    VERBATIM)
  add_test(NAME ${target}_model COMMAND ${Python3_EXECUTABLE} -B ${model} --check)
endfunction()
