# The control link's scheduler and variable directory: address splitting and resolution, notify-list
# grouping, write packets (fake controller behind the IPC client functions), and the directory read from run
# files written by the run-file generator (tools/runfile). The fuzz target reads run-file images and splits
# point addresses; its seed corpus is the tests' own run files and addresses.
if(NOT TARGET hmi_kdv00303_core)
  return()
endif()

if(QZ_TESTS)
  find_package(Python3 3.9 REQUIRED COMPONENTS Interpreter)
  qz_test(kdv_directory_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/kdv_directory_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kdv_scheduler_test.cpp
    LIBS hmi_kdv00303_core platform)
  if(TARGET kdv_directory_test)
    target_compile_definitions(kdv_directory_test PRIVATE
      QZ_RUNFILE_GENERATOR="${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py"
      QZ_PYTHON="${Python3_EXECUTABLE}")
  endif()
endif()

qz_fuzzer(kdv_directory_fuzzer SOURCES ${CMAKE_CURRENT_LIST_DIR}/kdv_directory_fuzzer.cpp
  LIBS hmi_kdv00303_core CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/runfile)
