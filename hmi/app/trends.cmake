# The trend members and messages of a main window (the stores, the commands by name, the trend windows'
# registration, the timer messages) on a generated project (hmi/app/test_projects.cmake), and a historical
# trend window with a real main window.
if(TARGET hmi_trends)
  foreach(_test main_frame_trends historical_trend_frame)
    qz_test(hmi_${_test}_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/${_test}_test.cpp
      LIBS hmi_app hmi_trends platform)
    if(TARGET hmi_${_test}_test)
      add_dependencies(hmi_${_test}_test hmi_test_projects)
      target_compile_definitions(hmi_${_test}_test PRIVATE
        QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
    endif()
  endforeach()
endif()
