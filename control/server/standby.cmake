# The hot-standby link and the communication host's configuration: the section-12 reader over the
# generator's fixtures, the load, start and stop notices, the heartbeat filter.
qz_test(standby_link_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/standby_link_test.cpp
  LIBS qz_control_server qz_control_runfile platform_text platform_time platform_serial)
if(TARGET standby_link_test)
  file(GLOB _standby_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_standby_fixtures ${CMAKE_BINARY_DIR}/runfile-tests/standby)
  qz_test_inputs(standby_link_test QZ_STANDBY_FIXTURES_DIR ${_standby_fixtures}
    DEPENDS ${_standby_generator}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/standby_fixtures.py ${_standby_fixtures})
endif()

# The section reader and the heartbeat fold. Seeds: the sections of the generator's fixtures (primary,
# a 35-character name, an empty name, reflective memory) and heartbeat runs of the filter's table.
qz_fuzzer(standby_fuzzer
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/standby_fuzzer.cpp
  LIBS qz_control_server
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/standby)
