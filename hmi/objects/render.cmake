# The render tool qzrender (object stream in, PNG out; its body is render_tool.cpp, its main with the trends'
# addition hmi/app/qzrender_main.cpp), the scenes that tools/projgen writes for it, and the test that draws
# every scene and compares it with its golden picture (hmi/objects/testdata/golden) and with the scene's
# pixel rules. QZ_UPDATE_GOLDEN=1 in the test's environment writes the golden pictures anew (look at each
# before keeping it).

if(TARGET hmi_objects)
  # The scenes: <build>/projgen/scenes/<scene>.txt, .bin, -u16.bin, .checks, and scenes.txt. The repaint
  # benchmark reads its panel (bench_panel.bin) from there too.
  set(QZ_RENDER_SCENES_DIR ${CMAKE_BINARY_DIR}/projgen/scenes)
  file(GLOB _render_scene_sources CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_generated_files(${QZ_RENDER_SCENES_DIR} OUTPUT ${QZ_RENDER_SCENES_DIR}/scenes.txt
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py scenes ${QZ_RENDER_SCENES_DIR}
    DEPENDS ${_render_scene_sources}
    COMMENT "Scenes of the render tool")
  add_custom_target(hmi_render_scenes ALL DEPENDS ${QZ_RENDER_SCENES_DIR}/scenes.txt)

  qz_test(hmi_objects_render_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/render_golden_test.cpp
    LIBS hmi_objects hmi_base platform)
  if(TARGET hmi_objects_render_test)
    target_compile_definitions(hmi_objects_render_test PRIVATE
      QZ_RENDER_SCENES_DIR="${QZ_RENDER_SCENES_DIR}"
      QZ_RENDER_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata/golden")
    add_dependencies(hmi_objects_render_test hmi_render_scenes qzrender)
    if(TARGET hmi_fill_patterns)
      add_dependencies(hmi_objects_render_test hmi_fill_patterns)
    endif()
  endif()
endif()

# The scene writer's own self-test.
if(QZ_TESTS)
  add_test(NAME projgen_render_scenes.SceneFilesTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_render_scenes.SceneFilesTest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_render_scenes.SceneFilesTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
