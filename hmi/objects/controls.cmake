# Tests of the control objects (buttons, ActiveX placeholders) and of the table-lookup object.
if(TARGET hmi_objects)
  qz_test(hmi_objects_controls_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/control_objects_test.cpp
    LIBS hmi_objects hmi_tags hmi_base platform)
endif()
