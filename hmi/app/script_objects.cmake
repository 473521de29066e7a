# The host scripts' object model (function managers, tag objects, named items of both clients) over
# stand-ins of the script components' classes registered in the test's own process.
qz_test(hmi_main_frame_script_objects_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_objects_test.cpp
  LIBS hmi_app platform)
