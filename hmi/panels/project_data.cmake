# The project data lists: the loader's test over the lists that tools/projgen/project_data.py writes (every
# kind, the refused files and their expected dumps, <build>/projgen/project-data), and the fuzz target of
# the data-list reader.
if(TARGET hmi_panels)
  file(GLOB _project_data_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_project_data_dir ${CMAKE_BINARY_DIR}/projgen/project-data)
  qz_test(hmi_panels_project_data_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_data_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
  qz_test_inputs(hmi_panels_project_data_test QZ_PROJECT_DATA_DIR ${_project_data_dir}
    DEPENDS ${_project_data_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py project-data
            ${_project_data_dir})

  qz_fuzzer(fuzz_project_data SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_data_fuzzer.cpp
    LIBS hmi_panels
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_project_data)
endif()

# The generator's own self-test of the data lists.
if(QZ_TESTS)
  add_test(NAME projgen_project_data.ProjectDataTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_project_data
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_project_data.ProjectDataTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
