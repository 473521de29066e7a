# The main window's tag requests: in process on a loaded tag table, and across processes with web_points,
# the program that reads and writes points through the web extensions' point services (web/common).
qz_test(hmi_main_frame_requests_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_requests_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_requests_test)
  add_dependencies(hmi_main_frame_requests_test web_points)
  target_compile_definitions(hmi_main_frame_requests_test PRIVATE
    QZ_WEB_POINTS="$<TARGET_FILE:web_points>")
endif()
