# The tag writes end to end: the Runtime program on a project written by tools/projgen, its tags written
# and read from another process through the point-exchange map by value_road_peer (hmi/io).
qz_test(hmi_main_frame_writes_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_writes_e2e_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_writes_e2e_test)
  add_dependencies(hmi_main_frame_writes_e2e_test Runtime value_road_peer)
  target_compile_definitions(hmi_main_frame_writes_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
endif()
