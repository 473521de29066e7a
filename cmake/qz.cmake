# Helpers shared by every folder of the build.

# Debug information and __FILE__ name the files of the tree relative to it ("./hmi/...", and "./build" as the
# folder of a compilation in build/): the objects do not depend on the folder of the clone, and the compiler
# cache serves them to a clone in another folder. (The compiler cache itself rewrites the paths of the compile
# lines relative to CCACHE_BASEDIR; see .ci/test-all.)
add_compile_options(-ffile-prefix-map=${CMAKE_SOURCE_DIR}/=./)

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
# clang's own options of a precompiled header name it after -Xclang, where the cache leaves its absolute path
# as it is: a clone in another folder missed the header and every test source that uses it. The driver's
# options name the same files where the cache makes them relative (cmake/pch-launcher removes the old
# header first: the driver would load it for the -include). A clang precompiled header names the files it was
# made from by their absolute paths, among them the header of the build folder: the cache gave a clone a header
# made in another folder, which failed every source that used it once that folder was gone. It carries the
# files it was made from instead (-fmodules-embed-all-files).
if(CMAKE_CXX_COMPILER_ID STREQUAL "Clang")
  set(CMAKE_CXX_COMPILE_OPTIONS_CREATE_PCH -Xclang -emit-pch -Xclang -fmodules-embed-all-files -include <PCH_HEADER>
    -x c++-header)
  set(CMAKE_CXX_COMPILE_OPTIONS_USE_PCH -include-pch <PCH_FILE>)
endif()
function(_qz_test_pch_launcher target)
  set(launcher sh ${CMAKE_CURRENT_FUNCTION_LIST_DIR}/pch-launcher)
  if(CCACHE_PROGRAM)
    list(APPEND launcher ${CCACHE_PROGRAM})
  endif()
  set_target_properties(${target} PROPERTIES CXX_COMPILER_LAUNCHER "${launcher}")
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
  # QZ_TEST_PROGRAM: a test program (the program list of tools/programs leaves them out).
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests QZ_TEST_PROGRAM ON)
  set_property(DIRECTORY APPEND PROPERTY QZ_TEST_TARGETS ${name})
  if(QZ_TEST_PER_PROGRAM)
    # The time-out of a case becomes the program's: long enough for all its cases.
    add_test(NAME ${name} COMMAND ${name})
    set_tests_properties(${name} PROPERTIES ${T_PROPERTIES} TIMEOUT 1500)
  else()
    gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST DISCOVERY_TIMEOUT 60
      PROPERTIES TIMEOUT 120 ${T_PROPERTIES})
  endif()
endfunction()

# Test programs compiled and linked together (QZ_MERGE_TESTS).
#
# Many small test programs of one folder each compile the same heavy headers and templates and link the same
# libraries. qz_merge_tests([SIZE <n>]), called at the end of a folder's CMakeLists.txt (after every qz_test of
# the folder), builds the folder's test programs in groups of up to <n> sources (8) as one program each,
# <folder>_tests_<k>: its sources go into batches together (cmake/qz.cmake's unity build), so each batch
# compiles the shared code once (hmi/app: the 77 programs' compile took 412 job-seconds, in groups of 8 about
# a third of that). The programs of a group have the same options and include folders, and the program links
# the libraries of them all; their definitions do not disagree; their test suites and child roles have names
# of their own.
#
# Every test program keeps its name, its tests and their properties: it becomes a small launcher
# (tests/<name>) that runs the group's program with a filter of its own suites (a filter given after it, as
# CTest gives for one case, takes its place). So each case still runs in a process of its own in the release
# pass, and the sanitizer pass (QZ_TEST_PER_PROGRAM) still runs one program's cases, and only those, in one
# process: the other programs' cases never share it. Building a test program's target builds its group. A case
# whose suite the launchers do not name (a suite made by a macro) runs under the group's first program.
# Like the unity build, this is on in every build (CI's and the developers'), so that a clash of names in a
# group shows in any build before CI; QZ_MERGE_TESTS=OFF builds each program alone.
option(QZ_MERGE_TESTS "Build the test programs of a folder that asks for it in groups, as one program each" ON)

# _qz_test_names(<target> <suites out> <roles out>): the test suites and child roles that the sources define.
function(_qz_test_names target suites_out roles_out)
  get_target_property(source_dir ${target} SOURCE_DIR)
  get_target_property(sources ${target} SOURCES)
  set(suites "")
  set(roles "")
  foreach(file IN LISTS sources)
    get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${source_dir})
    if(NOT EXISTS "${path}" OR IS_DIRECTORY "${path}")
      continue()
    endif()
    file(STRINGS "${path}" lines REGEX "^[ \t]*(TEST|TEST_F|TEST_P|TYPED_TEST|TYPED_TEST_P|QZ_CHILD_ROLE)[ \t]*\\([ \t]*[A-Za-z_0-9]+")
    foreach(line IN LISTS lines)
      if(line MATCHES "^[ \t]*QZ_CHILD_ROLE[ \t]*\\([ \t]*([A-Za-z_0-9]+)")
        list(APPEND roles ${CMAKE_MATCH_1})
      elseif(line MATCHES "^[ \t]*[A-Z_]+[ \t]*\\([ \t]*([A-Za-z_0-9]+)")
        list(APPEND suites ${CMAKE_MATCH_1})
      endif()
    endforeach()
  endforeach()
  list(REMOVE_DUPLICATES suites)
  list(REMOVE_DUPLICATES roles)
  set(${suites_out} "${suites}" PARENT_SCOPE)
  set(${roles_out} "${roles}" PARENT_SCOPE)
endfunction()

# The properties that the programs of a group share.
set(_QZ_MERGE_SHARED COMPILE_OPTIONS INCLUDE_DIRECTORIES LINK_OPTIONS COMPILE_FEATURES
  COMPILE_FLAGS LINK_FLAGS ENABLE_EXPORTS PRECOMPILE_HEADERS_REUSE_FROM CXX_COMPILER_LAUNCHER)

function(qz_merge_tests)
  # At the end of the folder, after the calls that its fragments defer (they add definitions and dependencies).
  cmake_language(DEFER CALL _qz_merge_tests ${ARGN})
endfunction()

function(_qz_merge_tests)
  if(NOT QZ_TESTS OR NOT QZ_MERGE_TESTS)
    return()
  endif()
  cmake_parse_arguments(M "" "SIZE" "" ${ARGN})
  if(NOT M_SIZE)
    set(M_SIZE 8)
  endif()
  get_property(targets DIRECTORY PROPERTY QZ_TEST_TARGETS)
  file(RELATIVE_PATH folder ${CMAKE_SOURCE_DIR} ${CMAKE_CURRENT_SOURCE_DIR})
  string(MAKE_C_IDENTIFIER "${folder}_tests" prefix)

  # A program that compiles a source of a library of the folder stays alone: beside the programs that link
  # that library, its copy would be defined twice.
  get_property(folder_targets DIRECTORY PROPERTY BUILDSYSTEM_TARGETS)
  set(library_sources "")
  foreach(target IN LISTS folder_targets)
    get_target_property(type ${target} TYPE)
    if(target IN_LIST targets OR NOT type MATCHES "LIBRARY$" OR type STREQUAL "INTERFACE_LIBRARY")
      continue()
    endif()
    get_target_property(sources ${target} SOURCES)
    foreach(file IN LISTS sources)
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      list(APPEND library_sources "${path}")
    endforeach()
  endforeach()

  # Groups of programs with the same shared properties, in the order of their declaration.
  set(keys "")
  foreach(target IN LISTS targets)
    get_target_property(sources ${target} SOURCES)
    set(alone FALSE)
    foreach(file IN LISTS sources)
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${CMAKE_CURRENT_SOURCE_DIR})
      if(path IN_LIST library_sources)
        set(alone TRUE)
      endif()
    endforeach()
    if(alone)
      continue()
    endif()
    set(key "")
    foreach(prop IN LISTS _QZ_MERGE_SHARED)
      get_target_property(value ${target} ${prop})
      string(APPEND key "${prop}=${value}|")
    endforeach()
    string(MD5 key "${key}")
    if(NOT key IN_LIST keys)
      list(APPEND keys ${key})
      set(_bucket_${key} "")
    endif()
    list(APPEND _bucket_${key} ${target})
  endforeach()

  set(index 0)
  set(merged 0)
  foreach(key IN LISTS keys)
    set(pending ${_bucket_${key}})
    while(pending)
      # One group: programs taken in order while their sources fit and their names and definitions agree.
      set(group "")
      set(group_sources 0)
      set(group_suites "")
      set(group_roles "")
      set(group_definitions "")
      set(rest "")
      foreach(target IN LISTS pending)
        get_target_property(sources ${target} SOURCES)
        list(LENGTH sources count)
        _qz_test_names(${target} suites roles)
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        if(NOT definitions)
          set(definitions "")
        endif()
        set(fits TRUE)
        math(EXPR total "${group_sources} + ${count}")
        if(group AND total GREATER M_SIZE)
          set(fits FALSE)
        endif()
        foreach(name IN LISTS suites roles)
          if(name IN_LIST group_suites OR name IN_LIST group_roles)
            set(fits FALSE)
          endif()
        endforeach()
        foreach(definition IN LISTS definitions)
          string(REGEX REPLACE "=.*$" "" name "${definition}")
          foreach(other IN LISTS group_definitions)
            string(REGEX REPLACE "=.*$" "" other_name "${other}")
            if(name STREQUAL other_name AND NOT definition STREQUAL other)
              set(fits FALSE)
            endif()
          endforeach()
        endforeach()
        if(NOT fits)
          list(APPEND rest ${target})
          continue()
        endif()
        list(APPEND group ${target})
        set(group_sources ${total})
        list(APPEND group_suites ${suites})
        list(APPEND group_roles ${roles})
        list(APPEND group_definitions ${definitions})
        set(_suites_${target} "${suites}")
      endforeach()
      set(pending ${rest})
      list(LENGTH group members)
      if(members LESS 2)
        continue()
      endif()
      math(EXPR index "${index} + 1")
      math(EXPR merged "${merged} + ${members}")
      _qz_merge_group(${prefix}_${index} "${group}")
    endwhile()
  endforeach()
  list(LENGTH targets count)
  message(STATUS "${folder}: ${merged} of ${count} test programs in ${index} merged programs")
endfunction()

# _qz_merge_group(<program> <targets>): the group's program, and each target made its launcher.
function(_qz_merge_group program group)
  list(GET group 0 first)
  set(sources "")
  set(definitions "")
  set(depends "")
  set(libraries "")
  foreach(target IN LISTS group)
    get_target_property(target_libraries ${target} LINK_LIBRARIES)
    if(target_libraries)
      list(APPEND libraries ${target_libraries})
    endif()
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(target_sources ${target} SOURCES)
    foreach(file IN LISTS target_sources)
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${source_dir})
      list(APPEND sources "${path}")
    endforeach()
    get_target_property(target_definitions ${target} COMPILE_DEFINITIONS)
    if(target_definitions)
      list(APPEND definitions ${target_definitions})
    endif()
    get_target_property(target_depends ${target} MANUALLY_ADDED_DEPENDENCIES)
    if(target_depends)
      list(APPEND depends ${target_depends})
    endif()
  endforeach()
  # A source that several programs of the group share (a fake peer, a fixture) is compiled once.
  list(REMOVE_DUPLICATES sources)
  list(REMOVE_DUPLICATES definitions)
  list(REMOVE_DUPLICATES depends)
  add_executable(${program} ${sources})
  foreach(prop IN LISTS _QZ_MERGE_SHARED)
    if(prop STREQUAL "PRECOMPILE_HEADERS_REUSE_FROM")
      continue()
    endif()
    get_target_property(value ${first} ${prop})
    if(value)
      set_property(TARGET ${program} PROPERTY ${prop} "${value}")
    endif()
  endforeach()
  get_target_property(reuse ${first} PRECOMPILE_HEADERS_REUSE_FROM)
  if(reuse)
    target_precompile_headers(${program} REUSE_FROM ${reuse})
  endif()
  set_property(TARGET ${program} PROPERTY COMPILE_DEFINITIONS "${definitions}")
  list(REMOVE_DUPLICATES libraries)
  set_property(TARGET ${program} PROPERTY LINK_LIBRARIES "${libraries}")
  set_target_properties(${program} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests QZ_TEST_PROGRAM ON)
  if(depends)
    add_dependencies(${program} ${depends})
  endif()

  # The launchers. A suite is named with its parameterised and typed forms (Prefix/Suite.Case/0,
  # Suite/0.Case); the first program takes what the others do not name.
  set(others "")
  foreach(target IN LISTS group)
    set(patterns "")
    foreach(suite IN LISTS _suites_${target})
      list(APPEND patterns "${suite}.*" "*/${suite}.*" "${suite}/*")
    endforeach()
    list(JOIN patterns ":" filter)
    set(_filter_${target} "${filter}")
    if(NOT target STREQUAL first AND filter)
      list(APPEND others "${filter}")
    endif()
  endforeach()
  list(JOIN others ":" others)
  set(_filter_${first} "*-${others}")
  foreach(target IN LISTS group)
    set(launcher ${CMAKE_CURRENT_BINARY_DIR}/QzMergedTests/${target}.c)
    set(filter "${_filter_${target}}")
    file(CONFIGURE OUTPUT ${launcher} CONTENT [=[
/* Runs the test program @target@'s cases in @program@, the program it is built in (cmake/qz.cmake). */
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

int main(int argc, char** argv) {
  char path[PATH_MAX];
  ssize_t length = readlink("/proc/self/exe", path, sizeof path - 64);
  if (length <= 0) {
    perror("@target@: /proc/self/exe");
    return 127;
  }
  path[length] = '\0';
  char* slash = strrchr(path, '/');
  strcpy(slash ? slash + 1 : path, "@program@");
  /* A program that finds its files by its own name (the generator's runs of the control tests) finds
     this name here. */
  setenv("QZ_TEST_PROGRAM", "@target@", 1);
  char** args = calloc((size_t)argc + 2, sizeof *args);
  int n = 0;
  args[n++] = path;
  /* A child role started by its program's name is no test run. */
  if (argc < 2 || strncmp(argv[1], "--qz-child-role=", 16) != 0) args[n++] = "--gtest_filter=@filter@";
  for (int i = 1; i < argc; ++i) args[n++] = argv[i];
  args[n] = NULL;
  execv(path, args);
  perror(path);
  return 127;
}
]=] @ONLY)
    set_property(TARGET ${target} PROPERTY SOURCES ${launcher})
    set_source_files_properties(${launcher} TARGET_DIRECTORY ${target} PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON
      SKIP_PRECOMPILE_HEADERS ON)
    foreach(prop LINK_LIBRARIES COMPILE_OPTIONS COMPILE_DEFINITIONS CXX_COMPILER_LAUNCHER)
      set_property(TARGET ${target} PROPERTY ${prop} "")
    endforeach()
    set_property(TARGET ${target} PROPERTY LINKER_LANGUAGE C)
    add_dependencies(${target} ${program})
    # Linked anew with the program, so that the steps run after its link (POST_BUILD) run again.
    set_property(TARGET ${target} APPEND PROPERTY LINK_DEPENDS $<TARGET_FILE:${program}>)
  endforeach()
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
  set_property(GLOBAL APPEND PROPERTY QZ_FUZZ_TARGETS ${name})
  set_target_properties(${name} PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/fuzz)
  if(NOT F_CORPUS)
    set(F_CORPUS "")
  endif()
  file(APPEND ${CMAKE_BINARY_DIR}/fuzz-targets.txt "${name} ${F_CORPUS}\n")
endfunction()

# A cache of generated test inputs shared by the build folders of one tree (cmake/generated-cache). CI builds
# the tree three times (release, sanitizers, thread sanitizer), and the generators of test inputs write the
# same files in each: with QZ_GENERATED_CACHE set to one folder for all three, a rule's folder is generated
# once and copied from there by the builds that follow. The key is the rule's commands (the build folder's
# path left out) and the contents of the files it depends on: meant for builds of one state of the tree (a
# generator's own imports are not in the key), so CI's cache is new in every clone. Left empty (a
# developer's build), every build generates its own inputs.
set(QZ_GENERATED_CACHE "" CACHE PATH "Folder of generated test inputs shared by the build folders of one tree")

# _qz_cache_generated(<out var> <folder> <depends> <commands...>): the commands of a rule that writes
# <folder>, each skipped when the cache holds the folder, between the cache's look-up and its store or copy.
# The dependencies are files of the source tree, files in <folder> that the rule writes before these
# commands (a program's list of what it needs made: hashed when the rule runs), and programs built here
# (executable targets), which a command names as $<TARGET_FILE:name>: such a program is taken to write the
# same files in every build of the tree, as it is made from the same sources. A rule whose commands name
# another file of the build tree (a file of another rule) or that depends on anything else is left as it is;
# so is a folder whose files name the build folder (cmake/generated-cache checks that; logs are rewritten).
function(_qz_cache_generated out folder depends)
  set(commands ${ARGN})
  set(${out} "${commands}" PARENT_SCOPE)
  if(NOT QZ_GENERATED_CACHE)
    return()
  endif()
  string(REPLACE "${folder}" "@FOLDER@" key "${commands}")
  string(REPLACE "${CMAKE_BINARY_DIR}" "@BUILD@" key "${key}")
  set(hashed "")
  foreach(file IN LISTS depends)
    if(TARGET "${file}")
      get_target_property(type "${file}" TYPE)
      if(NOT type STREQUAL "EXECUTABLE")
        return()
      endif()
      string(REPLACE "$<TARGET_FILE:${file}>" "@PROGRAM:${file}@" key "${key}")
      continue()
    endif()
    string(FIND "${file}" "${CMAKE_SOURCE_DIR}/" in_source)
    string(FIND "${file}" "${folder}/" in_folder)
    if(in_folder EQUAL 0 OR (in_source EQUAL 0 AND NOT IS_DIRECTORY "${file}" AND EXISTS "${file}"))
      list(APPEND hashed "${file}")
    else()
      return()
    endif()
  endforeach()
  if(key MATCHES "@BUILD@" OR key MATCHES "\\$<")
    return()
  endif()
  file(RELATIVE_PATH place ${CMAKE_BINARY_DIR} ${folder})
  string(SHA256 key "${place}\n${key}")
  set(cache sh ${CMAKE_SOURCE_DIR}/cmake/generated-cache)
  set(run ${cache} run ${folder})
  set(wrapped COMMAND ${cache} begin ${QZ_GENERATED_CACHE} ${key} ${folder} ${CMAKE_BINARY_DIR} ${hashed})
  foreach(arg IN LISTS commands)
    list(APPEND wrapped "${arg}")
    if(arg STREQUAL "COMMAND")
      list(APPEND wrapped ${run})
    endif()
  endforeach()
  list(APPEND wrapped COMMAND ${cache} end ${QZ_GENERATED_CACHE} ${folder} ${CMAKE_BINARY_DIR})
  set(${out} "${wrapped}" PARENT_SCOPE)
endfunction()

# qz_fuzz_coverage(): the fuzz targets and what they reach (the libraries they link, directly or through
# others, and the targets they depend on, such as plug-ins they load) are compiled with the fuzzers' coverage
# counters; the rest of the build (the test programs, the programs and libraries no fuzz target runs) is
# compiled without them. Called once at the end of the top-level CMakeLists.txt.
function(qz_fuzz_coverage)
  get_property(pending GLOBAL PROPERTY QZ_FUZZ_TARGETS)
  set(done "")
  list(LENGTH pending left)
  while(left GREATER 0)
    list(POP_FRONT pending target)
    list(LENGTH pending left)
    if(NOT TARGET ${target})
      continue()
    endif()
    get_target_property(aliased ${target} ALIASED_TARGET)
    if(aliased)
      set(target ${aliased})
    endif()
    get_target_property(imported ${target} IMPORTED)
    if(imported OR target IN_LIST done)
      continue()
    endif()
    list(APPEND done ${target})
    get_target_property(type ${target} TYPE)
    if(type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
      target_compile_options(${target} PRIVATE -fsanitize=fuzzer-no-link)
    endif()
    foreach(property LINK_LIBRARIES INTERFACE_LINK_LIBRARIES MANUALLY_ADDED_DEPENDENCIES)
      get_target_property(reached ${target} ${property})
      if(NOT reached)
        continue()
      endif()
      foreach(next IN LISTS reached)
        string(REGEX REPLACE "^\\$<LINK_ONLY:(.*)>$" "\\1" next "${next}")
        if(NOT next MATCHES "\\$<")
          list(APPEND pending ${next})
          list(LENGTH pending left)
        endif()
      endforeach()
    endforeach()
  endwhile()
  list(LENGTH done count)
  message(STATUS "Fuzzers' coverage counters: ${count} targets")
endfunction()

# qz_generated_files(<folder> OUTPUT <files...> COMMENT <text> [DEPENDS <files...>] COMMAND <command>
#                    [COMMAND ...])
# Files that the build writes from the source tree alone (test pictures, sample files, projects), into a
# folder of the build tree of their own: the folder is written anew by the commands (run in the build
# folder) when a file under DEPENDS changes (name the generator's sources and inputs), and the files under
# OUTPUT (in the folder, touched at the end) are what other rules depend on. CI's three builds share the
# folder through the cache of generated files (_qz_cache_generated).
function(qz_generated_files folder)
  set(outputs "")
  set(comment "")
  set(depends "")
  set(commands "")
  set(mode "")
  foreach(arg IN LISTS ARGN)
    if(arg MATCHES "^(OUTPUT|COMMENT|DEPENDS)$")
      set(mode ${arg})
    elseif(arg STREQUAL "COMMAND")
      set(mode ${arg})
      list(APPEND commands COMMAND)
    elseif(mode STREQUAL "OUTPUT")
      list(APPEND outputs "${arg}")
    elseif(mode STREQUAL "COMMENT")
      set(comment "${arg}")
    elseif(mode STREQUAL "DEPENDS")
      list(APPEND depends "${arg}")
    elseif(mode STREQUAL "COMMAND")
      list(APPEND commands "${arg}")
    else()
      message(FATAL_ERROR "qz_generated_files(${folder}): '${arg}' before a keyword")
    endif()
  endforeach()
  if(NOT outputs OR NOT commands)
    message(FATAL_ERROR "qz_generated_files(${folder}): OUTPUT and COMMAND are needed")
  endif()
  _qz_cache_generated(commands ${folder} "${depends}" ${commands})
  add_custom_command(
    OUTPUT ${outputs}
    COMMAND ${CMAKE_COMMAND} -E rm -rf ${folder}
    COMMAND ${CMAKE_COMMAND} -E make_directory ${folder}
    ${commands}
    COMMAND ${CMAKE_COMMAND} -E touch ${outputs}
    DEPENDS ${depends}
    WORKING_DIRECTORY ${CMAKE_BINARY_DIR}
    COMMENT "${comment}"
    VERBATIM)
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
  qz_generated_files(${folder} OUTPUT ${folder}/stamp COMMENT "Inputs of ${target}" ${ARGN})
  add_custom_target(${target}_inputs DEPENDS ${folder}/stamp)
  add_dependencies(${target} ${target}_inputs)
  target_compile_definitions(${target} PRIVATE ${definition}="${folder}")
endfunction()

# Batched sources that the compiler cache serves to a copy of the tree in any folder.
#
# CMake's own batch files (UNITY_BUILD) include their sources by absolute path, and the compiler cache
# hashes what a compilation reads: a clone in another folder, like CI's, missed the cache of every batch.
# qz_relocatable_batches(), called once at the end of the top-level CMakeLists.txt, replaces them with batch
# files of the same sources in the same order and sizes that include each source by its path relative to the
# batch file. The test definitions that name a folder of the build or source tree (QZ_..._DIR="/…/build/…")
# would also differ between clones: each becomes a constant of the target (a small assembler source of its
# own, the only one that holds the folder) that the batch files declare and name by the same macro. Such a macro is a
# `const char[]`, not a string literal: join it to a file name at run time (std::filesystem::path(QZ_X) / "f"
# or std::string(QZ_X) + "/f"), not by writing QZ_X "/f".
#
# A source stays out of the batches (and is compiled as CMake compiles it, by a path that the cache makes
# relative) where CMake's batching leaves it out: SKIP_UNITY_BUILD_INCLUSION, its own compile options,
# definitions or include folders. A source that two targets of one folder share is batched only when both
# batch it.
function(_qz_collect_targets dir out)
  get_property(targets DIRECTORY ${dir} PROPERTY BUILDSYSTEM_TARGETS)
  get_property(subdirs DIRECTORY ${dir} PROPERTY SUBDIRECTORIES)
  foreach(sub IN LISTS subdirs)
    _qz_collect_targets(${sub} sub_targets)
    list(APPEND targets ${sub_targets})
  endforeach()
  set(${out} ${targets} PARENT_SCOPE)
endfunction()

# The language of a batchable source by its extension (CXX, C or nothing).
function(_qz_source_language file out)
  get_filename_component(ext "${file}" LAST_EXT)
  string(TOLOWER "${ext}" ext)
  if(ext MATCHES "^\\.(cpp|cc|cxx|c\\+\\+)$")
    set(${out} CXX PARENT_SCOPE)
  elseif(ext STREQUAL ".c")
    set(${out} C PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

# _qz_batchable(<target> <source> <out>): whether CMake's batching would take the source.
function(_qz_batchable target file out)
  set(${out} FALSE PARENT_SCOPE)
  foreach(prop SKIP_UNITY_BUILD_INCLUSION HEADER_FILE_ONLY COMPILE_OPTIONS COMPILE_DEFINITIONS COMPILE_FLAGS
               INCLUDE_DIRECTORIES EXTERNAL_OBJECT)
    get_source_file_property(value "${file}" TARGET_DIRECTORY ${target} ${prop})
    if(value)
      return()
    endif()
  endforeach()
  set(${out} TRUE PARENT_SCOPE)
endfunction()

# A target's sources that are batched: "<language>|<absolute path>" in their order.
function(_qz_batch_candidates target out)
  get_target_property(type ${target} TYPE)
  get_target_property(unity ${target} UNITY_BUILD)
  set(result "")
  if(unity AND type MATCHES "^(EXECUTABLE|STATIC_LIBRARY|SHARED_LIBRARY|MODULE_LIBRARY|OBJECT_LIBRARY)$")
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    foreach(file IN LISTS sources)
      if(file MATCHES "\\$<")
        continue()
      endif()
      _qz_source_language("${file}" language)
      if(NOT language)
        continue()
      endif()
      get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${source_dir})
      _qz_batchable(${target} "${path}" batchable)
      if(batchable)
        list(APPEND result "${language}|${path}")
      endif()
    endforeach()
  endif()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# The definitions of a target that name a folder of this build or its sources, as "<NAME>|<value>" (the value
# between the quotes of NAME="value"; generator expressions in it are evaluated when the constant is written).
function(_qz_path_definitions definitions out)
  set(result "")
  foreach(definition IN LISTS definitions)
    if(definition MATCHES "^([A-Za-z_][A-Za-z0-9_]*)=\"(.*)\"$")
      set(name ${CMAKE_MATCH_1})
      set(value "${CMAKE_MATCH_2}")
      string(FIND "${value}" "${CMAKE_SOURCE_DIR}" in_source)
      string(FIND "${value}" "${CMAKE_BINARY_DIR}" in_build)
      if(in_source EQUAL 0 OR in_build EQUAL 0 OR value MATCHES "^\\$<TARGET_[A-Z_]*:[^>]*>")
        list(APPEND result "${name}|${value}")
      endif()
    endif()
  endforeach()
  set(${out} "${result}" PARENT_SCOPE)
endfunction()

# _qz_write_batch(<target> <language> <index>): one batch file of the target: the declarations of the
# caller's variable "declarations", then the sources of its variable "members".
function(_qz_write_batch target language index)
  get_target_property(binary_dir ${target} BINARY_DIR)
  set(batch_dir ${binary_dir}/CMakeFiles/${target}.dir/QzUnity)
  if(language STREQUAL "CXX")
    set(batch ${batch_dir}/batch_${index}.cxx)
  else()
    set(batch ${batch_dir}/batch_${index}.c)
  endif()
  set(content "/* Sources of ${target}, compiled together (cmake/qz.cmake). */\n${declarations}")
  foreach(member IN LISTS members)
    file(RELATIVE_PATH relative ${batch_dir} ${member})
    string(APPEND content "#include \"${relative}\"\n")
  endforeach()
  file(CONFIGURE OUTPUT ${batch} CONTENT "${content}" @ONLY)
  target_sources(${target} PRIVATE ${batch})
  set_source_files_properties(${batch} TARGET_DIRECTORY ${target} PROPERTIES GENERATED ON)
  set_source_files_properties(${members} TARGET_DIRECTORY ${target} PROPERTIES HEADER_FILE_ONLY ON)
endfunction()

function(qz_relocatable_batches)
  _qz_collect_targets(${CMAKE_SOURCE_DIR} targets)

  # Pass 1: the batchable sources of each target, and which targets of a folder use each source.
  foreach(target IN LISTS targets)
    _qz_batch_candidates(${target} candidates)
    set(_candidates_${target} "${candidates}")
    get_target_property(source_dir ${target} SOURCE_DIR)
    get_target_property(sources ${target} SOURCES)
    if(sources)
      foreach(file IN LISTS sources)
        if(NOT file MATCHES "\\$<")
          get_filename_component(path "${file}" ABSOLUTE BASE_DIR ${source_dir})
          string(MD5 key "${source_dir}|${path}")
          list(APPEND _users_${key} ${target})
        endif()
      endforeach()
    endif()
  endforeach()
  # A shared source is batched only when every target of its folder that has it batches it.
  foreach(target IN LISTS targets)
    get_target_property(source_dir ${target} SOURCE_DIR)
    set(kept "")
    foreach(entry IN LISTS _candidates_${target})
      string(REGEX REPLACE "^[A-Z]+\\|" "" path "${entry}")
      string(MD5 key "${source_dir}|${path}")
      set(shared_ok TRUE)
      foreach(user IN LISTS _users_${key})
        if(NOT "${entry}" IN_LIST _candidates_${user})
          set(shared_ok FALSE)
        endif()
      endforeach()
      if(shared_ok)
        list(APPEND kept "${entry}")
      endif()
    endforeach()
    set(_batched_${target} "${kept}")
  endforeach()

  # The definitions that a library passes on to its users become constants too; every batch file declares
  # them (a declaration alone costs nothing).
  set(interface_declarations "")
  foreach(target IN LISTS targets)
    get_target_property(type ${target} TYPE)
    set(_interface_paths_${target} "")
    if(type MATCHES "^(STATIC_LIBRARY|OBJECT_LIBRARY)$" AND _batched_${target})
      get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
      if(definitions)
        _qz_path_definitions("${definitions}" paths)
        set(_interface_paths_${target} "${paths}")
        foreach(entry IN LISTS paths)
          string(REGEX REPLACE "\\|.*$" "" name "${entry}")
          string(MAKE_C_IDENTIFIER "qz_path_${target}_${name}" symbol)
          string(APPEND interface_declarations "extern const char ${symbol}[];\n")
        endforeach()
      endif()
    endif()
  endforeach()

  set(relocated_definitions 0)
  set(batches 0)
  foreach(target IN LISTS targets)
    if(NOT _batched_${target})
      continue()
    endif()
    get_target_property(binary_dir ${target} BINARY_DIR)
    set(batch_dir ${binary_dir}/CMakeFiles/${target}.dir/QzUnity)

    # The target's own folder definitions, when every source compiled for it is in a batch (a source
    # compiled alone would not see the constant's declaration).
    set(private_paths "")
    get_target_property(definitions ${target} COMPILE_DEFINITIONS)
    if(definitions)
      _qz_path_definitions("${definitions}" private_paths)
    endif()
    if(private_paths)
      get_target_property(sources ${target} SOURCES)
      set(compiled 0)
      foreach(file IN LISTS sources)
        _qz_source_language("${file}" language)
        if(language OR file MATCHES "\\$<")
          math(EXPR compiled "${compiled} + 1")
        endif()
      endforeach()
      list(LENGTH _batched_${target} batched_count)
      if(NOT compiled EQUAL batched_count)
        set(private_paths "")
      endif()
    endif()
    set(paths ${private_paths} ${_interface_paths_${target}})
    list(REMOVE_DUPLICATES paths)

    set(declarations "${interface_declarations}")
    set(constants "")
    foreach(entry IN LISTS paths)
      string(REGEX REPLACE "\\|.*$" "" name "${entry}")
      string(REGEX REPLACE "^[^|]*\\|" "" value "${entry}")
      string(MAKE_C_IDENTIFIER "qz_path_${target}_${name}" symbol)
      if("${entry}" IN_LIST private_paths)
        string(APPEND declarations "extern const char ${symbol}[];\n")
        string(APPEND declarations "#define ${name} ${symbol}\n")
        get_target_property(definitions ${target} COMPILE_DEFINITIONS)
        list(REMOVE_ITEM definitions "${name}=\"${value}\"")
        set_property(TARGET ${target} PROPERTY COMPILE_DEFINITIONS "${definitions}")
      endif()
      if("${entry}" IN_LIST _interface_paths_${target})
        get_target_property(definitions ${target} INTERFACE_COMPILE_DEFINITIONS)
        list(TRANSFORM definitions REPLACE "^${name}=\".*\"$" "${name}=${symbol}")
        set_property(TARGET ${target} PROPERTY INTERFACE_COMPILE_DEFINITIONS "${definitions}")
      endif()
      string(REPLACE "\\" "\\\\" text "${value}")
      string(REPLACE "\"" "\\\"" text "${text}")
      string(APPEND constants "\t.globl ${symbol}\n\t.hidden ${symbol}\n\t.type ${symbol}, @object\n"
        "${symbol}:\n\t.asciz \"${text}\"\n\t.size ${symbol}, .-${symbol}\n")
      math(EXPR relocated_definitions "${relocated_definitions} + 1")
    endforeach()
    if(constants)
      # Assembled, not compiled: the folders differ between clones, so the compiler cache would miss every
      # such source in a clone in another folder, and a miss of the cache cost several times the assembly.
      # The options of the target's C and C++ sources that the assembler leaves unused (sanitizers,
      # definitions) are no fault here.
      set(constants_file ${batch_dir}/paths.s)
      string(CONCAT constants "# The folders that ${target} names, written by cmake/qz.cmake for this build.\n"
        "\t.section .rodata\n${constants}\t.section .note.GNU-stack,\"\",@progbits\n")
      file(GENERATE OUTPUT ${constants_file} CONTENT "${constants}")
      target_sources(${target} PRIVATE ${constants_file})
      set_source_files_properties(${constants_file} TARGET_DIRECTORY ${target} PROPERTIES
        GENERATED ON SKIP_PRECOMPILE_HEADERS ON LANGUAGE ASM
        COMPILE_OPTIONS $<$<COMPILE_LANG_AND_ID:ASM,Clang>:-Wno-unused-command-line-argument>)
    endif()

    get_target_property(batch_size ${target} UNITY_BUILD_BATCH_SIZE)
    if(NOT batch_size)
      set(batch_size 8)
    endif()
    set(index 0)
    foreach(language CXX C)
      set(members "")
      foreach(entry IN LISTS _batched_${target})
        if(entry MATCHES "^${language}\\|(.*)$")
          list(APPEND members "${CMAKE_MATCH_1}")
          list(LENGTH members count)
          if(count EQUAL batch_size)
            _qz_write_batch(${target} ${language} ${index})
            set(members "")
            math(EXPR index "${index} + 1")
          endif()
        endif()
      endforeach()
      if(members)
        _qz_write_batch(${target} ${language} ${index})
        math(EXPR index "${index} + 1")
      endif()
    endforeach()
    math(EXPR batches "${batches} + ${index}")
    set_property(TARGET ${target} PROPERTY UNITY_BUILD OFF)
  endforeach()
  message(STATUS "Batched sources: ${batches} batch files, ${relocated_definitions} folder definitions as constants")
endfunction()
