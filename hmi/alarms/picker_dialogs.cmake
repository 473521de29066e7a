# The picker dialogs through the dialog responder; the group picker over the generated sample groups and
# their language table (the inputs of hmi_alarms_group_test, <build>/projgen/alarm-groups).
if(TARGET hmi_alarms)
  qz_test(hmi_picker_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/picker_dialogs_test.cpp LIBS hmi_alarms)
  if(TARGET hmi_picker_dialogs_test AND TARGET hmi_alarms_group_test_inputs)
    add_dependencies(hmi_picker_dialogs_test hmi_alarms_group_test_inputs)
    target_compile_definitions(hmi_picker_dialogs_test PRIVATE
      QZ_ALARM_GROUP_SAMPLES_DIR="${CMAKE_BINARY_DIR}/projgen/alarm-groups")
  endif()
endif()
