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
# The script debugger end to end on the demo project on an X server of the test's own (skipped without Xvfb,
# xwd or xdotool): opened and closed by another process; the screenshots kept in
# test-output/hmi_script_debugger_e2e_test.
if(TARGET hmi_panels)
  qz_test(hmi_script_debugger_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_debugger_e2e_test.cpp
    LIBS hmi_kdv00303_e2e platform qz_testsupport PROPERTIES TIMEOUT 180)
  if(TARGET hmi_script_debugger_e2e_test)
    qz_demo_project_test_inputs(hmi_script_debugger_e2e_test script-debugger-e2e)
    target_compile_definitions(hmi_script_debugger_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_script_debugger_e2e_test qzwin)
  endif()
endif()
