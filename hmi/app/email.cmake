# E-mail in the main window: WMR_SENDEMAIL to a real mail server (aiosmtpd) on 127.0.0.1.
# The status tag is a tag of the generator's sample project (test_projects.cmake).
qz_test(hmi_main_frame_email_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_email_test.cpp LIBS hmi_app platform)
if(TARGET hmi_main_frame_email_test)
  add_dependencies(hmi_main_frame_email_test hmi_test_projects)
  target_compile_definitions(hmi_main_frame_email_test PRIVATE
    QZ_HMI_TEST_PROJECTS_DIR="${CMAKE_BINARY_DIR}/projgen/test-projects")
endif()
