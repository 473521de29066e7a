# The node directory of the alias files: the test over the files that tools/projgen/panel_network.py writes
# (<build>/projgen/alias-files: both forms and damaged files, each with the generator's dump), and the fuzz
# target of the alias file reader.
if(TARGET hmi_tags)
  file(GLOB _alias_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_node_directory_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/node_directory_test.cpp LIBS hmi_tags platform)
  qz_test_inputs(hmi_node_directory_test QZ_ALIAS_FILES_DIR ${CMAKE_BINARY_DIR}/projgen/alias-files
    DEPENDS ${_alias_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alias-files
            ${CMAKE_BINARY_DIR}/projgen/alias-files)
  qz_fuzzer(fuzz_alias_files SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/node_directory_fuzzer.cpp LIBS hmi_tags
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_alias_files)
endif()

# The generator's own self-test of the panel network's files.
if(QZ_TESTS)
  add_test(NAME projgen_panel_network.PanelNetworkTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_panel_network
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_panel_network.PanelNetworkTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
