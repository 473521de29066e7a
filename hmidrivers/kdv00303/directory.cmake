# The control link's scheduler and variable directory: address splitting and resolution, notify-list
# grouping, write packets (fake controller behind the IPC client functions), and the directory read from run
# files written by the run-file generator (tools/runfile). The fuzz target reads run-file images and splits
# point addresses; its seed corpus is the tests' own run files and addresses.
if(NOT TARGET hmi_kdv00303_core)
  return()
endif()

if(QZ_TESTS)
  qz_test(kdv_directory_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/kdv_directory_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kdv_scheduler_test.cpp
    LIBS hmi_kdv00303_core platform)
  # The run files of the directory tests, written by the generator at build time: the project of
  # testdata/directory_project.json (every kind of directory entry, a structure between two variables, and
  # arrays whose dimensions select each index width), two mutations of presets, and the faults that the
  # directory must tell apart, each written with its arguments (BASE: the project's description, OUT: the
  # file) beside it in faults/<name>.args.
  file(GLOB _kdv_directory_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_kdv_directory_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
  set(_kdv_directory_project ${CMAKE_CURRENT_LIST_DIR}/testdata/directory_project.json)
  set(_kdv_directory_files ${CMAKE_BINARY_DIR}/runfile-tests/kdv_directory)
  set(_kdv_directory_log ${_kdv_directory_files}/generator.log)
  set(_kdv_directory_commands
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_kdv_directory_files}/faults
    COMMAND ${_kdv_directory_gen} build ${_kdv_directory_project} ${_kdv_directory_files}/project
            >> ${_kdv_directory_log}
    COMMAND ${_kdv_directory_gen} mutate bad-start-token ${_kdv_directory_files}/bad-start-token-minimal.run
            --base minimal >> ${_kdv_directory_log}
    COMMAND ${_kdv_directory_gen} mutate missing-eov ${_kdv_directory_files}/missing-eov-demo.run --base demo
            >> ${_kdv_directory_log})
  string(REPEAT N 290 _n290)
  string(REPEAT N 289 _n289)
  foreach(_case
      "bad-start-token mutate bad-start-token OUT --base BASE"
      "offset-past-end mutate offset-past-end OUT --base BASE"
      "three-dimensions mutate three-dimensions OUT --base BASE"
      "version-3 mutate version-3 OUT --base BASE"
      "header-magic edit BASE OUT --set header.magic=0x19941995"
      "header-version edit BASE OUT --set header.version=4"
      "directory-magic edit BASE OUT --set dir.magic=7"
      "no-variable-section edit BASE OUT --drop-section 2"
      "variable-type edit BASE OUT --set sec2:var[After].type=2"
      "name-290 edit BASE OUT --set sec2:var[Speed].name=${_n290}"
      "name-289 edit BASE OUT --set sec2:var[Speed].name=${_n289}"
      "count-5 edit BASE OUT --set sec2:count=5")
    separate_arguments(_args UNIX_COMMAND "${_case}")
    list(POP_FRONT _args _name)
    set(_run ${_args})
    list(TRANSFORM _run REPLACE "^OUT$" "${_kdv_directory_files}/faults/${_name}.run")
    list(TRANSFORM _run REPLACE "^BASE$" "${_kdv_directory_project}")
    list(APPEND _kdv_directory_commands
      COMMAND ${_kdv_directory_gen} ${_run} >> ${_kdv_directory_log}
      COMMAND ${CMAKE_COMMAND} -E echo ${_args} > ${_kdv_directory_files}/faults/${_name}.args)
  endforeach()
  qz_test_inputs(kdv_directory_test QZ_KDV_DIRECTORY_FILES_DIR ${_kdv_directory_files}
    DEPENDS ${_kdv_directory_generator} ${_kdv_directory_project}
    ${_kdv_directory_commands})
endif()

qz_fuzzer(kdv_directory_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/kdv_directory_fuzzer.cpp
  LIBS hmi_kdv00303_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/runfile)
