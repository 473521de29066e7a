# The script debugger on the real main window (commands 139, 150, 0x48B) over the sample tags: with run
# tables of the test's own, and over a real script engine with compiled scripts (with the script error
# dialog of a failed compile).
qz_test(hmi_script_debugger_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_debugger_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_panel_system)
  qz_test(hmi_script_debugger_engine_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_debugger_engine_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_expressions platform)
endif()
function(_hmi_script_debugger_use_test_projects)
  foreach(_target hmi_script_debugger_test hmi_script_debugger_engine_test)
    if(TARGET ${_target})
      add_dependencies(${_target} hmi_test_projects)
      target_compile_definitions(${_target} PRIVATE QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}"
        QZ_SCREENSHOT_DIR="${CMAKE_BINARY_DIR}/test-output/${_target}")
    endif()
  endforeach()
  # The script files of hmi/expressions/script_definitions.cmake: the panel loader's reports.
  if(TARGET hmi_script_debugger_engine_test AND TARGET hmi_script_definitions_test_inputs)
    add_dependencies(hmi_script_debugger_engine_test hmi_script_definitions_test_inputs)
    target_compile_definitions(hmi_script_debugger_engine_test PRIVATE
      QZ_PROJGEN_SCRIPTS_DIR="${CMAKE_BINARY_DIR}/projgen/scripts")
  endif()
endfunction()
cmake_language(DEFER CALL _hmi_script_debugger_use_test_projects)
