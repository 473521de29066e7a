# The historian CSV export of a day: the golden file of testdata/ against iconv's reading of the export.
qz_test(hmi_datalog_historian_export_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historian_export_test.cpp
  LIBS hmi_datalog hmi_tags hmi_base platform)
if(TARGET hmi_datalog_historian_export_test)
  target_compile_definitions(hmi_datalog_historian_export_test PRIVATE
    QZ_DATALOG_TESTDATA_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata")
endif()
