# Entry validation and the keypads, driven headless by control id.
qz_test(hmi_entry_validation_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/entry_validation_test.cpp LIBS hmi_dialogs)
qz_test(hmi_keypads_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/keypads_test.cpp LIBS hmi_dialogs)
