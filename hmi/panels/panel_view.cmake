# The panel window's view: zoom and scroll, object update and redraw, creation, painting, the blink clock
# and the quality markers. The tests open the panels that testdata/make_view_panels.py writes at build
# time (with tools/projgen's record writers) and draw into a memory canvas.
if(TARGET hmi_panels)
  set(_panel_view_panels_dir ${CMAKE_BINARY_DIR}/panel_view_panels)
  qz_generated_files(${_panel_view_panels_dir} OUTPUT ${_panel_view_panels_dir}/View.txt ${_panel_view_panels_dir}/Broken.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_view_panels.py ${_panel_view_panels_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_view_panels.py ${CMAKE_SOURCE_DIR}/tools/projgen/panels.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "Writing the panels of the panel view's tests")
  add_custom_target(hmi_panel_view_panels DEPENDS ${_panel_view_panels_dir}/View.txt)

  foreach(_part zoom update paint)
    qz_test(hmi_panel_view_${_part}_test
      SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_${_part}_test.cpp
      LIBS hmi_panels hmi_objects hmi_tags hmi_base platform)
    if(TARGET hmi_panel_view_${_part}_test)
      add_dependencies(hmi_panel_view_${_part}_test hmi_panel_view_panels)
      if(TARGET hmi_fill_patterns)
        add_dependencies(hmi_panel_view_${_part}_test hmi_fill_patterns)  # the quality markers' bitmaps
      endif()
      target_compile_definitions(hmi_panel_view_${_part}_test PRIVATE QZ_VIEW_PANELS_DIR="${_panel_view_panels_dir}")
    endif()
  endforeach()
endif()
