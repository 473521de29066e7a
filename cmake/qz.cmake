# Helpers shared by every folder of the build.

# Extra compile options of the test programs' own code, such as -O1 in CI: the libraries under test keep the
# build's optimisation, and the test code (GoogleTest's templates above all) compiles in about half the time.
set(QZ_TEST_COMPILE_OPTIONS "" CACHE STRING "Extra compile options of the test programs' own sources")

# With QZ_TEST_PER_PROGRAM a test program is one CTest test that runs all its cases in one process, in their
# order (the sanitizer pass: a process start there costs about 0.2 s, most of it the leak check at the end,
# which was more than the cases themselves; the release pass keeps one process per case, so every case is
# run both alone and after the others of its program).
option(QZ_TEST_PER_PROGRAM "One CTest test per test program instead of one per test case" OFF)

# The standard and GoogleTest headers that most test programs include are compiled once, in qz_test_pch
# (platform/testing), and every test program reuses that precompiled header: parsing them was about a fifth
# of a test source's compile time with gcc and more than a quarter with clang. The precompiled header is
# made with the test programs' own options (QZ_TEST_COMPILE_OPTIONS), which they must share with it.
option(QZ_TEST_PCH "Precompile the standard and GoogleTest headers once for all test programs" ON)

# The compiler cache takes a precompiled header only when told that its macros and time stamps may be
# ignored (clang's time stamp is left out of the header below); no test source uses __DATE__ or __TIME__.
function(_qz_test_pch_launcher target)
  if(CCACHE_PROGRAM)
    set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER
      "${CMAKE_COMMAND};-E;env;CCACHE_SLOPPINESS=pch_defines,time_macros;${CCACHE_PROGRAM}")
  endif()
  if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
    target_compile_options(${target} PRIVATE $<$<COMPILE_LANGUAGE:CXX>:-Xclang -fno-pch-timestamp>)
  endif()
endfunction()

# qz_test(<name> SOURCES <files...> [LIBS <libs...>] [PROPERTIES <ctest props...>])
# One GoogleTest executable; every test case is its own CTest test, so that
# ctest -j spreads them over the cores. A test that runs the real programs needs no RUN_SERIAL: its panel root,
# named objects, network namespace and X server are its own, and most of its time is waiting (CTest starts a
# RUN_SERIAL test only when nothing else runs, so such tests wait for the end and then run one by one).
function(qz_test name)
  if(NOT QZ_TESTS)
    return()
  endif()
  cmake_parse_arguments(T "" "" "SOURCES;LIBS;PROPERTIES" ${ARGN})
  add_executable(${name} ${T_SOURCES})
  target_link_libraries(${name} PRIVATE ${T_LIBS} qz_testsupport GTest::gtest GTest::gmock Threads::Threads)
  if(QZ_TEST_COMPILE_OPTIONS)
    target_compile_options(${name} PRIVATE ${QZ_TEST_COMPILE_OPTIONS})
  endif()
  if(QZ_TEST_PCH)
    _qz_test_pch_launcher(${name})
    target_precompile_headers(${name} REUSE_FROM qz_test_pch)
  endif()
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
  if(QZ_TEST_PER_PROGRAM)
    # The time-out of a case becomes the program's: long enough for all its cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${T_PROPERTIES} TIMEOUT 1500)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
  endif()
endfunction()

# qz_plugin(<name> SOURCES <files...> [LIBS <libs...>])
# A shared object loaded at run time by file name: <name>.so, no "lib" prefix.
function(qz_plugin name)
  cmake_parse_arguments(P "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${name} MODULE ${P_SOURCES})
  target_link_libraries(${name} PRIVATE ${P_LIBS})
  set_target_properties(${name} PROPERTIES PREFIX "" SUFFIX ".so"
    CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON)
  # A plug-in reaches the host's classes (variables, copy builders) through pointers; their type
  # information stays inside the host, so the sanitizer's dynamic-type check cannot run in a plug-in.
  if(QZ_SANITIZE)
    target_compile_options(${name} PRIVATE -fno-sanitize=vptr)
  endif()
  # Freeing a plug-in unloads it: see -fno-gnu-unique below.
endfunction()

# Freeing a plug-in unloads it, so that its static objects end (and the threads they own stop) and the
# process-lifetime state of its copy of the platform layer is released while the host still exists. GCC
# gives some objects of templates and inline functions "unique" symbols, and a library with one stays
# mapped until the process exits; plug-ins link static libraries of every folder, so nothing is compiled
# with them. (For a program this changes nothing.)
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU")
  add_compile_options($<$<COMPILE_LANGUAGE:CXX>:-fno-gnu-unique>)
endif()

# qz_fuzzer(<name> SOURCES <files...> [LIBS <libs...>] [CORPUS <dir>])
# A libFuzzer target, built only with QZ_FUZZ=ON under clang. The seed corpus
# folder is recorded so that .ci/fuzz can run every target briefly.
function(qz_fuzzer name)
  if(NOT QZ_FUZZ)
    return()
  endif()
  cmake_parse_arguments(F "" "CORPUS" "SOURCES;LIBS" ${ARGN})
  add_executable(${name} ${F_SOURCES})
  target_link_libraries(${name} PRIVATE ${F_LIBS})
  target_link_options(${name} PRIVATE -fsanitize=fuzzer)
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT F_CORPUS)
    set(F_CORPUS "")
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${F_CORPUS}\n")
endfunction()

# qz_test_inputs(<test target> <definition> <folder> [DEPENDS <files...>] COMMAND <command> [COMMAND ...])
# Files a test reads, written at build time into <folder> of the build tree by the commands given (a
# fixture generator or a reference model runs once per build, not once in every test process). The
# folder is written anew when a file under DEPENDS changes (name the generator's sources and inputs);
# the test target depends on it and finds it through the compile definition <definition>="<folder>".
# The files are shared by tests running in parallel: a test that changes one copies it first.
function(qz_test_inputs target definition folder)
  if(NOT TARGET ${target})
    return()
  endif()
  set(depends "")
  set(commands "")
  set(mode "")
  foreach(arg IN LISTS ARGN)
    if(arg STREQUAL "DEPENDS" OR arg STREQUAL "COMMAND")
      set(mode ${arg})
      if(arg STREQUAL "COMMAND")
        list(APPEND commands COMMAND)
      endif()
    elseif(mode STREQUAL "DEPENDS")
      list(APPEND depends "${arg}")
    elseif(mode STREQUAL "COMMAND")
      list(APPEND commands "${arg}")
    else()
      message(FATAL_ERROR "qz_test_inputs(${target}): '${arg}' before DEPENDS or COMMAND")
    endif()
  endforeach()
  add_custom_command(
    OUTPUT ${folder}/stamp
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${folder}/stamp
    DEPENDS ${depends}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "Inputs of ${target}"
    VERBATIM)
  add_custom_target(${target}_inputs DEPENDS ${folder}/stamp)
  add_dependencies(${target} ${target}_inputs)
  target_compile_definitions(${target} PRIVATE ${definition}="${folder}")
endfunction()
