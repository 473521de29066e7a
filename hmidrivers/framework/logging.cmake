# Tests of the trace routine, the driver log and the logging settings binding.
if(QZ_TESTS AND TARGET hmi_driver_framework)
  qz_test(hmidrv_logging_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/trace_log_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/diagnostics_output_test.cpp
    LIBS hmi_driver_framework platform)
  # A stand-in for the outside error display library.
  qz_plugin(hmidrv_test_error_display SOURCES ${CMAKE_CURRENT_LIST_DIR}/logging_stub/error_display_stub.cpp
    LIBS platform_fs platform_text)
  target_include_directories(hmidrv_test_error_display PRIVATE ${CMAKE_SOURCE_DIR})
  # The settings library the binding loads, and another plug-in to stand for a library without the entries.
  add_dependencies(hmidrv_logging_test DrvdiagCE hmidrv_test_error_display)
  if(TARGET platform_testplug)
    add_dependencies(hmidrv_logging_test platform_testplug)
  endif()
endif()

qz_fuzzer(fuzz_drvlog_error_report SOURCES ${CMAKE_CURRENT_LIST_DIR}/drvlog_error_report_fuzzer.cpp
  LIBS hmi_driver_framework platform CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/drvlog_error_report)
