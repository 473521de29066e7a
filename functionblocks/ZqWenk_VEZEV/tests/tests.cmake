# The tests of ZqWenk_VEZEV: the exchanges of a generated ladder program (zqwenk_exchanges.py writes the
# project and the table of scans, the run-file generator the run file) and the exports called directly.
qz_fb_test(zqwenk_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/zqwenk_test.cpp ${CMAKE_CURRENT_LIST_DIR}/exchange_script.cpp
  LIBRARIES ZqWenk_VEZEV)
if(TARGET zqwenk_test)
  file(GLOB _zqwenk_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_zqwenk_files ${CMAKE_BINARY_DIR}/cfb-tests/zqwenk)
  qz_test_inputs(zqwenk_test QZ_ZQWENK_FILES ${_zqwenk_files}
    DEPENDS ${_zqwenk_generator} ${CMAKE_CURRENT_LIST_DIR}/zqwenk_exchanges.py ${CMAKE_CURRENT_LIST_DIR}/exchange_table.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/zqwenk_exchanges.py ${_zqwenk_files}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py
            build ${_zqwenk_files}/project.json ${_zqwenk_files}/project >> ${_zqwenk_files}/generator.log)
endif()
