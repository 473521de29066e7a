# The panel network end to end: qzControl and Runtime on the demo project with the panel network on
# (gen_project.py demo-project --network 1), shown on an X server of the test's own (skipped without Xvfb
# or xwd); the start-up log names every network step and the close shows no message box.
if(QZ_TESTS AND TARGET hmi_panels AND COMMAND qz_demo_project_test_inputs)
  qz_test(hmi_demo_network_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/demo_network_e2e_test.cpp
    LIBS hmi_kdv00303_e2e hmi_base platform qz_testsupport PROPERTIES TIMEOUT 120)
  if(TARGET hmi_demo_network_e2e_test)
    qz_demo_project_test_inputs(hmi_demo_network_e2e_test demo-network-e2e --network 1)
    target_compile_definitions(hmi_demo_network_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>")
    add_dependencies(hmi_demo_network_e2e_test qzwin)
  endif()
endif()

# Two Runtime programs on one panel network in network namespaces of their own (tools/projgen network-pair),
# with the stand-in library Meshlane: a write and an acknowledgement mirrored, a third sender ignored.
if(QZ_TESTS)
  qz_test(hmi_panel_network_runtime_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/panel_network_runtime_e2e_test.cpp
    LIBS platform qz_testsupport PROPERTIES TIMEOUT 200)
  if(TARGET hmi_panel_network_runtime_e2e_test)
    add_dependencies(hmi_panel_network_runtime_e2e_test Runtime Meshlane web_points qzwin)
    target_compile_definitions(hmi_panel_network_runtime_e2e_test PRIVATE QZ_QZWIN="$<TARGET_FILE:qzwin>"
      QZ_WEB_POINTS="$<TARGET_FILE:web_points>")
  endif()
endif()
