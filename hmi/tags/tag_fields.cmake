# Tests of the tag's sub-fields by field code and of its alarm-state records.
qz_test(hmi_tag_alarm_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_alarm_test.cpp LIBS hmi_tags)
qz_test(hmi_tag_fields_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_fields_test.cpp LIBS hmi_tags)
