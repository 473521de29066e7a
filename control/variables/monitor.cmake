# Monitor items and the item array of notify lists.
qz_test(monitor_item_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/monitor_item_test.cpp
  LIBS qz_control_variables)
