# The HMI program Runtime, beside the other programs of the panel. It alone links the memory pool's
# operator new and delete.
add_executable(Runtime ${CMAKE_CURRENT_SOURCE_DIR}/runtime_main.cpp)
# The panel system (hmi_panels) reaches into the main window: it comes before hmi_frame.
target_link_libraries(Runtime PRIVATE hmi_pool_new hmi_panels hmi_frame platform)
set_target_properties(Runtime PROPERTIES RUNTIME_OUTPUT_DIRECTORY ${QZ_BIN_DIR})
