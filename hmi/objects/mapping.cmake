# Tests of coordinate mappings and their templates, attribute sets and drawing documents.
if(TARGET hmi_objects)
  qz_test(hmi_objects_mapping_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/mapping_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/attribute_set_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/graphic_document_test.cpp
    LIBS hmi_objects hmi_base platform)
  if(TARGET hmi_objects_mapping_test AND TARGET hmi_fill_patterns)
    # Pattern brushes load their bitmaps from the text catalogue's copies beside the tests.
    add_dependencies(hmi_objects_mapping_test hmi_fill_patterns)
  endif()
endif()

# The named cursors of the text catalogue (cursors 20241-20243), made beside the catalogue's copies for the
# programs and for the tests.
set(_cursor_script ${CMAKE_CURRENT_SOURCE_DIR}/cursors/make_cursors.py)
add_custom_command(
  OUTPUT ${QZ_BIN_DIR}/cursors/finger.png ${CMAKE_BINARY_DIR}/tests/cursors/finger.png
  COMMAND ${Python3_EXECUTABLE} -B ${_cursor_script} ${QZ_BIN_DIR}/cursors
  COMMAND ${Python3_EXECUTABLE} -B ${_cursor_script} ${CMAKE_BINARY_DIR}/tests/cursors
  DEPENDS ${_cursor_script}
  COMMENT "Named cursors of the text catalogue")
add_custom_target(hmi_cursors ALL DEPENDS ${QZ_BIN_DIR}/cursors/finger.png ${CMAKE_BINARY_DIR}/tests/cursors/finger.png)
if(TARGET hmi_objects_mapping_test)
  add_dependencies(hmi_objects_mapping_test hmi_cursors)
endif()
