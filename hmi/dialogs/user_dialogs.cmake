# The log-in dialog and the user-list editor, answered headless by control id on the sample user files that
# tools/projgen writes at build time (${CMAKE_BINARY_DIR}/projgen/users).
qz_test(hmi_user_dialogs_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/user_dialogs_test.cpp LIBS hmi_dialogs platform)
if(TARGET hmi_user_dialogs_test)
  target_compile_definitions(hmi_user_dialogs_test PRIVATE QZ_PROJGEN_USERS_DIR="${CMAKE_BINARY_DIR}/projgen/users")
  add_dependencies(hmi_user_dialogs_test projgen_user_files)
endif()
