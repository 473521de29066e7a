# The input cases of the panel-shot tool: tools/projgen (touchkey_scenes.py) writes the input panels' project and
# the cases (an input script and the lines the tool must print) at build time (<build>/projgen/touchkeys); the
# test plays every case with qzpanelshot --input on a copy of the project.
if(TARGET qzpanelshot)
  set(QZ_INPUT_CASES_DIR ${CMAKE_BINARY_DIR}/projgen/touchkeys)
  qz_generated_files(${QZ_INPUT_CASES_DIR} OUTPUT ${QZ_INPUT_CASES_DIR}/cases/cases.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py touchkey-project ${QZ_INPUT_CASES_DIR}/root
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py touchkey-cases ${QZ_INPUT_CASES_DIR}/cases
    DEPENDS ${_harness_shot_sources}
    COMMENT "Input cases of the input panels")
  add_custom_target(hmi_panel_touch_key_cases ALL DEPENDS ${QZ_INPUT_CASES_DIR}/cases/cases.txt)

  qz_test(hmi_panel_touch_keys_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_touch_keys_test.cpp LIBS platform)
  if(TARGET hmi_panel_touch_keys_test)
    target_compile_definitions(hmi_panel_touch_keys_test PRIVATE
      QZ_INPUT_CASES_DIR="${QZ_INPUT_CASES_DIR}"
      QZ_PANELSHOT="$<TARGET_FILE:qzpanelshot>")
    add_dependencies(hmi_panel_touch_keys_test hmi_panel_touch_key_cases qzpanelshot)
  endif()
endif()

# The input cases writer's own self-test.
if(QZ_TESTS)
  foreach(group RulesTest FilesTest)
    add_test(NAME projgen_touchkey_scenes.${group}
      COMMAND ${Python3_EXECUTABLE} -B -m unittest test_touchkey_scenes.${group}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
    set_tests_properties(projgen_touchkey_scenes.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()
