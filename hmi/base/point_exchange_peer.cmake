# The peer program that plays the web-extension side of the point-exchange map (point_exchange_peer.h) and
# prints the record's raw fields, for the end-to-end tests of the demo panel and the panel network that
# check a tag's id and sub-field code through the map (the tag requests' own tests run web/common's
# web_points instead).
if(QZ_TESTS)
  add_executable(point_exchange_peer ${CMAKE_CURRENT_SOURCE_DIR}/point_exchange_peer_main.cpp)
  target_link_libraries(point_exchange_peer PRIVATE platform)
  set_target_properties(point_exchange_peer PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${CMAKE_BINARY_DIR}/tests)
endif()
