# The manager against a scripted fake of the library's mailbox, and the fuzz target of the record reader.
if(TARGET hmi_panelnet)
  qz_test(hmi_panel_network_manager_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_network_manager_test.cpp
    LIBS hmi_panelnet)
  qz_fuzzer(fuzz_panel_network_records SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/net_records_fuzzer.cpp
    LIBS hmi_panelnet
    CORPUS ${CMAKE_CURRENT_SOURCE_DIR}/fuzz_corpus/fuzz_panel_network_records)
endif()
