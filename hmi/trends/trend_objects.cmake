# The trend objects (10239, 10246) and their drawing: screen objects read from panel files, whose window
# header is the panels' record.
if(TARGET hmi_trends)
  target_link_libraries(hmi_trends PUBLIC hmi_panels hmi_objects)
endif()
if(TARGET hmi_trends)
  file(GLOB _trend_object_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_trend_object_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_object_test.cpp
    LIBS hmi_trends hmi_panels hmi_objects hmi_base platform)
  qz_test_inputs(hmi_trend_object_test QZ_TREND_OBJECT_SAMPLES ${CMAKE_BINARY_DIR}/projgen/trend_objects
    DEPENDS ${_trend_object_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py trend-object-samples
      ${CMAKE_BINARY_DIR}/projgen/trend_objects)
endif()
if(TARGET hmi_trends)
  # The plot drawn at 800 x 600 against pixel rules and its golden picture, and the render tool qzrender drawing
  # the trend window over the trend scene's object (QZ_UPDATE_GOLDEN=1 writes the golden pictures).
  qz_test(hmi_trend_plot_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_plot_test.cpp
    LIBS hmi_trends hmi_objects hmi_base platform)
  if(TARGET hmi_trend_plot_test)
    target_compile_definitions(hmi_trend_plot_test PRIVATE
      QZ_TREND_GOLDEN_DIR="${CMAKE_CURRENT_SOURCE_DIR}/testdata/golden")
    # The render tool on the trend scene (gen_project.py trend-scene); qzrender is made in hmi/app.
    file(GLOB _trend_scene_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
    qz_test_inputs(hmi_trend_plot_test QZ_TREND_SCENE_DIR ${CMAKE_BINARY_DIR}/projgen/trend_scene
      DEPENDS ${_trend_scene_generator}
      COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py trend-scene
        ${CMAKE_BINARY_DIR}/projgen/trend_scene)
    add_dependencies(hmi_trend_plot_test qzrender)
  endif()
endif()
if(TARGET hmi_trends)
  # The seeds: the generator's trend records (trend-object-samples), each behind its selector byte.
  qz_fuzzer(fuzz_trend_object_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trend_object_fuzzer.cpp
    LIBS hmi_trends hmi_objects hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_trend_object_record)
endif()
# The trend scene writer's own self-test.
if(QZ_TESTS)
  add_test(NAME projgen_render_scenes.TrendSceneTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_render_scenes.TrendSceneTest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_render_scenes.TrendSceneTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
