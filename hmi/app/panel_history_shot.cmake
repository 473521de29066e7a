# qzpanelshot of a historical trend in playback with its cursor shown: the demo project's panel History over
# a day of Tank_Level that tools/datalog writes (testdata/make_history_shot.py, into <build>/projgen/history-shot),
# compared with its golden picture (testdata/history_shot.png) and pixel rules worked out from the records.
if(TARGET qzpanelshot)
  qz_test(hmi_history_shot_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/history_shot_test.cpp LIBS platform)
  if(TARGET hmi_history_shot_test)
    file(GLOB _history_shot_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py
         ${CMAKE_SOURCE_DIR}/tools/datalog/*.py)
    qz_test_inputs(hmi_history_shot_test QZ_HISTORY_SHOT_DIR ${CMAKE_BINARY_DIR}/projgen/history-shot
      DEPENDS ${_history_shot_generator} ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_history_shot.py
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_history_shot.py
        ${CMAKE_BINARY_DIR}/projgen/history-shot)
    target_compile_definitions(hmi_history_shot_test PRIVATE
      QZ_HISTORY_SHOT_GOLDEN="${CMAKE_CURRENT_SOURCE_DIR}/testdata/history_shot.png"
      QZ_PANELSHOT="$<TARGET_FILE:qzpanelshot>")
    add_dependencies(hmi_history_shot_test qzpanelshot)
  endif()
endif()
