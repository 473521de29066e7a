# The alarm manager's tests: limit checks, state changes, group counters, the dispatch to the outputs, events
# and system errors, and the alarm record.
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_manager_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_manager_test.cpp LIBS hmi_alarms qz_counting_new)
endif()
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_display_registry_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_registry_test.cpp
    LIBS hmi_alarms)
  qz_test(hmi_alarm_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_list_test.cpp LIBS hmi_alarms)
endif()

# The alarm settings and buffer files of tools/projgen/alarm_files.py (<build>/projgen/alarm-files), the
# generator's own check of its reader, and the fuzz targets of both readers.
if(TARGET hmi_alarms)
  file(GLOB _alarm_files_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_alarm_files_dir ${CMAKE_BINARY_DIR}/projgen/alarm-files)
  qz_test(hmi_alarm_files_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_files_test.cpp LIBS hmi_alarms)
  qz_test_inputs(hmi_alarm_files_test QZ_ALARM_FILES_DIR ${_alarm_files_dir}
    DEPENDS ${_alarm_files_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alarm-files ${_alarm_files_dir})
  qz_fuzzer(fuzz_alarm_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_files_fuzzer.cpp
    LIBS hmi_alarms
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_alarm_files)
endif()
if(QZ_TESTS)
  add_test(NAME projgen_alarm_files.AlarmFilesTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_alarm_files
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_alarm_files.AlarmFilesTest PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()

# The stylesheet of the alarm history files: installed beside the programs (and the tests), from where the
# history writer copies it into the history folder.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/AlarmLoggingSS.xsl ${QZ_BIN_DIR}/AlarmLoggingSS.xsl COPYONLY)
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/AlarmLoggingSS.xsl ${CMAKE_BINARY_DIR}/tests/AlarmLoggingSS.xsl COPYONLY)
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_history_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_history_test.cpp LIBS hmi_alarms)
endif()
if(TARGET hmi_alarms)
  qz_test(hmi_alarm_texts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_texts_test.cpp LIBS hmi_alarms)
endif()
