# The host scripts' object model (function managers, tag objects, named items of both clients) over
# stand-ins of the script components' classes registered in the test's own process.
qz_test(hmi_main_frame_script_objects_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_objects_test.cpp
  LIBS hmi_app platform)
# End to end: Runtime with the script host on, the real components and the main script-function library, on
# the project of testdata/make_script_objects_project.py; value_road_peer reads and writes its tags.
qz_test(hmi_main_frame_script_objects_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_script_objects_e2e_test.cpp
  LIBS hmi_app platform PROPERTIES TIMEOUT 180)
if(TARGET hmi_main_frame_script_objects_e2e_test)
  # (scripts/ comes after hmi/: the components' targets are named, not tested for.)
  add_dependencies(hmi_main_frame_script_objects_e2e_test Runtime value_road_peer Morvane OTXScriptHost Orrisel
    Pallact vbscript regsvr32)
  target_compile_definitions(hmi_main_frame_script_objects_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
endif()
