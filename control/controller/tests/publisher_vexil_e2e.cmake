# The publisher count with the real qzControl and the real VexilServer on one panel root.
if(QZ_TESTS AND TARGET qzControl AND TARGET VexilServer)
  qz_test(qz_control_publisher_vexil_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/publisher_vexil_e2e_test.cpp
    LIBS qz_control_e2e_panel qz_control_controller platform_kernel
    PROPERTIES TIMEOUT 300)
  target_compile_definitions(qz_control_publisher_vexil_e2e_test PRIVATE
    QZ_DEMO_RUN_FILE="${CMAKE_BINARY_DIR}/project/qzControl.run")
  add_dependencies(qz_control_publisher_vexil_e2e_test qzControl ipcQz VexilServer demo_project)
endif()
