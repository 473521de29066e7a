# Colours, pens, brushes, fonts and their shared tables: the fill-pattern pictures of the text catalogue and
# the tests.

# The fill-pattern bitmaps that Textpack_VEZEV.res.txt names (bitmaps 20223-20240, 20244): made beside the
# catalogue's copies, for the programs and for the tests.
set(_fill_pattern_script ${CMAKE_CURRENT_SOURCE_DIR}/fill_patterns/make_fill_patterns.py)
add_custom_command(
  OUTPUT ${QZ_BIN_DIR}/fill_patterns/ten.bmp ${CMAKE_BINARY_DIR}/tests/fill_patterns/ten.bmp
  COMMAND ${Python3_EXECUTABLE} -B ${_fill_pattern_script} ${QZ_BIN_DIR}/fill_patterns
  COMMAND ${Python3_EXECUTABLE} -B ${_fill_pattern_script} ${CMAKE_BINARY_DIR}/tests/fill_patterns
  DEPENDS ${_fill_pattern_script}
  COMMENT "Fill-pattern bitmaps of the text catalogue")
add_custom_target(hmi_fill_patterns ALL
  DEPENDS ${QZ_BIN_DIR}/fill_patterns/ten.bmp ${CMAKE_BINARY_DIR}/tests/fill_patterns/ten.bmp)

qz_test(hmi_objects_attributes_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/attributes_test.cpp
  LIBS hmi_objects hmi_base platform)
if(TARGET hmi_objects_attributes_test)
  add_dependencies(hmi_objects_attributes_test hmi_fill_patterns)
endif()

# Fuzz target of the attribute records and the GDI objects made from them; the seeds are samples of
# tools/projgen's object writer (first byte: bit 0 binary, bit 1 UTF-16 strings).
qz_fuzzer(fuzz_attribute_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/attribute_stream_fuzzer.cpp
  LIBS hmi_objects hmi_base platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_attribute_stream)
