# The script debugger on the real main window (commands 139, 150, 0x48B) over the sample tags, and the
# script error dialog.
qz_test(hmi_script_debugger_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_debugger_test.cpp
  LIBS hmi_app platform)
function(_hmi_script_debugger_use_test_projects)
  if(TARGET hmi_script_debugger_test)
    add_dependencies(hmi_script_debugger_test hmi_test_projects)
    target_compile_definitions(hmi_script_debugger_test PRIVATE QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
  endif()
endfunction()
cmake_language(DEFER CALL _hmi_script_debugger_use_test_projects)
# The engine's side of the debugger stays an object of its own: programs that never hand the debugger an
# engine do not link the engine for it.
set_source_files_properties(${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_debugger_engine.cpp
  PROPERTIES SKIP_UNITY_BUILD_INCLUSION ON)
