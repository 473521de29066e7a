# The panel window's snapshots, printing, closing and window commands on the headless screen, over the main
# window's panel list (CPanelSystem), on the project of testdata/make_panel_commands_project.py. The files it
# writes are read back by djpeg, pdftoppm and hmi/panels/testdata/snapshot_pixels.py.
if(TARGET hmi_panel_system)
  qz_test(hmi_panel_commands_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_commands_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app hmi_trends hmi_objects hmi_tags hmi_base platform)
  # A panel closed during a historian retrieval: the stand-in historian library of hmi/trends/tests.
  if(TARGET hmi_panel_commands_test AND TARGET fake_tqapi55)
    add_dependencies(hmi_panel_commands_test fake_tqapi55)
    target_compile_definitions(hmi_panel_commands_test PRIVATE
      QZ_FAKE_HISTORIAN_DIR="${CMAKE_BINARY_DIR}/tests/historian/fake_tqapi55")
  endif()
endif()
