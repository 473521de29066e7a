# Log groups and settings, the logging engine and the export use the alarms' group container and the
# line-script engine.
target_link_libraries(hmi_datalog PUBLIC hmi_alarms hmi_expressions)

# The log groups and the Log.txt settings: the test over the files that tools/projgen/log_files.py writes
# (<build>/projgen/log-files), and the fuzz targets of both readers.
file(GLOB _log_files_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
set(_log_files_dir ${CMAKE_BINARY_DIR}/projgen/log-files)
qz_test(hmi_datalog_log_files_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_files_test.cpp
  LIBS hmi_datalog hmi_alarms hmi_tags hmi_base platform)
qz_test_inputs(hmi_datalog_log_files_test QZ_LOG_FILE_SAMPLES_DIR ${_log_files_dir}
  DEPENDS ${_log_files_projgen}
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py log-samples ${_log_files_dir})

qz_fuzzer(fuzz_log_groups SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_groups_fuzzer.cpp LIBS hmi_datalog
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_log_groups)
qz_fuzzer(fuzz_log_settings SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/log_settings_fuzzer.cpp LIBS hmi_datalog
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_log_settings)

# The engine's automatic log scripts built from hand-made groups.
qz_test(hmi_datalog_engine_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/data_log_engine_test.cpp
  LIBS hmi_datalog hmi_expressions hmi_alarms hmi_tags hmi_base platform)
