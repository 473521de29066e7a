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
  # The German language file of the translation tests, written by tools/projgen at build time.
  file(GLOB _view_values_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_view_values_language ${CMAKE_BINARY_DIR}/projgen/view-values-language)
  qz_test_inputs(hmi_panels_view_values_test QZ_VIEW_VALUES_LANGUAGE_DIR ${_view_values_language}
    DEPENDS ${_view_values_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py language
            ${_view_values_language}/Project GERMAN --pair ON=EIN --pair OFF=AUS --pair Stopped=Angehalten
            --pair Low=Niedrig)
endif()
