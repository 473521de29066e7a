# Tests of the window list file and of the panel list with its panel commands (in process, over
# stand-in panels).
qz_test(hmi_window_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/window_list_test.cpp LIBS hmi_app platform)
if(TARGET hmi_window_list_test)
  # Window.txt of every version in both forms, written by tools/projgen at build time.
  set(_qz_window_files_dir ${CMAKE_BINARY_DIR}/projgen/window)
  file(GLOB _qz_window_generator CONFIGURE_DEPENDS ${CMAKE_SOURCE_DIR}/tools/projgen/*.py)
  qz_generated_files(${_qz_window_files_dir} OUTPUT ${_qz_window_files_dir}/stamp
    COMMAND ${Python3_EXECUTABLE} -B ${CMAKE_SOURCE_DIR}/tools/projgen/gen_project.py window-versions
            ${_qz_window_files_dir}
    DEPENDS ${_qz_window_generator}
    COMMENT "Window.txt of every version")
  add_custom_target(projgen_window_files DEPENDS ${_qz_window_files_dir}/stamp)
  add_dependencies(hmi_window_list_test projgen_window_files)
  target_compile_definitions(hmi_window_list_test PRIVATE QZ_PROJGEN_WINDOW_DIR="${_qz_window_files_dir}")
endif()
qz_test(hmi_panel_list_test SOURCES ${CMAKE_CURRENT_SOURCE_DIR}/panel_list_test.cpp LIBS hmi_app platform)
