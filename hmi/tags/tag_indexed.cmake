# Indexed (array) tags: tables of element resolution and the binding of the generated tag file.
if(TARGET hmi_tags)
  qz_test(hmi_tag_indexed_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_indexed_test.cpp LIBS hmi_tags hmi_base platform)
  if(TARGET hmi_tag_indexed_test)
    target_compile_definitions(hmi_tag_indexed_test PRIVATE QZ_PROJGEN_TAGS_DIR="${CMAKE_BINARY_DIR}/projgen/tags")
    add_dependencies(hmi_tag_indexed_test projgen_tag_files)
  endif()
endif()
