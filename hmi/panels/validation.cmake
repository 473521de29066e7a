# Validation of animation records and the configuration error log, and the panel window's helpers.
# testdata/make_validation_fixture.py writes the seeded fixture with the panel generator's record writer
# (tools/projgen/animations.py) and the expectations by hand; hmi_panels_validation_test validates every
# record of it.
if(TARGET hmi_panels)
  set(_validation_fixture_dir ${CMAKE_BINARY_DIR}/projgen/validation)
  qz_generated_files(${_validation_fixture_dir} OUTPUT ${_validation_fixture_dir}/cases.txt ${_validation_fixture_dir}/records.bin
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_validation_fixture.py
            ${_validation_fixture_dir}
    DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/testdata/make_validation_fixture.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "Seeded fixture of the animation validation")
  add_custom_target(hmi_validation_fixture DEPENDS ${_validation_fixture_dir}/cases.txt)

  qz_test(hmi_panels_validation_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/animation_validation_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
  if(TARGET hmi_panels_validation_test)
    add_dependencies(hmi_panels_validation_test hmi_validation_fixture)
    target_compile_definitions(hmi_panels_validation_test PRIVATE
      QZ_VALIDATION_FIXTURE_DIR="${_validation_fixture_dir}")
  endif()
endif()

if(TARGET hmi_panels)
  qz_test(hmi_panels_helpers_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_helpers_test.cpp
    LIBS hmi_panels hmi_objects hmi_base platform)
endif()
