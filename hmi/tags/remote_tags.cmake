# The other panels' tags: the test over the project that tools/projgen/remote_tags.py writes (alias files,
# Network.txt, Tags.bin and the table the generator expects after the placeholders), and the fuzz target of
# the update-record parser.
if(TARGET hmi_tags)
  file(GLOB _remote_tags_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_remote_tags_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_tags_test.cpp LIBS hmi_tags platform)
  qz_test_inputs(hmi_remote_tags_test QZ_REMOTE_TAGS_DIR ${CMAKE_BINARY_DIR}/projgen/remote-tags
    DEPENDS ${_remote_tags_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/remote_tags.py
            ${CMAKE_BINARY_DIR}/projgen/remote-tags)
  qz_fuzzer(fuzz_network_updates SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/remote_tags_fuzzer.cpp LIBS hmi_tags
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_network_updates)
endif()
