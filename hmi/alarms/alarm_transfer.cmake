# The alarm records of remote clients: transfer records and the alarm definition list, against the independent
# struct reader and the sample records of tools/projgen/alarm_transfer.py (<build>/projgen/alarm-transfer);
# the fuzz target of the reader of client records.
if(TARGET hmi_alarms)
  set(_alarm_transfer_dir ${CMAKE_BINARY_DIR}/projgen/alarm-transfer)
  qz_test(hmi_alarm_transfer_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_transfer_test.cpp LIBS hmi_alarms)
  qz_test_inputs(hmi_alarm_transfer_test QZ_ALARM_TRANSFER_DIR ${_alarm_transfer_dir}
    DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/alarm_transfer.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alarm-transfer-samples ${_alarm_transfer_dir})
  qz_fuzzer(fuzz_alarm_transfer SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_transfer_fuzzer.cpp
    LIBS hmi_alarms
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_alarm_transfer)
endif()
if(QZ_TESTS)
  add_test(NAME projgen_alarm_transfer.AlarmTransferTest
    COMMAND ${Python3_EXECUTABLE} -B -m unittest test_alarm_transfer
    WORKING_DIRECTORY ${CMAKE_SOURCE_DIR}/tools/projgen)
  set_tests_properties(projgen_alarm_transfer.AlarmTransferTest PROPERTIES TIMEOUT 120 ENVIRONMENT PYTHONDONTWRITEBYTECODE=1)
endif()
