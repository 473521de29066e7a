# Tests of the point lists, polygons, polylines and splines.
if(TARGET hmi_objects)
  qz_test(hmi_objects_polygons_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/polygons_test.cpp
    LIBS hmi_objects hmi_base platform)
endif()
