# Calculated points in a created main window, driven by its tick (the main window links the list).
qz_test(hmi_calculated_points_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/calculated_points_test.cpp
  LIBS hmi_app hmi_expressions platform)
