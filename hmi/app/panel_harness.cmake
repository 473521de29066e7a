# The panel harness: the panel-shot tool qzpanelshot (a generated panel opened in a real panel window on the
# headless screen, written to PNG), the shots of the harness panel that tools/projgen writes with their pixel
# rules (<build>/projgen/harness), the test that takes every shot and compares it with its golden picture
# (hmi/app/testdata/golden) and its rules, and the main-road test (a tag change through the main window's
# tick to the screen). QZ_UPDATE_GOLDEN=1 in the harness test's environment writes the golden pictures anew
# (look at each before keeping it).

if(TARGET hmi_panel_system)
  add_executable(qzpanelshot ${CMAKE_CURRENT_SOURCE_DIR}/qzpanelshot_main.cpp)
  target_link_libraries(qzpanelshot PRIVATE hmi_panel_shot hmi_panel_system hmi_panels hmi_app platform)
  # The program's own string resources (font face and fill-pattern names) as Runtime has them, beside it.
  add_custom_command(TARGET qzpanelshot POST_BUILD
    COMMAND ${CMAKE_COMMAND} -E copy_if_different ${CMAKE_CURRENT_SOURCE_DIR}/Runtime.res.txt
            $<TARGET_FILE_DIR:qzpanelshot>/qzpanelshot.res.txt)

  set(QZ_HARNESS_SHOTS_DIR ${CMAKE_BINARY_DIR}/projgen/harness)
  file(GLOB _harness_shot_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_generated_files(${QZ_HARNESS_SHOTS_DIR} OUTPUT ${QZ_HARNESS_SHOTS_DIR}/shots.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py harness-shots ${QZ_HARNESS_SHOTS_DIR}
    DEPENDS ${_harness_shot_sources}
    COMMENT "Shots of the harness panel")
  add_custom_target(hmi_panel_harness_shots ALL DEPENDS ${QZ_HARNESS_SHOTS_DIR}/shots.txt)

  qz_test(hmi_panel_harness_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_harness_test.cpp LIBS platform)
  if(TARGET hmi_panel_harness_test)
    target_compile_definitions(hmi_panel_harness_test PRIVATE
      QZ_HARNESS_SHOTS_DIR="${QZ_HARNESS_SHOTS_DIR}"
      QZ_HARNESS_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata/golden"
      QZ_PANELSHOT="$<TARGET_FILE:qzpanelshot>")
    add_dependencies(hmi_panel_harness_test hmi_panel_harness_shots qzpanelshot)
  endif()

  qz_test(hmi_panel_main_road_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_main_road_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app platform)
  if(TARGET hmi_panel_main_road_test)
    target_compile_definitions(hmi_panel_main_road_test PRIVATE QZ_HARNESS_SHOTS_DIR="${QZ_HARNESS_SHOTS_DIR}")
    add_dependencies(hmi_panel_main_road_test hmi_panel_harness_shots)
  endif()
endif()

# The harness panel writer's own self-test.
if(QZ_TESTS)
  foreach(group HarnessProjectTest AnimationModelTest ChartModelTest LookupModelTest ShotTest AlarmModelTest)
    add_test(NAME projgen_panel_scenes.${group}
      COMMAND ${Python3_EXECUTABLE} -B -m unittest test_panel_scenes.${group}
      WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
    set_tests_properties(projgen_panel_scenes.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()

# The alarm simulation: qzalarmsim plays value scripts through a main window's store and write paths on the
# project that tools/projgen writes (alarm-sim), and each script's output is compared with its golden output
# (hmi/app/testdata/alarmsim: SCRIPT.txt and SCRIPT.golden), and with the lines that the alarm model of
# tools/projgen works out from the script.
if(TARGET hmi_panel_system)
  add_executable(qzalarmsim ${CMAKE_CURRENT_SOURCE_DIR}/qzalarmsim_main.cpp)
  target_link_libraries(qzalarmsim PRIVATE hmi_alarm_sim hmi_panel_system hmi_panels hmi_app platform)
  set_target_properties(qzalarmsim PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)
  set(_alarm_sim_root ${CMAKE_BINARY_DIR}/projgen/alarm-sim)
  file(GLOB _alarm_sim_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_generated_files(${_alarm_sim_root} OUTPUT ${_alarm_sim_root}/stamp
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alarm-sim ${_alarm_sim_root}
    DEPENDS ${_alarm_sim_projgen}
    COMMENT "The alarm simulation project")
  add_custom_target(hmi_alarm_sim_project ALL DEPENDS ${_alarm_sim_root}/stamp)
  if(QZ_TESTS)
    file(GLOB _alarm_sim_scripts CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/alarmsim/*.txt)
    foreach(_script ${_alarm_sim_scripts})
      get_filename_component(_case ${_script} NAME_WE)
      string(REGEX REPLACE "\\.txt$" ".golden" _golden ${_script})
      add_test(NAME hmi_qzalarmsim_${_case}
        COMMAND sh -c "\"$1\" --panel-root \"$2\" --project '\\\\Flash Storage\\\\AlarmSim\\\\' \"$3\" | diff -u \"$4\" -"
                qzalarmsim $<TARGET_FILE:qzalarmsim> ${_alarm_sim_root} ${_script} ${_golden})
      # The same script against the alarm model of tools/projgen (alarm_sim_model.py, worked out from the alarm
      # rules, not from the program): a golden rewritten from a faulty program still fails here.
      add_test(NAME hmi_qzalarmsim_${_case}_model
        COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/alarm_sim_model.py --check
                --program $<TARGET_FILE:qzalarmsim> --panel-root ${_alarm_sim_root} ${_script})
      set_tests_properties(hmi_qzalarmsim_${_case}_model PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
    endforeach()
  endif()
endif()
