# Tests of the tag record, its text value and aliases, its dependant list and its value history.
qz_test(hmi_tag_record_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/tag_dependants_test.cpp
  LIBS hmi_tags)
