# The playback engine of the historical trends over day files that tools/datalog writes at build time.
if(TARGET hmi_trends)
  file(GLOB _playback_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/datalog/*.py)
  qz_test(hmi_historical_playback_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_playback_test.cpp
    LIBS hmi_trends hmi_datalog hmi_expressions hmi_tags hmi_base platform)
  qz_test_inputs(hmi_historical_playback_test QZ_DATALOG_FIXTURES ${CMAKE_BINARY_DIR}/datalog/historical_playback
    DEPENDS ${_playback_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/datalog/datalog.py fixtures
      ${CMAKE_BINARY_DIR}/datalog/historical_playback)
endif()
