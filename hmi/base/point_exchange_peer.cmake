# The peer program that plays the web-extension side of the point-exchange map (point_exchange_peer.h) for
# the tests of the main window's tag requests (hmi/app/requests.cmake).
if(QZ_TESTS)
  add_executable(point_exchange_peer ${CMAKE_CURRENT_SOURCE_DIR}/point_exchange_peer_main.cpp)
  target_link_libraries(point_exchange_peer PRIVATE platform)
  set_target_properties(point_exchange_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
