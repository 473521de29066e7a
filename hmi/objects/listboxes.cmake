# Tests of the list and combo box objects and their run-time window. The sorted box of the panel file comes
# from tools/projgen's object samples (forms.cmake makes them); the XML state is checked with xmllint.
if(TARGET hmi_objects)
  qz_test(hmi_objects_list_box_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/list_box_test.cpp
    LIBS hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_objects_list_box_test)
    target_compile_definitions(hmi_objects_list_box_test PRIVATE QZ_OBJECT_SAMPLES_DIR="${CMAKE_BINARY_DIR}/projgen/objects")
    add_dependencies(hmi_objects_list_box_test hmi_object_samples)
  endif()
endif()
