# #ForceCount, the forces-enabled bit of #Status and #EditCount against the force table through starts,
# stops, resets and power-ups of a loaded program.
qz_test(qz_control_force_indicators_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_indicators_test.cpp
  LIBS qz_control_program_fixture qz_control_controller platform_sram platform_time platform_text)

# The same as an IPC client of the real qzControl reads them with ipcq.
if(QZ_TESTS AND TARGET qzControl AND TARGET ipcq)
  qz_test(qz_control_force_indicators_e2e_test
    SOURCES ${CMAKE_CURRENT_LIST_DIR}/force_indicators_e2e_test.cpp
    LIBS qz_control_e2e_panel platform_process
    PROPERTIES TIMEOUT 300)
  # The demo project's run file (the generator's preset demo, made by demo_project in
  # tools/runfile/CMakeLists.txt).
  target_compile_definitions(qz_control_force_indicators_e2e_test PRIVATE
    QZ_DEMO_RUN_FILE="${CMAKE_BINARY_DIR}/project/qzControl.run")
  add_dependencies(qz_control_force_indicators_e2e_test qzControl ipcq ipcQz demo_project)
endif()
