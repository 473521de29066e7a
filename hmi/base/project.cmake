# Tests and fuzz targets of the project file reader/writer and the application settings file.
qz_test(hmi_core_project_file_test SOURCES project_file_test.cpp LIBS hmi_base platform)
qz_test(hmi_core_app_settings_test SOURCES app_settings_test.cpp LIBS hmi_base platform)
if(TARGET hmi_core_app_settings_test)
  # The App files of every format version, written by tools/projgen at build time.
  target_compile_definitions(hmi_core_app_settings_test PRIVATE
    QZ_PROJGEN_APP_DIR="${CMAKE_BINARY_DIR}/projgen/app")
  add_dependencies(hmi_core_app_settings_test projgen_app_files)
endif()
qz_fuzzer(fuzz_project_file SOURCES project_file_fuzzer.cpp LIBS hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_project_file)
qz_fuzzer(fuzz_app_settings SOURCES app_settings_fuzzer.cpp LIBS hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_app_settings)
