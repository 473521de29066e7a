# The main window's tag requests: in process on a loaded tag table, and across processes with the peer
# program that plays the web-extension side of the point-exchange map (hmi/base/point_exchange_peer.cmake).
qz_test(hmi_main_frame_requests_test
  SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/main_frame_requests_test.cpp
  LIBS hmi_app platform)
if(TARGET hmi_main_frame_requests_test)
  add_dependencies(hmi_main_frame_requests_test point_exchange_peer)
  target_compile_definitions(hmi_main_frame_requests_test PRIVATE
    QZ_POINT_EXCHANGE_PEER="$<TARGET_FILE:point_exchange_peer>")
endif()
