# The in-place entry boxes, driven headless by typed keys and the entry test driver.
qz_test(hmi_in_place_entry_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/in_place_entry_test.cpp LIBS hmi_dialogs)
