# The script error dialog answered headless: what its controls show, and the source line it is given.
qz_test(hmi_script_error_dialog_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/script_error_dialog_test.cpp LIBS hmi_dialogs)
