# The panel input's rules over a view of the panel view's test panel (the input cases of real panel windows
# are in hmi/app/panel_touch_keys.cmake).
if(TARGET hmi_panels AND TARGET hmi_panel_view_panels)
  qz_test(hmi_panels_input_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_window_input_test.cpp
    LIBS hmi_panels hmi_dialogs hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_panels_input_test)
    add_dependencies(hmi_panels_input_test hmi_panel_view_panels)
    target_compile_definitions(hmi_panels_input_test PRIVATE QZ_VIEW_PANELS_DIR="${_panel_view_panels_dir}")
  endif()
endif()
