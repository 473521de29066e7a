# Runtime's trend windows end to end: the Runtime program on the project of testdata/make_trend_project.py,
# hidden with the screen's periodic snapshots, its tags written by value_road_peer (hmi/io), the trend
# commands sent by the panel's scripts through the main script library (qzwin's are refused).
if(TARGET hmi_trends)
  qz_test(hmi_trends_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/trends_runtime_e2e_test.cpp
    LIBS hmi_app platform PROPERTIES TIMEOUT 120)
  if(TARGET hmi_trends_runtime_e2e_test)
    add_dependencies(hmi_trends_runtime_e2e_test Runtime value_road_peer qzwin hmi_test_projects)
    target_compile_definitions(hmi_trends_runtime_e2e_test PRIVATE
      QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>" QZ_QZWIN="$<TARGET_FILE:qzwin>"
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
