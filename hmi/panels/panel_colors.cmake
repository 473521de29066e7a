# Colour, blink and visibility evaluators of the panel view, and the lookup keys and text records.
# The lookup test builds its own source so that it does not depend on the rest of the panels library.
qz_test(hmi_panels_lookup_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_lookup_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/panel_lookup.cpp
  LIBS hmi_expressions hmi_tags hmi_objects hmi_base platform)

qz_fuzzer(hmi_lookup_values_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_lookup_fuzzer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/panel_lookup.cpp
  LIBS hmi_expressions hmi_tags hmi_objects hmi_base platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/lookup_values)

# The colour, blink and visibility evaluators; the blink-clock test reads a panel that
# testdata/make_blink_panel.py writes with the panel generator's record writers.
if(TARGET hmi_panels)
  set(_blink_panel_dir ${CMAKE_BINARY_DIR}/projgen/panel_colors)
  qz_generated_files(${_blink_panel_dir} OUTPUT ${_blink_panel_dir}/Blink.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_blink_panel.py ${_blink_panel_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_blink_panel.py ${CMAKE_SOURCE_DIR}/tools/projgen/panels.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "The blink panel of the colour evaluators' test")
  add_custom_target(hmi_blink_panel DEPENDS ${_blink_panel_dir}/Blink.txt)

  qz_test(hmi_panels_colors_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_view_colors_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
  if(TARGET hmi_panels_colors_test)
    add_dependencies(hmi_panels_colors_test hmi_blink_panel)
    target_compile_definitions(hmi_panels_colors_test PRIVATE QZ_BLINK_PANEL_DIR="${_blink_panel_dir}")
  endif()
endif()
