# Morvane's e-mail (to aiosmtpd), HTTP copy and delete through the real plug-in on a real main window of the sample tag project,
# against lighttpd on loopback and a scripted server that holds its answer back.
qz_test(hmi_morvane_transfer_functions_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_transfer_functions_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_morvane_transfer_functions_test)
  add_dependencies(hmi_morvane_transfer_functions_test Morvane)
  function(_hmi_morvane_transfer_use_test_projects)
    add_dependencies(hmi_morvane_transfer_functions_test hmi_test_projects)
    target_compile_definitions(hmi_morvane_transfer_functions_test PRIVATE
      QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
  endfunction()
  cmake_language(DEFER CALL _hmi_morvane_transfer_use_test_projects)
endif()
# The same from the application's line scripts of the real Runtime program (HttpCopy and HttpDelete;
# SendEmail and PanelToJpeg), their status tags read by value_road_peer.
set(_hmi_morvane_runtime_e2e_tests hmi_morvane_transfer_runtime_e2e_test hmi_morvane_mail_shot_runtime_e2e_test)
qz_test(hmi_morvane_transfer_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_transfer_runtime_e2e_test.cpp
  LIBS hmi_app platform PROPERTIES TIMEOUT 120)
qz_test(hmi_morvane_mail_shot_runtime_e2e_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_mail_shot_runtime_e2e_test.cpp
  LIBS hmi_app platform platform_registry PROPERTIES TIMEOUT 120)
foreach(_test ${_hmi_morvane_runtime_e2e_tests})
  if(TARGET ${_test})
    add_dependencies(${_test} Runtime Morvane value_road_peer)
    target_compile_definitions(${_test} PRIVATE QZ_VALUE_ROAD_PEER="$<TARGET_FILE:value_road_peer>")
  endif()
endforeach()
function(_hmi_morvane_runtime_e2e_use_test_projects)
  foreach(_test ${_hmi_morvane_runtime_e2e_tests})
    if(TARGET ${_test})
      add_dependencies(${_test} hmi_test_projects)
      target_compile_definitions(${_test} PRIVATE QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
    endif()
  endforeach()
endfunction()
cmake_language(DEFER CALL _hmi_morvane_runtime_e2e_use_test_projects)
# The panel snapshots through the real plug-in on a main window with its panel system, read back by djpeg.
if(TARGET hmi_panel_system)
  qz_test(hmi_morvane_snapshot_functions_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/morvane_snapshot_functions_test.cpp
    LIBS hmi_panel_system hmi_panels hmi_app platform)
  if(TARGET hmi_morvane_snapshot_functions_test)
    add_dependencies(hmi_morvane_snapshot_functions_test Morvane)
    function(_hmi_morvane_snapshot_use_test_projects)
      add_dependencies(hmi_morvane_snapshot_functions_test hmi_test_projects)
      target_compile_definitions(hmi_morvane_snapshot_functions_test PRIVATE
        QZ_HMI_TEST_PROJECTS_DIR="${_hmi_test_projects}")
    endfunction()
    cmake_language(DEFER CALL _hmi_morvane_snapshot_use_test_projects)
  endif()
endif()
