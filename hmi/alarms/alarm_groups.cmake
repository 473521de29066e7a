# The alarm kinds and groups: the group test over the AlmGroup files that tools/projgen/alarm_groups.py
# writes (every record version in both forms, damaged files, their expected dumps, a language file for the
# translated words; <build>/projgen/alarm-groups), and the fuzz target of the group file reader.
if(TARGET hmi_alarms)
  file(GLOB _alarm_groups_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  set(_alarm_groups_dir ${CMAKE_BINARY_DIR}/projgen/alarm-groups)
  qz_test(hmi_alarms_group_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_group_test.cpp
    LIBS hmi_alarms hmi_objects hmi_tags hmi_base platform)
  qz_test_inputs(hmi_alarms_group_test QZ_ALARM_GROUP_SAMPLES_DIR ${_alarm_groups_dir}
    DEPENDS ${_alarm_groups_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alarm-groups
            ${_alarm_groups_dir}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py language
            ${_alarm_groups_dir}/project GROUPS --pair HI=Hoch "--pair=ALRM=Alarm aktiv"
            --pair tanks=Becken --pair Burner=Brenner.Halle)

  qz_fuzzer(fuzz_alarm_groups SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_group_fuzzer.cpp
    LIBS hmi_alarms
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_alarm_groups)
endif()

# The generator's own self-test of the group files.
if(QZ_TESTS)
  add_test(NAME projgen_alarm_groups.AlarmGroupsTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_alarm_groups
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_alarm_groups.AlarmGroupsTest PROPERTIES TIMEOUT 120
    ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
