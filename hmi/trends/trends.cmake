# Tests of the sampling timers and the trend data stores (the stores read the files that tools/projgen
# writes at build time, every version in both forms), and the fuzz target of the store files.
if(TARGET hmi_trends)
  qz_test(hmi_trend_timers_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_timers_test.cpp
    LIBS hmi_trends hmi_base platform)
endif()
