# Tests of the dialog base and Dialog.txt, over a text library of the tests' own.
qz_test(hmi_runtime_dialog_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/runtime_dialog_test.cpp ${CMAKE_CURRENT_SOURCE_DIR}/dialog_positions_test.cpp
  LIBS hmi_dialogs platform)

# Fuzz target of the Dialog.txt reader; the seeds are the tests' files.
qz_fuzzer(fuzz_dialog_positions SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/dialog_positions_fuzzer.cpp
  LIBS hmi_dialogs platform CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_dialog_positions)
