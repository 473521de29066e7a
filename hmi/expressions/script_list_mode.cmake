# qzscript's list mode (the compiler's script-function table over the loaded libraries); its test runs the
# program over a scratch program folder in the loader's test.
if(TARGET qzscript)
  target_sources(qzscript PRIVATE ${CMAKE_CURRENT_SOURCE_DIR}/qzscript_list_main.cpp)
  if(TARGET hmi_script_libraries_test)
    add_dependencies(hmi_script_libraries_test qzscript)
  endif()
endif()
