# Morvane's panel functions against the main window's own panel handlers, the library loaded by the
# script-library loader from the program's "ScriptFunctions", on the project of
# testdata/make_panel_commands_project.py.
if(TARGET hmi_panel_system)
  qz_test(hmi_morvane_panel_functions_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_panel_functions_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_morvane_panel_functions_test)
    add_dependencies(hmi_morvane_panel_functions_test Morvane)
    # The generated projects are declared after this fragment.
    function(_hmi_morvane_use_test_projects)
      add_dependencies(hmi_morvane_panel_functions_test hmi_test_projects)
      target_compile_definitions(hmi_morvane_panel_functions_test PRIVATE
        QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
    endfunction()
    cmake_language(DEFER CALL _hmi_morvane_use_test_projects)
  endif()
endif()
# The alarm tests that call Morvane's alarm functions load it from the build's program folder.
foreach(_target hmi_main_frame_alarm_ack_test hmi_main_frame_alarm_display_ack_test)
  if(TARGET ${_target})
    add_dependencies(${_target} Morvane)
  endif()
endforeach()
