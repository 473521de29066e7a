# Tests of the text objects and the text layout.
if(TARGET hmi_objects)
  qz_test(hmi_objects_texts_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/text_layout_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/text_object_test.cpp
    LIBS hmi_objects hmi_base platform)
endif()
