# Tests and the fuzz target of the user list. The tests read the sample user files that tools/projgen
# writes at build time (${CMAKE_BINARY_DIR}/projgen/users).
qz_test(hmi_users_user_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/user_list_test.cpp LIBS hmi_users platform)
if(TARGET hmi_users_user_list_test)
  target_compile_definitions(hmi_users_user_list_test PRIVATE QZ_PROJGEN_USERS_DIR="${CMAKE_BINARY_DIR}/projgen/users")
  add_dependencies(hmi_users_user_list_test projgen_user_files)
endif()
qz_fuzzer(fuzz_user_list SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/user_list_fuzzer.cpp LIBS hmi_users platform
  CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_user_list)
