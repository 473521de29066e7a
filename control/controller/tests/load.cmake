# The loading and starting actions on real run files, and the in-process
# fixture they share with the other action tests (qz_control_program_fixture).
if(QZ_TESTS)
  add_library(qz_control_program_fixture STATIC ${CMAKE_CURRENT_LIST_DIR}/program_fixture.cpp
    ${CMAKE_CURRENT_LIST_DIR}/publisher_count.cpp)
  target_link_libraries(qz_control_program_fixture PUBLIC qz_control_controller qz_testsupport platform_text platform_kernel)
  # The generator's runs that the tests of a program list (QZ_GENERATOR_RUNS, program_fixture.h) are made
  # once, after the program is linked, by its role write_generator_runs into
  # ${CMAKE_BINARY_DIR}/runfile-tests/programs/<program>; a change of the generator relinks the program
  # (LINK_DEPENDS), so that they are made anew. The list of the runs (its role list_generator_runs, in
  # runs.txt) is their key in the cache of generated files that CI's builds share (cmake/qz.cmake).
  set(_program_fixture_runs ${CMAKE_BINARY_DIR}/runfile-tests/programs)
  target_compile_definitions(qz_control_program_fixture PRIVATE QZ_GENERATOR_RUNS_DIR="${_program_fixture_runs}")
  file(GLOB _program_fixture_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  # qz_control_generator_runs(<test target>): the target's runs, made after it is linked; called where the
  # target is made.
  function(qz_control_generator_runs _target)
    if(TARGET ${_target})
      set(_program_fixture_runs ${CMAKE_BINARY_DIR}/runfile-tests/programs)
      file(GLOB _program_fixture_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
      set_property(TARGET ${_target} APPEND PROPERTY LINK_DEPENDS ${_program_fixture_generator})
      set(_runs ${_program_fixture_runs}/${_target})
      _qz_cache_generated(_commands ${_runs} "${_program_fixture_generator};${_runs}/runs.txt;${_target}"
        COMMAND $<TARGET_FILE:${_target}> --qz-child-role=write_generator_runs ${_runs})
      add_custom_command(TARGET ${_target} POST_BUILD
        COMMAND ${CMAKE_COMMAND} -E rm -rf ${_runs}
        COMMAND ${CMAKE_COMMAND} -E make_directory ${_runs}
        COMMAND ${_target} --qz-child-role=list_generator_runs ${_runs}/runs.txt
        ${_commands}
        COMMENT "The generator's runs of ${_target}"
        VERBATIM)
    endif()
  endfunction()
  function(_qz_program_fixture_runs)
    foreach(_target qz_control_load_test qz_control_scan_test qz_control_force_indicators_test
                    qz_control_rms_test)
      qz_control_generator_runs(${_target})
    endforeach()
  endfunction()
  cmake_language(DEFER CALL _qz_program_fixture_runs)
endif()

qz_test(qz_control_load_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/load_actions_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/start_actions_test.cpp
  LIBS qz_control_program_fixture qz_control_controller platform_sram platform_fs platform_time platform_kernel)

qz_fuzzer(qz_control_build_list_fuzzer
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/build_list_fuzzer.cpp ${CMAKE_SOURCE_DIR}/control/logic/sfc/build_list.cpp
  CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/build_list)
if(TARGET qz_control_build_list_fuzzer)
  target_include_directories(qz_control_build_list_fuzzer PRIVATE ${CMAKE_SOURCE_DIR})
endif()
