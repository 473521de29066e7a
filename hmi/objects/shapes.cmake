# Tests of the basic shapes (lines, rectangles, rounded rectangles, ellipses) and of the arcs, pies and
# tick scales.
if(TARGET hmi_objects)
  qz_test(hmi_objects_shapes_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/shape_objects_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/arc_object_test.cpp
    LIBS hmi_objects hmi_base platform)
endif()
