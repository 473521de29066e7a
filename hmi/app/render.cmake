# The render tool qzrender: the body of hmi/objects (render_tool.h) with the trends' addition, which draws
# the trend windows over the stream's trend objects (hmi/trends/trend_render.h).
if(TARGET hmi_trends)
  add_executable(qzrender ${CMAKE_CURRENT_SOURCE_DIR}/qzrender_main.cpp)
  target_link_libraries(qzrender PRIVATE hmi_trends hmi_objects hmi_base platform)
  if(TARGET hmi_fill_patterns)
    add_dependencies(qzrender hmi_fill_patterns)
  endif()
endif()
