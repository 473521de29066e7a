# Tests of the dialog base and Dialog.txt, over a text library of the tests' own.
qz_test(hmi_runtime_dialog_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_dialog_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dialog_positions_test.cpp
  LIBS hmi_dialogs platform)
