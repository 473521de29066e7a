# Tests of the driver object, its update cycle, reset and device scanning, run against the test I/O layer
# of testing/ (a simulated device, a test scheduler and a stand-in for the driver host), and the fuzz target
# of the driver's reply handling. The tests run threads on the simulated clock and belong in the
# ThreadSanitizer run.
if(TARGET hmi_driver_framework AND (QZ_TESTS OR QZ_FUZZ))
  file(GLOB _hmidrv_testing_sources CONFIGURE_DEPENDS ${CMAKE_CURRENT_LIST_DIR}/testing/*.cpp)
  add_library(hmi_driver_testing STATIC ${_hmidrv_testing_sources})
  target_link_libraries(hmi_driver_testing PUBLIC hmi_driver_framework platform)

  qz_test(hmidrv_driver_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_test.cpp
    LIBS hmi_driver_testing hmi_driver_framework platform)
  qz_test(hmidrv_driver_e2e_test SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_e2e_test.cpp
    LIBS hmi_driver_testing hmi_driver_framework platform)

  qz_fuzzer(fuzz_hmidrv_driver_reply SOURCES ${CMAKE_CURRENT_LIST_DIR}/driver_reply_fuzzer.cpp
    LIBS hmi_driver_testing hmi_driver_framework platform
    CORPUS ${CMAKE_CURRENT_LIST_DIR}/fuzz_corpus/fuzz_hmidrv_driver_reply)
endif()
