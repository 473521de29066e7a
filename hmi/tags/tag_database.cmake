# Tests, fuzz targets and generated files of the tag database, the tag file loading and the published tag
# list.
if(TARGET hmi_tags)
  qz_test(hmi_published_tags_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/published_tags_test.cpp
    LIBS hmi_tags platform)
  qz_test(hmi_tag_database_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_database_test.cpp LIBS hmi_tags platform)
  # Loads the tag files that tools/projgen writes at build time (every record version, the named faults).
  qz_test(hmi_tag_file_loader_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_file_loader_test.cpp
    LIBS hmi_tags hmi_base platform)
  if(TARGET hmi_tag_file_loader_test)
    target_compile_definitions(hmi_tag_file_loader_test PRIVATE
      QZ_PROJGEN_TAGS_DIR="${CMAKE_BINARY_DIR}/projgen/tags")
    add_dependencies(hmi_tag_file_loader_test projgen_tag_files)
  endif()

  qz_fuzzer(fuzz_published_tags SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/published_tags_fuzzer.cpp LIBS hmi_tags
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_published_tags)
  qz_fuzzer(fuzz_tag_file_loader SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_file_loader_fuzzer.cpp
    LIBS hmi_tags hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_tag_file_loader)

  # The 100,000-tag Tags.bin of the load benchmark (bench/hmi/tag_load_bench.cpp finds it beside bench/).
  if(QZ_BENCH)
    if(Python3_Interpreter_FOUND)
      set(_tag_load_dir ${CMAKE_BINARY_DIR}/projgen/tags-100k)
      add_custom_command(
        OUTPUT ${_tag_load_dir}/Tags.bin
        COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py
          tags-many 100000 bin ${_tag_load_dir}
        DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/tags.py ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py
        COMMENT "Tags.bin of 100,000 tags for the tag load benchmark")
      add_custom_target(hmi_tag_load_bench_file ALL DEPENDS ${_tag_load_dir}/Tags.bin)
    endif()
  endif()
endif()
