# The real Runtime with the stand-in historian collector (tools/collectorpeer) in a private network.
qz_test(hmi_collector_runtime_e2e_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/collector_runtime_e2e_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_collector_runtime_e2e_test)
  add_dependencies(hmi_collector_runtime_e2e_test Runtime collectorpeer)
endif()
