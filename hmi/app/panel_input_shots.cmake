# The panel window's gestures and sliders played through qzpanelshot: the project that
# tools/projgen/input_project.py writes (<build>/projgen/input), input scripts of presses, moves, releases and
# gestures played through the platform's inject calls, and what the panel wrote and showed.
if(TARGET qzpanelshot)
  set(QZ_INPUT_PROJECT_DIR ${CMAKE_BINARY_DIR}/projgen/input)
  qz_generated_files(${QZ_INPUT_PROJECT_DIR} OUTPUT ${QZ_INPUT_PROJECT_DIR}/root/Flash\ Storage/InputProject/Input.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/input_project.py project ${QZ_INPUT_PROJECT_DIR}/root
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/input_project.py project-no-gestures
            ${QZ_INPUT_PROJECT_DIR}/no-gestures
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/input_project.py ${CMAKE_SOURCE_DIR}/tools/projgen/panels.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/skeleton.py ${CMAKE_SOURCE_DIR}/tools/projgen/tags.py
    COMMENT "The project of the panel input shots")
  add_custom_target(hmi_panel_input_project DEPENDS ${QZ_INPUT_PROJECT_DIR}/root/Flash\ Storage/InputProject/Input.txt)

  qz_test(hmi_panel_input_shot_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_input_shot_test.cpp LIBS platform)
  if(TARGET hmi_panel_input_shot_test)
    target_compile_definitions(hmi_panel_input_shot_test PRIVATE
      QZ_INPUT_PROJECT_ROOT="${QZ_INPUT_PROJECT_DIR}/root"
      QZ_INPUT_NO_GESTURES_ROOT="${QZ_INPUT_PROJECT_DIR}/no-gestures"
      QZ_PANELSHOT="$<TARGET_FILE:qzpanelshot>")
    add_dependencies(hmi_panel_input_shot_test hmi_panel_input_project qzpanelshot)
  endif()
endif()
