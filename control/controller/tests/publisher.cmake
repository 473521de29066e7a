# The publisher registration (its semaphore's count seen from another process) and the section-11 copy.
qz_test(qz_control_publisher_test
  SOURCES ${CMAKE_CURRENT_LIST_DIR}/publisher_test.cpp
          ${CMAKE_CURRENT_LIST_DIR}/project_info_copy_test.cpp
  LIBS qz_control_controller platform_kernel platform_fs platform_text)
