# The logo of the About box and splash window that Textpack_VEZEV.res.txt names (bitmap 202): made beside
# the catalogue's copies, for the programs and for the tests.
set(_about_logo_script ${CMAKE_CURRENT_SOURCE_DIR}/about_logo/make_about_logo.py)
add_custom_command(
  OUTPUT ${QZ_BIN_DIR}/about_logo/logo.bmp ${CMAKE_BINARY_DIR}/tests/about_logo/logo.bmp
  COMMAND ${Python3_EXECUTABLE} -B ${_about_logo_script} ${QZ_BIN_DIR}/about_logo
  COMMAND ${Python3_EXECUTABLE} -B ${_about_logo_script} ${CMAKE_BINARY_DIR}/tests/about_logo
  DEPENDS ${_about_logo_script}
  COMMENT "Logo of the About box")
add_custom_target(hmi_about_logo ALL
  DEPENDS ${QZ_BIN_DIR}/about_logo/logo.bmp ${CMAKE_BINARY_DIR}/tests/about_logo/logo.bmp)
add_dependencies(hmi_dialogs hmi_about_logo)
