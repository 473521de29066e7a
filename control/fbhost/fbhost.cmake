# The function-block plug-in host. Its sources are part of qz_control_logic
# (control/logic/CMakeLists.txt); this fragment adds what the host needs beyond
# that library's own links. The tests and their test libraries are declared in
# tests/tests.cmake (control/logic/CMakeLists.txt includes every fragment here).
if(TARGET qz_control_logic)
  # The runtime callback table comes from the I/O driver host; the default
  # function-block folder lies beside the executable.
  target_link_libraries(qz_control_logic PUBLIC qz_control_driverhost PRIVATE platform_panel)
endif()
