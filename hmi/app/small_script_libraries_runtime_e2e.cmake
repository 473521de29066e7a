# The SPC, CSV and log-file and list-box script libraries from the application's line script of the real Runtime program,
# and the same calls from a line script and from a host script through the function manager, the tags they
# stored read by value_road_peer.
qz_test(hmi_small_script_libraries_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/small_script_libraries_runtime_e2e_test.cpp
  LIBS hmi_app platform PROPERTIES TIMEOUT 180)
if(TARGET hmi_small_script_libraries_runtime_e2e_test)
  # (scripts/ comes after hmi/: the components' targets are named, not tested for.)
  add_dependencies(hmi_small_script_libraries_runtime_e2e_test Runtime Morvane Kestrune Tavrin Wembral
    value_road_peer OTXScriptHost Orrisel Pallact vbscript regsvr32)
  target_compile_definitions(hmi_small_script_libraries_runtime_e2e_test PRIVATE
    QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>" QZ_PYTHON="${Python3_EXECUTABLE}")
  function(_hmi_small_script_libraries_e2e_use_test_projects)
    add_dependencies(hmi_small_script_libraries_runtime_e2e_test hmi_test_projects)
    target_compile_definitions(hmi_small_script_libraries_runtime_e2e_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
  endfunction()
  cmake_language(DEFER CALL _hmi_small_script_libraries_e2e_use_test_projects)
endif()
