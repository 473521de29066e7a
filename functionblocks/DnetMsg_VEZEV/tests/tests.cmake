# The tests of DnetMsg_VEZEV: the exchanges of a generated ladder program (dnetmsg_exchanges.py writes the
# project and the table of scans, played by the exchange script of the ZqWenk tests) and the exports
# called directly.
qz_fb_test(dnetmsg_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/dnetmsg_test.cpp ${CMAKE_SOURCE_DIR}/functionblocks/ZqWenk_VEZEV/tests/exchange_script.cpp
  LIBRARIES DnetMsg_VEZEV)
if(TARGET dnetmsg_test)
  file(GLOB _dnetmsg_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_dnetmsg_files ${CMAKE_BINARY_DIR}/cfb-tests/dnetmsg)
  qz_test_inputs(dnetmsg_test QZ_DNETMSG_FILES ${_dnetmsg_files}
    DEPENDS ${_dnetmsg_generator} ${CMAKE_CURRENT_LIST_DIR}/dnetmsg_exchanges.py
            ${CMAKE_SOURCE_DIR}/functionblocks/ZqWenk_VEZEV/tests/exchange_table.py
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_CURRENT_LIST_DIR}/dnetmsg_exchanges.py ${_dnetmsg_files}
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py
            build ${_dnetmsg_files}/project.json ${_dnetmsg_files}/project >> ${_dnetmsg_files}/generator.log)
endif()
