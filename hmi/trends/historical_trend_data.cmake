# The historical trend window with the program's data behind it, over day files that tools/datalog
# writes at build time, and over the stand-in historian library of tests/.
if(TARGET hmi_trends)
  file(GLOB _trend_data_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/datalog/*.py)
  qz_test(hmi_historical_trend_data_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_trend_data_test.cpp
    LIBS hmi_trends hmi_objects hmi_datalog hmi_users hmi_expressions hmi_tags hmi_base platform)
  if(TARGET hmi_historical_trend_data_test AND TARGET fake_tqapi55)
    add_dependencies(hmi_historical_trend_data_test fake_tqapi55)
    target_compile_definitions(hmi_historical_trend_data_test PRIVATE
      QZ_FAKE_HISTORIAN_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55")
  endif()
  qz_test_inputs(hmi_historical_trend_data_test QZ_DATALOG_FIXTURES ${CMAKE_BINARY_DIR}/datalog/historical_trend_data
    DEPENDS ${_trend_data_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/datalog/datalog.py fixtures
      ${CMAKE_BINARY_DIR}/datalog/historical_trend_data)
endif()
