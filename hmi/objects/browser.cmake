# The alarm browser and the small list windows: the pictures of the browser's buttons that
# Textpack_VEZEV.res.txt names (made beside the catalogue's copies, for the programs and for the tests), and
# the tests.
set(_browser_buttons_script ${CMAKE_CURRENT_SOURCE_DIR}/browser_buttons/make_browser_buttons.py)
set(_browser_buttons_outputs "")
foreach(_caption HOME UP DOWN END PGUP PGDN OK)
  foreach(_state U D F X)
    list(APPEND _browser_buttons_outputs ${QZ_BIN_DIR}/browser_buttons/${_caption}${_state}.bmp
      ${CMAKE_BINARY_DIR}/tests/browser_buttons/${_caption}${_state}.bmp)
  endforeach()
endforeach()
add_custom_command(
  OUTPUT ${_browser_buttons_outputs}
  COMMAND ${Python3_EXECUTABLE} -B ${_browser_buttons_script} ${QZ_BIN_DIR}/browser_buttons
  COMMAND ${Python3_EXECUTABLE} -B ${_browser_buttons_script} ${CMAKE_BINARY_DIR}/tests/browser_buttons
  DEPENDS ${_browser_buttons_script} ${CMAKE_SOURCE_DIR}/hmi/dialogs/about_logo/make_about_logo.py
  COMMENT "Pictures of the alarm browser's buttons")
add_custom_target(hmi_browser_buttons ALL DEPENDS ${_browser_buttons_outputs})

if(TARGET hmi_objects)
  add_dependencies(hmi_objects hmi_browser_buttons)
  qz_test(hmi_objects_small_lists_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/small_list_windows_test.cpp
    LIBS hmi_objects hmi_base platform)
  qz_test(hmi_objects_alarm_browser_test
    SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/alarm_browser_test.cpp
    LIBS hmi_objects hmi_dialogs hmi_base platform)
endif()
