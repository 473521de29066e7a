# The panel files: panel records, the panel-file reader, the panel-dump tool qzpaneldump and the fuzz
# target of the reader. The tests read the sample panels that tools/projgen/panels.py writes at build time.
if(TARGET hmi_panels)
  add_executable(qzpaneldump ${CMAKE_CURRENT_SOURCE_DIR}/qzpaneldump_main.cpp)
  target_link_libraries(qzpaneldump PRIVATE hmi_panels platform_cli)
  set_target_properties(qzpaneldump PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/bin)

  set(_panel_samples_dir ${CMAKE_BINARY_DIR}/panel_samples)
  qz_generated_files(${_panel_samples_dir} OUTPUT ${_panel_samples_dir}/index.stamp
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py panel-samples ${_panel_samples_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/panels.py ${CMAKE_SOURCE_DIR}/tools/projgen/animations.py
            ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "Writing the sample panel files")
  add_custom_target(hmi_panel_samples DEPENDS ${_panel_samples_dir}/index.stamp)
endif()

if(TARGET hmi_panels)
  qz_fuzzer(fuzz_panel_file SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_file_fuzzer.cpp
    LIBS hmi_panels
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_panel_file)
endif()

if(TARGET hmi_panels AND QZ_TESTS)
  # The writer's own self-test, and the dump tool against the generator's expected dumps (both forms).
  add_test(NAME hmi_panels_projgen_writer_test
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_panels
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  foreach(_sample basic lists dropped)
    foreach(_form txt bin)
      add_test(NAME hmi_qzpaneldump_${_sample}_${_form}
        COMMAND sh -c "$<TARGET_FILE:qzpaneldump> \"$1\" | diff -u \"$2\" -" qzpaneldump
                ${_panel_samples_dir}/${_sample}.${_form} ${_panel_samples_dir}/${_sample}.dump)
    endforeach()
  endforeach()
  add_test(NAME hmi_qzpaneldump_refuses_a_damaged_file
    COMMAND sh -c "head -c 100 \"$1\" > \"$2\" && ! $<TARGET_FILE:qzpaneldump> \"$2\" >/dev/null 2>&1" qzpaneldump
            ${_panel_samples_dir}/basic.bin ${CMAKE_CURRENT_BINARY_DIR}/CUT.BIN)
endif()
