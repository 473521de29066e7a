# Morvane's security, system and recipe functions against the main window's own handlers, the library
# loaded by the script-library loader from the program's "ScriptFunctions", on the sample tag project with
# the generator's sample user list.
qz_test(hmi_morvane_system_functions_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_system_functions_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_morvane_system_functions_test)
  add_dependencies(hmi_morvane_system_functions_test Morvane projgen_user_files)
  target_compile_definitions(hmi_morvane_system_functions_test PRIVATE
    QZ_PROJGEN_USERS_DIR="${CMAKE_BINARY_DIR}/projgen/users")
  # The generated projects are declared after this fragment.
  function(_hmi_morvane_system_use_test_projects)
    add_dependencies(hmi_morvane_system_functions_test hmi_test_projects)
    target_compile_definitions(hmi_morvane_system_functions_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
  endfunction()
  cmake_language(DEFER CALL _hmi_morvane_system_use_test_projects)
endif()
