# The export of a logged day of a historical trend, over the day files that tools/datalog writes at build
# time, against a golden text read through iconv.
if(TARGET hmi_trends)
  file(GLOB _trend_export_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/datalog/*.py)
  qz_test(hmi_trend_export_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_export_test.cpp
    LIBS hmi_trends hmi_datalog hmi_base platform)
  qz_test_inputs(hmi_trend_export_test QZ_DATALOG_FIXTURES ${CMAKE_BINARY_DIR}/datalog/trend_export
    DEPENDS ${_trend_export_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/datalog/datalog.py fixtures
      ${CMAKE_BINARY_DIR}/datalog/trend_export)
endif()
