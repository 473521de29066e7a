# The tag dialogs with the real main window: the tag status dialog on command 108, the panels' object tag
# dialog, the driver log settings dialog.
# The tag status dialog of an OPC point runs the integrated OPC driver against the fake OPC servers.
qz_test(hmi_tag_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/tag_dialogs_test.cpp
  LIBS hmi_panel_system hmi_panels hmi_app hmi_expressions platform platform_com platform_process)
if(TARGET hmi_tag_dialogs_test)
  add_dependencies(hmi_tag_dialogs_test FakeOpcServers regsvr32)
  target_compile_definitions(hmi_tag_dialogs_test PRIVATE QZ_PYTHON="${Python3_EXECUTABLE}"
    QZ_PROJECT_GENERATOR_DIR="${CMAKE_SOURCE_DIR}/tools/projgen")
endif()
# The driver log settings dialog on command 111 over the real driver manager with the fake driver plug-ins of
# hmi/io (built into the bin folder).
qz_test(hmi_driver_log_dialog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/driver_log_dialog_test.cpp
  LIBS hmi_app hmi_io platform)
if(TARGET hmi_driver_log_dialog_test)
  add_dependencies(hmi_driver_log_dialog_test KDV09001 KDV09002 KDV09003)
endif()
# The driver host fixture links the control-link plug-in as well; its folder is added after this one.
function(_hmi_driver_log_dialog_depend_on_control_link)
  foreach(_plugin KDV00303 DrvdiagCE)
    if(TARGET ${_plugin} AND TARGET hmi_driver_log_dialog_test)
      add_dependencies(hmi_driver_log_dialog_test ${_plugin})
    endif()
  endforeach()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL _hmi_driver_log_dialog_depend_on_control_link)
