# Touch scripts compiled by the line-script compiler, through the validation of animation records.
if(TARGET hmi_panels)
  qz_test(hmi_touch_script_compiler_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/touch_script_compiler_test.cpp
    LIBS hmi_panels hmi_expressions hmi_tags hmi_objects hmi_base platform)
endif()
