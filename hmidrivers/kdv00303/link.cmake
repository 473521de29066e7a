# Unit tests of the control link's connections and driver object (fake controller behind the IPC client
# functions), and of the plug-in's exports (the module file linked into the test program, the settings
# library from the build's bin folder).
if(QZ_TESTS AND TARGET hmi_kdv00303_core)
  qz_test(kdv_link_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/kdv_connection_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kdv_driver_test.cpp
    LIBS hmi_kdv00303_core platform)
  qz_test(kdv_exports_test
    SOURCES
      ${CMAKE_CURRENT_LIST_DIR}/kdv_exports_test.cpp
      ${CMAKE_CURRENT_LIST_DIR}/kdv00303_module.cpp
    LIBS hmi_kdv00303_core platform)
endif()
