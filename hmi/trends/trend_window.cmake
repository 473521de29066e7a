# The real-time trend window over a store entry of a real store.
if(TARGET hmi_trends)
  qz_test(hmi_trend_window_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_window_test.cpp
    LIBS hmi_trends hmi_users hmi_expressions hmi_tags hmi_objects hmi_base platform)
endif()
