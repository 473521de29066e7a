# The panel files as the main window loads them: the sample panels that hmi/panels has tools/projgen
# write at build time (target hmi_panel_samples), read through the panel system.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_files_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_files_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app)
  if(TARGET hmi_panel_files_test)
    add_dependencies(hmi_panel_files_test hmi_panel_samples)
    target_compile_definitions(hmi_panel_files_test PRIVATE
      QZ_PANEL_SAMPLES_DIR="${CMAKE_BINARY_DIR}/panel_samples")
    # The script files of hmi/expressions/script_definitions.cmake.
    if(TARGET hmi_script_definitions_test_inputs)
      add_dependencies(hmi_panel_files_test hmi_script_definitions_test_inputs)
      target_compile_definitions(hmi_panel_files_test PRIVATE
        QZ_PROJGEN_SCRIPTS_DIR="${CMAKE_BINARY_DIR}/projgen/scripts")
    endif()
  endif()
endif()
