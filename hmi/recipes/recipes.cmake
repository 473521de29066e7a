# The recipe reader's fuzz target (the recipes in a main window: hmi/app/retentive.cmake).
qz_fuzzer(fuzz_recipe SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/recipe_fuzzer.cpp LIBS hmi_recipes
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_recipe)
