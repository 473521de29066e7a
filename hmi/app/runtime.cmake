# The HMI program Runtime, beside the other programs of the panel. It alone links the memory pool's
# operator new and delete.
add_executable(Runtime ${CMAKE_CURRENT_SOURCE_DIR}/runtime_main.cpp)
target_link_libraries(Runtime PRIVATE hmi_pool_new hmi_panel_system platform)
set_target_properties(Runtime PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
# The program's own string resources (font face and fill-pattern names), read beside the program.
configure_file(${CMAKE_CURRENT_SOURCE_DIR}/Runtime.res.txt ${QZ_BIN_DIR}/Runtime.res.txt COPYONLY)
# The pictures the text catalogue names (fill patterns and cursors) lie beside the program as well.
# The stand-in panel-network library lies beside the program as well.
foreach(_resource hmi_fill_patterns hmi_cursors Meshlane)
  if(TARGET ${_resource})
    add_dependencies(Runtime ${_resource})
  endif()
endforeach()
