# The panel window and the panel system on the headless screen: real windows over a main window whose
# panel list uses CPanelSystem, on a project that testdata/make_panel_window_project.py writes below each
# test's panel root with tools/projgen's record writers.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_window_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_window_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
  if(TARGET hmi_panel_window_test)
    add_dependencies(hmi_panel_window_test Morvane)  # ChangeBitmap of the script library
  endif()
endif()

# The project data lists through the main window and CPanelSystem (the lists of tools/projgen/project_data.py).
if(TARGET hmi_panel_system)
  qz_test(hmi_project_data_host_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/project_data_host_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_objects hmi_tags hmi_base platform)
  file(GLOB _project_data_host_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test_inputs(hmi_project_data_host_test QZ_PROJECT_DATA_DIR ${CMAKE_BINARY_DIR}/projgen/project-data-host
    DEPENDS ${_project_data_host_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py project-data
            ${CMAKE_BINARY_DIR}/projgen/project-data-host)
endif()
