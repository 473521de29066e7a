# The geometry evaluators of the panel view: moves, positions, rotation, fills, height, width, arc motion.
if(TARGET hmi_panels)
  qz_test(hmi_panels_geometry_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_geometry_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
endif()
