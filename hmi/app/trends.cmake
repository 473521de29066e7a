# The trend members and messages of a main window (the stores, the commands by name, the trend windows'
# registration, the timer messages) on a generated project (hmi/app/test_projects.cmake).
if(TARGET hmi_trends)
  qz_test(hmi_main_frame_trends_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_trends_test.cpp
    LIBS hmi_app hmi_trends platform)
  if(TARGET hmi_main_frame_trends_test)
    add_dependencies(hmi_main_frame_trends_test hmi_test_projects)
    target_compile_definitions(hmi_main_frame_trends_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
# A historical trend window with a real main window.
if(TARGET hmi_trends)
  qz_test(hmi_historical_trend_frame_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/historical_trend_frame_test.cpp
    LIBS hmi_app hmi_trends platform)
  if(TARGET hmi_historical_trend_frame_test)
    add_dependencies(hmi_historical_trend_frame_test hmi_test_projects)
    target_compile_definitions(hmi_historical_trend_frame_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
  endif()
endif()
