# The loading and starting actions on real run files, and the in-process
# fixture they share with the other action tests (qz_control_program_fixture).
if(QZ_TESTS)
  add_library(qz_control_program_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/program_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publisher_count.cpp)
  target_link_libraries(qz_control_program_fixture PUBLIC qz_control_controller qz_testsupport platform_text platform_kernel)
endif()

qz_test(qz_control_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_actions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/start_actions_test.cpp
  LIBS qz_control_program_fixture qz_control_controller platform_sram platform_fs platform_time platform_kernel)

qz_fuzzer(qz_control_build_list_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_list_fuzzer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/build_list.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/build_list)
if(TARGET qz_control_build_list_fuzzer)
  target_include_directories(qz_control_build_list_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
endif()
