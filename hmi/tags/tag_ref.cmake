# Tests of the tag references of data-bound objects.
if(TARGET hmi_tags)
  qz_test(hmi_tag_ref_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_ref_test.cpp LIBS hmi_tags hmi_base platform)
endif()
