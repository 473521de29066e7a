# The publisher registration (its semaphore's count seen from another process) and the section-11 copy.
qz_test(qz_control_publisher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publisher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/project_info_copy_test.cpp
  LIBS qz_control_controller platform_kernel platform_fs platform_text)
# The generator's files of the section-11 copy's tests, written at build time.
if(QZ_TESTS)
  file(GLOB _project_info_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/runfile/*.py)
  set(_project_info_gen ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/runfile/gen_runfile.py)
  set(_project_info_files ${CMAKE_BINARY_DIR}/runfile-tests/project_info)
  qz_test_inputs(qz_control_publisher_test QZ_PROJECT_INFO_FILES_DIR ${_project_info_files}
    DEPENDS ${_project_info_generator}
    COMMAND ${_project_info_gen} preset minimal ${_project_info_files}/minimal >> ${_project_info_files}/generator.log
    COMMAND ${_project_info_gen} edit minimal ${_project_info_files}/changed.run --set sec11:word0=7
            >> ${_project_info_files}/generator.log
    COMMAND ${_project_info_gen} edit minimal ${_project_info_files}/nosection.run --drop-section 11
            >> ${_project_info_files}/generator.log
    COMMAND ${_project_info_gen} fields minimal > ${_project_info_files}/minimal.fields)
endif()
