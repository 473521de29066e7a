# The run-time window factory of the list and combo box objects.
if(TARGET hmi_panels)
  qz_test(hmi_panels_list_box_windows_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/list_box_window_factory_test.cpp
    LIBS hmi_panels hmi_objects hmi_tags hmi_base platform)
endif()
