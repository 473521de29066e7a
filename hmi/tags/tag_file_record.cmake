# Tests and fuzz target of the tag file record (CTag::Read / ReadRecord / Write). The tests read the tag
# files that tools/projgen writes at build time into ${CMAKE_BINARY_DIR}/projgen/tags, with their dumps.
if(TARGET hmi_tags)
  qz_test(hmi_tag_file_record_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_file_record_test.cpp
    LIBS hmi_tags hmi_base platform)
  if(TARGET hmi_tag_file_record_test)
    target_compile_definitions(hmi_tag_file_record_test PRIVATE
      QZ_PROJGEN_TAGS_DIR="${CMAKE_BINARY_DIR}/projgen/tags")
    add_dependencies(hmi_tag_file_record_test projgen_tag_files)
  endif()
  qz_fuzzer(fuzz_tag_file_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_file_record_fuzzer.cpp
    LIBS hmi_tags hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_tag_file_record)
endif()
