# Translated texts and language files: the reader's and the translation's tests over language files that
# tools/projgen writes (independently of the reader here), the generator's own self-test, and the fuzz
# target of the reader.

set(_language_samples_dir ${CMAKE_BINARY_DIR}/projgen/languages)
set(_projgen_dir ${CMAKE_SOURCE_DIR}/tools/projgen)
qz_generated_files(${_language_samples_dir} OUTPUT ${_language_samples_dir}/index.txt
  COMMAND ${Python3_EXECUTABLE} -B ${_projgen_dir}/gen_project.py languages-samples ${_language_samples_dir}
  DEPENDS ${_projgen_dir}/languages.py ${_projgen_dir}/gen_project.py
  COMMENT "Language files of the translation tests")
add_custom_target(hmi_language_samples ALL DEPENDS ${_language_samples_dir}/index.txt)

qz_test(hmi_objects_translation_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/translated_text_test.cpp
  LIBS hmi_objects hmi_base platform)
if(TARGET hmi_objects_translation_test)
  target_compile_definitions(hmi_objects_translation_test PRIVATE QZ_LANGUAGE_SAMPLES_DIR="${_language_samples_dir}")
  add_dependencies(hmi_objects_translation_test hmi_language_samples)
endif()

if(QZ_TESTS)
  foreach(group LanguageFileTest LanguageCliTest)
    add_test(NAME projgen_languages.${group}
      COMMAND ${Python3_EXECUTABLE} -B -m unittest test_languages.${group}
      WORKING_DIRECTORY ${_projgen_dir})
    set_tests_properties(projgen_languages.${group} PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
  endforeach()
endif()

# Fuzz target of the language file reader; the seeds are the tests' language files.
qz_fuzzer(fuzz_language_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/language_file_fuzzer.cpp
  LIBS hmi_objects hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_language_file)
