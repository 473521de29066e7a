# Tests and fuzz target of the object model: the root, rectangles and drawables, groups, object streams
# and factories, and arrays. The fuzz target's seeds are the streams of object_stream_test (run it with
# QZ_OBJECT_STREAM_SEEDS=<folder> to write them again).
if(TARGET hmi_objects)
  qz_test(hmi_objects_model_test
    SOURCES
      ${CMAKE_CURRENT_SOURCE_DIR}/graphic_object_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/group_object_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/object_stream_test.cpp
      ${CMAKE_CURRENT_SOURCE_DIR}/graphic_array_test.cpp
    LIBS hmi_objects hmi_base platform)
  qz_fuzzer(fuzz_object_stream SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/object_stream_fuzzer.cpp
    LIBS hmi_objects hmi_base platform
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_object_stream)
endif()
