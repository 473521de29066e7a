# Tests of the charts over tag arrays (the data-bound base, bar graph, pie, array bar and line charts).
if(TARGET hmi_objects)
  qz_test(hmi_objects_charts_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/chart_objects_test.cpp
    LIBS hmi_objects hmi_tags hmi_base platform)
endif()
