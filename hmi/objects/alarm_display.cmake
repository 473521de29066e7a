# The alarm display object (10237): its records in every configuration version come from
# tools/projgen/objects.py (alarm-display-samples) with the fields a reader keeps; a fuzz target reads them.
if(TARGET hmi_objects)
  set(_alarm_display_samples ${CMAKE_BINARY_DIR}/projgen/alarm_displays)
  qz_generated_files(${_alarm_display_samples} OUTPUT ${_alarm_display_samples}/stamp
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alarm-display-samples ${_alarm_display_samples}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/objects.py
    COMMENT "Writing the alarm display records")
  add_custom_target(hmi_alarm_display_samples DEPENDS ${_alarm_display_samples}/stamp)
  qz_test(hmi_objects_alarm_display_object_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_object_test.cpp
    LIBS hmi_objects hmi_base platform)
  if(TARGET hmi_objects_alarm_display_object_test)
    target_compile_definitions(hmi_objects_alarm_display_object_test PRIVATE
      QZ_ALARM_DISPLAY_SAMPLES="${_alarm_display_samples}")
    add_dependencies(hmi_objects_alarm_display_object_test hmi_alarm_display_samples)
  endif()
  qz_fuzzer(fuzz_alarm_display_record SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_display_fuzzer.cpp
    LIBS hmi_objects
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_alarm_display_record)
endif()
