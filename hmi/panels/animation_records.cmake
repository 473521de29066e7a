# Animation records: tools/projgen/animations.py writes a record of every version and every kind in the text,
# 8-bit binary and UTF-16 binary forms, with the state a reader must keep, independently of the reader here;
# hmi_panels_animation_records_test reads every form and compares.

set(_animation_samples_dir ${CMAKE_BINARY_DIR}/projgen/animations)
qz_generated_files(${_animation_samples_dir} OUTPUT ${_animation_samples_dir}/index.txt
  COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py samples ${_animation_samples_dir}
  DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
          ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py
  COMMENT "Animation record samples in every form")
add_custom_target(hmi_animation_samples ALL DEPENDS ${_animation_samples_dir}/index.txt)

# The test builds the record's source itself so that it does not depend on the rest of the panels library.
qz_test(hmi_panels_animation_records_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_record_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/animation_record.cpp
  LIBS hmi_expressions hmi_tags hmi_base platform)
if(TARGET hmi_panels_animation_records_test)
  target_compile_definitions(hmi_panels_animation_records_test PRIVATE
    QZ_ANIMATION_SAMPLES_DIR="${_animation_samples_dir}")
  add_dependencies(hmi_panels_animation_records_test hmi_animation_samples)
endif()

qz_fuzzer(hmi_animation_record_fuzzer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_record_fuzzer.cpp ${CMAKE_CURRENT_SOURCE_DIR}/animation_record.cpp
  LIBS hmi_expressions hmi_tags hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/animation_record)

if(QZ_TESTS)
  add_test(NAME projgen_animations.AnimationWriterTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_animations.AnimationWriterTest
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_animations.AnimationWriterTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
