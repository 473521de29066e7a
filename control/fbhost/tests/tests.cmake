# Tests and fuzz target of the function-block host with test libraries of their own, built in variants from one source
# into "fbtest" beside the programs; each test copies the ones it needs into a function-block folder of
# its own.
if(NOT (QZ_TESTS OR QZ_FUZZ) OR NOT TARGET qz_control_logic)
  return()
endif()

set(_fbtest_dir ${QZ_BIN_DIR}/fbtest)
function(qz_fbtest_library name)
  cmake_parse_arguments(L "" "" "DEFINES" ${ARGN})
  qz_plugin(${name} SOURCES ${CMAKE_SOURCE_DIR}/control/fbhost/tests/fb_test_library.cpp)
  target_include_directories(${name} PRIVATE ${CMAKE_SOURCE_DIR})
  target_compile_definitions(${name} PRIVATE ${L_DEFINES})
  set_target_properties(${name} PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_fbtest_dir})
endfunction()

qz_fbtest_library(fbtest_good)
# Announces GetInstrDetail but does not export it.
qz_fbtest_library(fbtest_missing DEFINES FBTEST_OMIT_ORDINAL=103)
# Announces InstructionState but does not export it.
qz_fbtest_library(fbtest_nostate DEFINES FBTEST_OMIT_ORDINAL=110)
qz_fbtest_library(fbtest_badsig DEFINES FBTEST_BAD_SIGNATURE)
qz_fbtest_library(fbtest_throw DEFINES FBTEST_FAULT_KIND=1 FBTEST_FAULT_AT=1)
qz_fbtest_library(fbtest_crash DEFINES FBTEST_FAULT_KIND=2 FBTEST_FAULT_AT=1)

# The same interface from C.
qz_plugin(fbtest_c SOURCES ${CMAKE_SOURCE_DIR}/control/fbhost/tests/fb_test_library_c.c)
target_include_directories(fbtest_c PRIVATE ${CMAKE_SOURCE_DIR})
set_target_properties(fbtest_c PROPERTIES LIBRARY_OUTPUT_DIRECTORY ${_fbtest_dir} C_STANDARD 11)

set(_fbtest_libraries fbtest_good fbtest_missing fbtest_nostate fbtest_badsig fbtest_throw fbtest_crash fbtest_c)

qz_test(qz_fbhost_test
  SOURCES ${CMAKE_SOURCE_DIR}/control/fbhost/tests/cfb_host_test.cpp
  LIBS qz_control_logic platform_text)
if(TARGET qz_fbhost_test)
  target_compile_definitions(qz_fbhost_test PRIVATE QZ_FBTEST_LIBRARIES="${_fbtest_dir}")
  add_dependencies(qz_fbhost_test ${_fbtest_libraries})
endif()

qz_fuzzer(fuzz_cfb_entry SOURCES ${CMAKE_SOURCE_DIR}/control/fbhost/fuzz/cfb_entry_fuzzer.cpp
  LIBS qz_control_logic
  CORPUS ${CMAKE_SOURCE_DIR}/control/fbhost/fuzz_corpus/cfb_entry)
if(TARGET fuzz_cfb_entry)
  target_compile_definitions(fuzz_cfb_entry PRIVATE QZ_FBTEST_LIBRARIES="${_fbtest_dir}")
  add_dependencies(fuzz_cfb_entry ${_fbtest_libraries})
endif()
