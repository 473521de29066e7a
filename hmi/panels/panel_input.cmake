# The panel window's gestures, wheel, arrow-key search, position sliders and capture loss. The tests open the
# panel that tools/projgen/input_project.py writes at build time and drive a view over a memory canvas.
if(TARGET hmi_panels)
  set(_panel_input_panels_dir ${CMAKE_BINARY_DIR}/panel_input_panels)
  qz_generated_files(${_panel_input_panels_dir} OUTPUT ${_panel_input_panels_dir}/Input.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/input_project.py panel ${_panel_input_panels_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/input_project.py ${CMAKE_SOURCE_DIR}/tools/projgen/panels.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "Writing the panel of the panel input tests")
  add_custom_target(hmi_panel_input_panels DEPENDS ${_panel_input_panels_dir}/Input.txt)

  qz_test(hmi_panel_view_input_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_gestures_test.cpp
            ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_sliders_test.cpp
    LIBS hmi_panels hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_panel_view_input_test)
    add_dependencies(hmi_panel_view_input_test hmi_panel_input_panels)
    target_compile_definitions(hmi_panel_view_input_test PRIVATE QZ_VIEW_PANELS_DIR="${_panel_input_panels_dir}")
  endif()
endif()
