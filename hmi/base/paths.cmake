# Tests of the program and project paths, the command line and the project folder utilities, and the fuzz
# target of the main window's saved geometry (Geometry.txt).
qz_test(hmi_core_paths_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/paths_test.cpp LIBS hmi_base platform)
qz_test(hmi_core_command_line_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/command_line_test.cpp LIBS hmi_base platform)
qz_test(hmi_core_project_folder_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_folder_test.cpp
  LIBS hmi_base platform)
qz_fuzzer(fuzz_window_geometry SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_geometry_fuzzer.cpp
  LIBS hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_window_geometry)
