# The value-range and colour dialogs of the trends, answered headless by template and control id.
if(TARGET hmi_trends)
  target_link_libraries(hmi_trends PUBLIC hmi_dialogs hmi_alarms)
  qz_test(hmi_trend_operator_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_operator_dialogs_test.cpp
    LIBS hmi_trends hmi_dialogs hmi_expressions hmi_tags hmi_base platform)
endif()
