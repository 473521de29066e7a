# Recipes and the retentive store in a main window: the recipe cases of tools/projgen/recipes.py
# (<build>/projgen/recipe-cases), saves killed in a child process, the retentive tags across two main
# windows and the generator's own reader of the store's files.
if(TARGET hmi_panel_system)
  file(GLOB _recipe_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_recipe_cases_dir ${CMAKE_BINARY_DIR}/projgen/recipe-cases)
  qz_test(hmi_main_frame_retentive_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_retentive_test.cpp
    LIBS hmi_panel_system hmi_app platform)
  qz_test_inputs(hmi_main_frame_retentive_test QZ_RECIPE_CASES_DIR ${_recipe_cases_dir}
    DEPENDS ${_recipe_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py recipe-cases ${_recipe_cases_dir})
  if(TARGET hmi_main_frame_retentive_test)
    target_compile_definitions(hmi_main_frame_retentive_test PRIVATE QZ_PROJGEN_DIR="${CMAKE_SOURCE_DIR}/tools/projgen")
  endif()
endif()
