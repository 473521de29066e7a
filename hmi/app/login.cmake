# The main window's log-in module: log-in and log-out by message and command, the remembered user, the
# user name tag, the close command and the title-bar control, on the sample user files of tools/projgen.
qz_test(hmi_main_frame_login_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_login_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_login_test)
  target_compile_definitions(hmi_main_frame_login_test PRIVATE QZ_PROJGEN_USERS_DIR="${CMAKE_BINARY_DIR}/projgen/users")
  add_dependencies(hmi_main_frame_login_test projgen_user_files)
endif()
