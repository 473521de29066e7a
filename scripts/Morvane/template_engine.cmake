# The template engine's scan and seek-offset files and the template tags' attribute parser, on their own.
qz_test(morvane_template_engine_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/template_engine_test.cpp LIBS morvane_library)
if(TARGET morvane_template_engine_test)
  target_include_directories(morvane_template_engine_test PRIVATE ${CMAKE_SOURCE_DIR})
endif()

# The fuzz targets of the template scanner and of the tag-attribute parser, seeded with the tests' templates.
qz_fuzzer(fuzz_template_scan SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/template_scan_fuzzer.cpp LIBS morvane_library
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_template_scan)
qz_fuzzer(fuzz_tag_attributes SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_attributes_fuzzer.cpp LIBS morvane_library
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_tag_attributes)
