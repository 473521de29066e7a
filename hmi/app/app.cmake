# Tests of the application object, the main window and the program-wide registrations (in process,
# with fakes of the modules that are not built), and of the Runtime program itself (end to end, on
# projects written by tools/projgen).
qz_test(hmi_main_frame_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/program_modules_test.cpp
  LIBS hmi_app platform)
qz_test(hmi_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_e2e_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_runtime_e2e_test)
  add_dependencies(hmi_runtime_e2e_test Runtime projgen_user_files)
  # The sample user files of tools/projgen.
  target_compile_definitions(hmi_runtime_e2e_test PRIVATE QZ_PROJGEN_USERS_DIR="${CMAKE_BINARY_DIR}/projgen/users")
endif()
