# The panel network's alarm side: Network.txt of every version (tools/projgen/panel_network.py, written into
# <build>/projgen/network-files), the start-up steps on the group list, and the point-link table.
if(TARGET hmi_alarms)
  file(GLOB _panel_network_projgen CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_test(hmi_panel_network_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_network_test.cpp LIBS hmi_alarms)
  qz_test_inputs(hmi_panel_network_test QZ_NETWORK_FILES_DIR ${CMAKE_BINARY_DIR}/projgen/network-files
    DEPENDS ${_panel_network_projgen}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py alias-files
            ${CMAKE_BINARY_DIR}/projgen/network-files)
endif()
