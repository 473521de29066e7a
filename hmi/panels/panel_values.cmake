# The value display and text display of the panel view, and the value formatter.
# The formatter test builds the formatter's own source, so that it does not depend on the rest of the
# panels library; it checks every format against the printf-based reference in
# value_format_reference_testing.h.
qz_test(hmi_panels_value_format_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_value_format_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/panel_value_format.cpp
  LIBS hmi_expressions hmi_base platform)

# The value display and text display evaluators of the panel view, over a memory canvas.
if(TARGET hmi_panels)
  qz_test(hmi_panels_view_values_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_values_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
endif()
